// The channel's one slot and the two ends' wake-ups. An item taken from the
// slot frees it before the sender is woken, so a sender woken for room can
// always send.
#include "edge/channel_body.h"

#include <optional>

namespace tessaran {

struct ChannelCore {
  std::optional<std::string> slot;
  std::optional<std::string> error;  // after the slot's chunk, if any
  bool sender_done = false;
  bool receiver_gone = false;
  std::function<void()> wake_receiver;
  std::function<void()> wake_sender;
  std::function<void()> gone;

  void wake(std::function<void()>& f) {
    if (auto w = std::exchange(f, {})) w();
  }
};

ChannelBody::~ChannelBody() {
  core_->receiver_gone = true;
  core_->slot.reset();
  core_->wake_receiver = {};
  core_->wake(core_->wake_sender);
  core_->wake(core_->gone);
}

ChannelBody::Got ChannelBody::take(std::string& out, const std::function<void()>& wake) {
  ChannelCore& c = *core_;
  out.clear();
  if (c.slot) {
    std::string chunk = std::move(*c.slot);
    c.slot.reset();
    for (auto& f : filters_) chunk = f->chunk(chunk);
    out = std::move(chunk);
    c.wake(c.wake_sender);
    return Got::chunk;
  }
  if (c.error) {
    out = *c.error;
    return Got::error;
  }
  if (c.sender_done) {
    for (std::size_t i = 0; i < filters_.size(); ++i) {
      std::string tail = filters_[i]->finish();
      for (std::size_t j = i + 1; j < filters_.size(); ++j) tail = filters_[j]->chunk(tail);
      out += tail;
    }
    filters_.clear();  // the tail is given once
    return Got::end;
  }
  c.wake_receiver = wake;  // copied only here: a run of ready chunks makes none
  return Got::pending;
}

ChannelSender::~ChannelSender() {
  core_->sender_done = true;
  core_->wake_sender = {};
  core_->gone = {};
  core_->wake(core_->wake_receiver);
}

bool ChannelSender::receiver_gone() const { return core_->receiver_gone; }

bool ChannelSender::has_room() const { return !core_->receiver_gone && !core_->slot && !core_->error; }

bool ChannelSender::send(std::string chunk) {
  if (!has_room()) return false;
  core_->slot = std::move(chunk);
  core_->wake(core_->wake_receiver);
  return true;
}

void ChannelSender::fail(std::string text) {
  if (core_->receiver_gone || core_->error) return;
  core_->error = std::move(text);
  core_->wake(core_->wake_receiver);
}

void ChannelSender::when_room(std::function<void()> wake) {
  if (core_->receiver_gone || !core_->slot) {
    if (wake) wake();
    return;
  }
  core_->wake_sender = std::move(wake);
}

void ChannelSender::when_gone(std::function<void()> gone) {
  if (core_->receiver_gone) {
    if (gone) gone();
    return;
  }
  core_->gone = std::move(gone);
}

std::pair<std::shared_ptr<ChannelSender>, std::shared_ptr<ChannelBody>> make_channel() {
  auto core = std::make_shared<ChannelCore>();
  return {std::make_shared<ChannelSender>(core), std::make_shared<ChannelBody>(core)};
}

}  // namespace tessaran
