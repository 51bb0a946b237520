// The CPython pool: the process-wide record (set once by start, never
// removed), one entry per worker (its queue, its waiting map and its up
// flag behind one mutex), and what the rest of the server calls: start,
// stop, pick_worker, send, cancel. Replies travel back through a reply
// slot that runs its callback on the requester's thread (the worker
// thread's io_context), once: a slot dropped unanswered fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pool/frame.h"
#include "pool/process.h"
#include "pool/queue.h"

namespace tessaran {

struct WorkerReply {
  std::uint8_t kind = 0;
  std::string payload;
};

struct SendFailure {
  std::string text;
  bool pool_not_running = false;
};

using SendResult = std::expected<WorkerReply, SendFailure>;
using SendDone = std::function<void(SendResult)>;

// One waiting requester. Its callback runs on the thread given by `post`
// (inline when there is none), at most once.
class ReplySlot {
 public:
  // `here`: the callback runs on the delivering thread, for a requester
  // that blocks on it.
  ReplySlot(SendDone done, std::size_t worker, bool here = false);
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  // Dropped unanswered: "CPython worker N exited while answering".
  ~ReplySlot();
  void deliver(WorkerReply r);
  void fail(SendFailure f);
  // The requester gave up: nothing is called.
  void forget() { done_ = nullptr; }

 private:
  void finish(SendResult r);
  SendDone done_;
  std::size_t worker_;
  void* io_;  // the requester's io_context, or nullptr
};

struct CPythonWorker {
  std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>();
  std::mutex mu;
  std::unordered_map<std::uint32_t, std::shared_ptr<ReplySlot>> waiting;
  bool up = true;
};

struct CPythonAppInfo {
  std::vector<std::string> paths;
  std::vector<std::string> wants;
  std::optional<std::string> static_dir;
  std::optional<std::string> manifest;
};

struct CPythonPool {
  std::vector<std::unique_ptr<CPythonWorker>> workers;
  std::shared_ptr<WorkerProcessTable> processes;
  std::filesystem::path dir;
  std::atomic<std::uint64_t> next_pick{0};
  std::atomic<std::uint64_t> next_broadcast{0};
  std::atomic<std::uint32_t> next_request_id{1};

  // Starts the workers and "cpython-io"; the error ends start-up. Every
  // worker launched is gone again when it fails.
  [[nodiscard]] static std::expected<CPythonAppInfo, std::string> start(const std::string& python,
                                                                        const std::filesystem::path& app,
                                                                        const std::vector<std::filesystem::path>& paths,
                                                                        std::size_t workers);
  // Stops every worker process (SIGTERM to its group, then SIGKILL after
  // `grace`) and removes the pool directory.
  static void stop(std::chrono::nanoseconds grace);
  // Kills every worker at once, for a process that ends now.
  static void kill_now();

  // The next live worker in turn, or "no CPython worker is running".
  [[nodiscard]] std::expected<std::size_t, std::string> pick_worker();
  [[nodiscard]] std::uint32_t take_request_id();
  // Sends one frame and gives the worker's reply to `done`.
  void send(std::string payload, std::size_t worker, std::uint32_t id, WorkerFrameKind kind, SendDone done,
            bool reply_here = false);
  // The same with the frame already encoded (its id must be `id`).
  void send_frame(std::string frame, std::size_t worker, std::uint32_t id, SendDone done, bool reply_here = false);
  // Queues a Cancel; reports nothing.
  void cancel(std::size_t worker, std::uint32_t id);
  // Drops the waiting entry of `id` without a reply.
  void forget(std::size_t worker, std::uint32_t id);
};

// The pool record, or nullptr before start set it.
[[nodiscard]] CPythonPool* cpython_pool();
// Sets the record; false when it was set already.
[[nodiscard]] bool publish_pool(CPythonPool* p);
// Fails `done` at once when the pool is not running.
void pool_send(std::string payload, std::size_t worker, std::uint32_t id, WorkerFrameKind kind, SendDone done);

// How long start-up waits for the hellos (120 s; TESSARAN_TEST_POOL_DEADLINE
// in seconds shortens it, for tests).
[[nodiscard]] std::chrono::milliseconds pool_start_deadline();

struct KeptConnection {
  int fd;
  std::size_t index;
};
// The body of "cpython-io"; never returns before every connection task ended.
void cpython_io_thread(std::vector<KeptConnection> kept, int listener, std::shared_ptr<WorkerLaunch> launch);

}  // namespace tessaran
