// The bounded queue between a WebSocket connection and its app side, on one
// thread: many senders, one receiving end, a fixed capacity. A put waits
// while the queue is full; a get waits while it is empty. The queue reports
// its end to the receiver once no sender is left and nothing is queued;
// dropping the receiving end drops what is queued and fails every put.
// Waiting callbacks are never run inside the call that wakes them: they go
// through ws_defer, so no caller is re-entered.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessaran {

// Runs `fn` later on this thread (the worker's io_context).
void ws_defer(std::function<void()> fn);

template <class T>
class WsQueue {
  struct State {
    explicit State(std::size_t c) : cap(c) {}
    std::size_t cap;
    std::deque<T> items;
    std::deque<std::pair<T, std::function<void(bool)>>> putters;
    std::function<void(std::optional<T>)> getter;
    std::size_t senders = 0;
    bool receiver = true;

    void wake_getter() {
      if (!getter) return;
      if (!items.empty()) {
        auto g = std::exchange(getter, {});
        T item = take();
        ws_defer([g = std::move(g), item = std::move(item)]() mutable { g(std::move(item)); });
      } else if (senders == 0) {
        auto g = std::exchange(getter, {});
        ws_defer([g = std::move(g)] { g(std::nullopt); });
      }
    }
    // The oldest item; a waiting put takes the freed place.
    T take() {
      T item = std::move(items.front());
      items.pop_front();
      if (!putters.empty()) {
        auto [next, done] = std::move(putters.front());
        putters.pop_front();
        items.push_back(std::move(next));
        ws_defer([done = std::move(done)] { done(true); });
      }
      return item;
    }
    void close_receiver() {
      if (!receiver) return;
      receiver = false;
      items.clear();
      getter = {};
      auto waiting = std::move(putters);
      putters.clear();
      for (auto& p : waiting) ws_defer([done = std::move(p.second)] { done(false); });
    }
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {
      if (s_) ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) {
      release();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Sender() { release(); }

    // Waits for room; `done` gets false when the receiving end is gone.
    void put(T item, std::function<void(bool)> done) {
      if (!s_ || !s_->receiver) return ws_defer([done = std::move(done)] { done(false); });
      if (s_->items.size() < s_->cap) {
        s_->items.push_back(std::move(item));
        s_->wake_getter();
        return ws_defer([done = std::move(done)] { done(true); });
      }
      s_->putters.emplace_back(std::move(item), std::move(done));
    }
    // Only when a place is free now and no put waits before it.
    bool try_put(T item) {
      if (!has_room()) return false;
      s_->items.push_back(std::move(item));
      s_->wake_getter();
      return true;
    }
    [[nodiscard]] bool has_room() const {
      return s_ && s_->receiver && s_->items.size() < s_->cap && s_->putters.empty();
    }
    void release() {
      if (!s_) return;
      auto s = std::move(s_);
      if (--s->senders == 0) s->wake_getter();
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Receiver() { close(); }

    // The next item, or nothing at the queue's end. One get at a time.
    void get(std::function<void(std::optional<T>)> done) {
      if (!s_) return ws_defer([done = std::move(done)] { done(std::nullopt); });
      s_->getter = std::move(done);
      s_->wake_getter();
    }
    [[nodiscard]] std::size_t queued() const { return s_ ? s_->items.size() : 0; }
    // Drops the receiving end: queued items go, waiting puts fail.
    void close() {
      if (!s_) return;
      auto s = std::move(s_);
      s->close_receiver();
    }

   private:
    std::shared_ptr<State> s_;
  };

  // A new queue: its first sender and its receiving end.
  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>(capacity);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace tessaran
