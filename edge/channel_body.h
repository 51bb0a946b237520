// A streamed answer body: a channel of one item from the task that produces
// the chunks to the connection that sends them, both on one worker thread.
// The sender may put an item only while the slot is free, so a client that
// reads slowly holds the producer back instead of piling chunks up. Either
// end may go first: a receiver dropped unfinished (the client left) tells
// the sender, and a sender dropped without an error ends the body normally.
// Wake-ups run synchronously inside the other end's call; a woken side that
// must not run there (the app, an HTTP/2 session mid-frame) defers itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran {

// Recodes the chunks of a body (compression); `finish` gives the tail once
// the body ended normally.
class BodyFilter {
 public:
  virtual ~BodyFilter() = default;
  [[nodiscard]] virtual std::string chunk(std::string_view in) = 0;
  [[nodiscard]] virtual std::string finish() = 0;
};

struct ChannelCore;

class ChannelBody {
 public:
  enum class Got { chunk, end, error, pending };
  explicit ChannelBody(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
  ChannelBody(const ChannelBody&) = delete;
  ChannelBody& operator=(const ChannelBody&) = delete;
  // The receiver is gone: the sender hears of it.
  ~ChannelBody();
  // The next item: a chunk (its bytes in `out`, possibly empty), the end
  // (a filter's tail, if any, in `out`), an error (its text in `out`), or
  // pending, after which `wake` is called once when an item or the end comes.
  [[nodiscard]] Got take(std::string& out, const std::function<void()>& wake);
  void add_filter(std::unique_ptr<BodyFilter> f) { filters_.push_back(std::move(f)); }

 private:
  std::shared_ptr<ChannelCore> core_;
  std::vector<std::unique_ptr<BodyFilter>> filters_;
};

class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  // Ends the body: normally, unless fail() was called.
  ~ChannelSender();
  [[nodiscard]] bool receiver_gone() const;
  // True when an item may be sent now.
  [[nodiscard]] bool has_room() const;
  // Puts a chunk in the free slot; false (nothing sent) when the receiver
  // is gone or the slot is taken.
  bool send(std::string chunk);
  // Ends the body with an error once the slot is free (at once when it is).
  void fail(std::string text);
  // `wake` is called once when the slot frees or the receiver leaves.
  void when_room(std::function<void()> wake);
  // `gone` is called once if the receiver leaves while the sender lives.
  void when_gone(std::function<void()> gone);

 private:
  std::shared_ptr<ChannelCore> core_;
};

// A channel of capacity one: its sending and its receiving end.
[[nodiscard]] std::pair<std::shared_ptr<ChannelSender>, std::shared_ptr<ChannelBody>> make_channel();

}  // namespace tessaran
