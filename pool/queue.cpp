// FrameQueue: the waker runs outside the lock, so it may post to an
// io_context that is itself taking from this queue.
#include "pool/queue.h"

namespace tessaran {

bool FrameQueue::push(std::string frame) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    frames_.push_back(std::move(frame));
    if (!woken_ && wake_) {
      woken_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
  return true;
}

void FrameQueue::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    frames_.clear();
    wake = wake_;
  }
  if (wake) wake();
}

bool FrameQueue::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

bool FrameQueue::take(std::string& out, std::size_t max) {
  std::lock_guard lock(mu_);
  woken_ = false;
  bool any = false;
  while (!frames_.empty() && out.size() <= max) {
    if (out.empty()) out = std::move(frames_.front());  // a lone frame is not copied
    else out += frames_.front();
    frames_.pop_front();
    any = true;
  }
  return any;
}

void FrameQueue::discard() {
  std::lock_guard lock(mu_);
  frames_.clear();
}

void FrameQueue::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
  woken_ = false;
}

}  // namespace tessaran
