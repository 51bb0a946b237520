// The pool record and the request side's operations on it: picking a
// worker, registering a reply slot and queueing a frame, cancelling.
// Request threads hold a worker's mutex only to read `up` and to insert or
// remove a waiting entry.
#include "pool/pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <fmt/format.h>

#include "edge/serve.h"

namespace tessaran {

namespace {
std::atomic<CPythonPool*> the_pool{nullptr};
}  // namespace

CPythonPool* cpython_pool() { return the_pool.load(std::memory_order_acquire); }

bool publish_pool(CPythonPool* p) {
  CPythonPool* expected = nullptr;
  return the_pool.compare_exchange_strong(expected, p, std::memory_order_acq_rel);
}

ReplySlot::ReplySlot(SendDone done, std::size_t worker, bool here)
    : done_(std::move(done)), worker_(worker), io_(here ? nullptr : current_worker_io()) {}

ReplySlot::~ReplySlot() {
  if (done_) finish(std::unexpected(SendFailure{fmt::format("CPython worker {} exited while answering", worker_)}));
}

void ReplySlot::deliver(WorkerReply r) { finish(std::move(r)); }
void ReplySlot::fail(SendFailure f) { finish(std::unexpected(std::move(f))); }

void ReplySlot::finish(SendResult r) {
  SendDone done = std::exchange(done_, nullptr);
  if (!done) return;
  if (auto* io = static_cast<boost::asio::io_context*>(io_)) {
    boost::asio::post(*io, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  } else {
    done(std::move(r));
  }
}

std::expected<std::size_t, std::string> CPythonPool::pick_worker() {
  std::uint64_t start = next_pick.fetch_add(1, std::memory_order_relaxed);
  std::size_t n = workers.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = static_cast<std::size_t>((start + k) % n);
    std::lock_guard lock(workers[i]->mu);
    if (workers[i]->up) return i;
  }
  return std::unexpected(std::string("no CPython worker is running"));
}

std::uint32_t CPythonPool::take_request_id() { return next_request_id.fetch_add(1, std::memory_order_relaxed); }

void CPythonPool::send(std::string payload, std::size_t worker, std::uint32_t id, WorkerFrameKind kind,
                       SendDone done, bool reply_here) {
  send_frame(encode_frame(kind, id, payload), worker, id, std::move(done), reply_here);
}

void CPythonPool::send_frame(std::string frame, std::size_t worker, std::uint32_t id, SendDone done, bool reply_here) {
  CPythonWorker& w = *workers[worker];
  auto slot = std::make_shared<ReplySlot>(std::move(done), worker, reply_here);
  std::shared_ptr<ReplySlot> replaced;  // fails outside the lock
  {
    std::lock_guard lock(w.mu);
    if (!w.up) {
      slot->fail(SendFailure{fmt::format("CPython worker {} is restarting", worker)});
      return;
    }
    auto [it, fresh] = w.waiting.try_emplace(id, slot);
    if (!fresh) replaced = std::exchange(it->second, slot);
  }
  if (!w.queue->push(std::move(frame))) {
    forget(worker, id);
    slot->fail(SendFailure{fmt::format("CPython worker {} is gone", worker)});
  }
}

void CPythonPool::cancel(std::size_t worker, std::uint32_t id) {
  if (worker < workers.size()) (void)workers[worker]->queue->push(encode_frame(WorkerFrameKind::Cancel, id, {}));
}

void CPythonPool::forget(std::size_t worker, std::uint32_t id) {
  if (worker >= workers.size()) return;
  std::shared_ptr<ReplySlot> gone;
  {
    std::lock_guard lock(workers[worker]->mu);
    auto it = workers[worker]->waiting.find(id);
    if (it == workers[worker]->waiting.end()) return;
    gone = std::move(it->second);
    workers[worker]->waiting.erase(it);
  }
  gone->forget();
}

void pool_send(std::string payload, std::size_t worker, std::uint32_t id, WorkerFrameKind kind, SendDone done) {
  CPythonPool* p = cpython_pool();
  if (!p || worker >= p->workers.size()) {
    ReplySlot(std::move(done), worker).fail(SendFailure{"the CPython pool is not running", true});
    return;
  }
  p->send(std::move(payload), worker, id, kind, std::move(done));
}

std::chrono::milliseconds pool_start_deadline() {
  if (const char* t = std::getenv("TESSARAN_TEST_POOL_DEADLINE")) {
    char* end = nullptr;
    double s = std::strtod(t, &end);
    if (end != t && *end == 0 && s > 0 && s < 120) return std::chrono::milliseconds(static_cast<long>(s * 1000));
  }
  return std::chrono::seconds(120);
}

}  // namespace tessaran
