// The stream task pulls an item only when the channel has room, so the app
// runs one chunk ahead of the connection at most; a chunk that must wait is
// parked and driven by the worker loop, never by blocking the thread. The
// task's wake-ups are posted to the worker's io_context: they may come from
// inside the connection's own calls (an HTTP/2 stream closing mid-frame).
#include "app/stream_task.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <unordered_map>

#include "app/event_loop.h"
#include "app/worker_app.h"
#include "edge/serve.h"
#include "ops/log.h"
#include "vm/engine.h"

namespace tessaran {

namespace {

struct Pull {
  enum Kind : std::uint8_t { chunk, end, failed, parked } kind = failed;
  std::string bytes;
  std::uint32_t parked_id = 0;
};

Pull pull_item(std::uint32_t id) {
  Pull p;
  auto wa = borrow_worker_app();
  if (!wa) {
    p.bytes = wa.error();
    return p;
  }
  WorkerApp& w = **wa;
  Vm& vm = *w.vm;
  auto ctx_it = w.in_flight.find(id);
  std::optional<LogContext> ctx;
  if (ctx_it != w.in_flight.end()) ctx = ctx_it->second.log;
  LogContextGuard guard = enter_log_context(std::move(ctx));
  {
    TempRoots roots(vm.temp_roots);
    std::optional<Value> stream = vm.dict_get(w.streams, vm.new_int(std::int64_t{id}));
    if (!stream) {
      p.bytes = "no such stream";
    } else {
      VmResult r = vm.getattr(*stream, vm.intern("next"));
      if (r) {
        roots.push(r.value);
        r = vm.call(r.value, {}, {});
      }
      if (!r) {
        p.bytes = vm.format_exception(r.value);
      } else if (roots.push(r.value), is_coroutine(vm, r.value)) {
        StepOutcome s = step_request(w, r.value, StepKind::stream_chunk);
        if (s.kind == StepOutcome::Advanced) {
          p.kind = Pull::parked;
          p.parked_id = park_coroutine(w, r.value, s.awaitable, StepKind::stream_chunk);
        } else if (s.kind == StepOutcome::Failed) {
          p.bytes = std::move(s.error);
        } else {
          p.kind = s.result.end ? Pull::end : Pull::chunk;
          p.bytes = std::move(s.result.chunk);
        }
      } else {
        bool end = false;
        std::string error;
        if (stream_chunk_bytes(vm, r.value, p.bytes, end, error)) p.kind = end ? Pull::end : Pull::chunk;
        else p.bytes = std::move(error);
      }
    }
  }
  restore_log_context(std::move(guard));
  return p;
}


void log_failure(std::uint32_t id, const std::string& text, bool parked) {
  write_stderr_line("tessaran-server: stream " + std::to_string(id) + " failed" +
                    (parked ? " while parked: " : ": ") + text);
}

constexpr int kItemsPerTurn = 64;

class StreamTask : public std::enable_shared_from_this<StreamTask> {
 public:
  StreamTask(std::uint32_t id, std::shared_ptr<ChannelSender> tx, boost::asio::io_context* io)
      : id_(id), tx_(std::move(tx)), io_(io) {}

  void start() {
    tx_->when_gone([weak = weak_from_this()] {
      if (auto t = weak.lock()) t->schedule();
    });
    schedule();
  }

 private:
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    boost::asio::post(*io_, [weak = weak_from_this()] {
      if (auto t = weak.lock()) t->run();
    });
  }

  // Pulls items while the receiver takes them at once (it gathers them for
  // one write), a bounded number per turn so other work is not starved.
  void run() {
    scheduled_ = false;
    for (int budget = kItemsPerTurn; budget > 0; --budget)
      if (!pull_one()) return;
    schedule();  // more may follow: after the others' turn
  }

