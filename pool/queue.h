// A worker's frame queue: encoded frames put by any thread, taken in
// batches by the worker's connection task on "cpython-io". A put wakes the
// task once (through the waker it installed) until it has taken again.
// Closed, it takes nothing more.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tessaran {

class FrameQueue {
 public:
  // False (the frame dropped) when the queue is closed.
  bool push(std::string frame);
  void close();
  [[nodiscard]] bool closed();
  // Appends waiting frames to `out` until it holds more than `max` bytes
  // or the queue is empty; true when it took any.
  bool take(std::string& out, std::size_t max);
  // Drops every waiting frame.
  void discard();
  // Called (on the putting thread) at the first put after each take.
  void set_waker(std::function<void()> wake);

 private:
  std::mutex mu_;
  std::deque<std::string> frames_;
  bool closed_ = false;
  bool woken_ = false;
  std::function<void()> wake_;
};

}  // namespace tessaran