  // One item; true when the next may follow at once.
  bool pull_one() {
    if (!tx_) return false;
    if (tx_->receiver_gone()) {
      finish();
      return false;
    }
    if (parked_) return false;  // its step delivers
    if (!tx_->has_room()) {
      wait_room();
      return false;
    }
    Pull p = pull_item(id_);
    if (p.kind == Pull::parked) {
      parked_ = p.parked_id;
      step_ = start_request_step(p.parked_id, std::nullopt, [weak = weak_from_this()](ParkedResult r) {
        auto t = weak.lock();
        if (!t) return;
        t->parked_.reset();
        t->step_ = 0;
        Pull got;
        if (r.failed) {
          got.bytes = std::move(r.error);
        } else {
          got.kind = r.result.end ? Pull::end : Pull::chunk;
          got.bytes = std::move(r.result.chunk);
        }
        if (t->deliver(std::move(got), true)) t->schedule();
      });
      return false;
    }
    return deliver(std::move(p), false);
  }

  void wait_room() {
    tx_->when_room([weak = weak_from_this()] {
      if (auto t = weak.lock()) t->schedule();
    });
  }

  // True when the receiver took the chunk at once and the next may follow.
  bool deliver(Pull p, bool while_parked) {
    if (!tx_) return false;
    switch (p.kind) {
      case Pull::chunk:
        if (!tx_->send(std::move(p.bytes))) {
          finish();  // the client left
          return false;
        }
        if (tx_->has_room()) return true;
        wait_room();
        return false;
      case Pull::failed:
        log_failure(id_, p.bytes, while_parked);
        tx_->fail(std::move(p.bytes));
        finish();
        return false;
      default:
        finish();
        return false;
    }
  }

  // Removes the stream's entries; a parked chunk is cancelled (the client
  // left while it waited). Dropping the sender ends the body.
  void finish() {
    auto self = shared_from_this();
    if (step_) drop_request_step(std::exchange(step_, 0));
    if (parked_) (void)cancel_app_request(*std::exchange(parked_, std::nullopt));
    if (auto wa = borrow_worker_app()) release_stream(**wa, id_);
    tx_.reset();
    tasks().erase(id_);
  }

 public:
  static std::unordered_map<std::uint32_t, std::shared_ptr<StreamTask>>& tasks() {
    thread_local std::unordered_map<std::uint32_t, std::shared_ptr<StreamTask>> t;
    return t;
  }

 private:
  std::uint32_t id_;
  std::shared_ptr<ChannelSender> tx_;
  boost::asio::io_context* io_;
  std::optional<std::uint32_t> parked_;
  StepHandle step_ = 0;
  bool scheduled_ = false;
};

}  // namespace

void app_request_task(std::uint32_t id, std::shared_ptr<ChannelSender> tx) {
  auto t = std::make_shared<StreamTask>(id, std::move(tx), current_worker_io());
  StreamTask::tasks()[id] = t;
  t->start();
}

std::size_t stream_tasks_running() { return StreamTask::tasks().size(); }

std::expected<std::string, std::string> read_stream_body(std::uint32_t id, std::uint64_t limit) {
  std::string body;
  std::optional<std::string> failure;
  bool parked_failure = false;
  while (!failure) {
    Pull p = pull_item(id);
    if (p.kind == Pull::parked) {
      auto r = with_worker_app(p.parked_id);
      if (!r || r->failed) {
        failure = r ? r->error : std::string("no such request in flight");
        parked_failure = true;
        break;
      }
      p.kind = r->result.end ? Pull::end : Pull::chunk;
      p.bytes = std::move(r->result.chunk);
    }
    if (p.kind == Pull::failed) failure = std::move(p.bytes);
    else if (p.kind == Pull::end) break;
    else if (body.size() + p.bytes.size() > limit)
      failure = "the streamed body is larger than " + std::to_string(limit) + " bytes";
    else body += p.bytes;
  }
  if (auto wa = borrow_worker_app()) release_stream(**wa, id);
  if (failure) {
    log_failure(id, *failure, parked_failure);
    return std::unexpected(*failure);
  }
  return body;
}

}  // namespace tessaran
