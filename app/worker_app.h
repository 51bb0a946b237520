// One loaded copy of the app on one worker thread (WorkerApp), how a copy
// is made (load_app) and the thread's access to it: loading on first use,
// refusing a copy whose routes differ from the first load, dispatching a
// request, driving a parked one, cancelling, and the startup/shutdown hooks.
// Every script value here belongs to the copy's Vm and never leaves its
// thread; failures are texts, never C++ exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/answers.h"
#include "app/host_glue.h"
#include "app/text_cache.h"
#include "ops/log.h"
#include "vm/vm.h"

namespace tessaran {

struct RequestContext;

struct WorkerApp {
  std::unique_ptr<Vm> vm;
  std::vector<std::string> paths;  // "METHOD /path", declaration order
  std::vector<std::string> wants;
  std::optional<std::string> static_dir;
  std::optional<std::string> manifest;
  Value app = Value::none();
  Value handle = Value::none();
  Value run_once = Value::none();  // None while the runtime has no asyncio
  // id -> (coroutine, what it awaits) of every parked request: one entry
  // each, which also keeps both alive.
  Value parked = Value::none();
  Value streams = Value::none();
  // The names a parked request's future is asked done() by.
  HostNames future_names{};
  std::uint32_t next_id = 1;
  bool wants_cookies = false;
  // The AppRequest's keys, interned once at load.
  struct RequestKeys {
    Value route, params, method, path, query_string, headers, body, request_id, cookies, session, ws, user,
        form, files;
  } keys{};
  // Every id in parked or streams (a wrapped counter skips
  // them), with what its steps need: one entry, made and dropped once.
  struct InFlight {
    StepKind kind = StepKind::handler;
    bool stream = false;                // also in streams
    std::optional<LogContext> log;      // the request's, when it had one
  };
  std::unordered_map<std::uint32_t, InFlight> in_flight;
  // The request texts that come again and again, shared (attached at load).
  TextCache texts;
};

// A new copy of the app. On error everything made so far is dropped.
[[nodiscard]] std::expected<std::unique_ptr<WorkerApp>, std::string> load_app(
    const std::filesystem::path& app_dir, const std::string& module,
    const std::vector<std::filesystem::path>& search_path, bool stress);

// The directory of the app-side package, searched after --path.
[[nodiscard]] std::filesystem::path package_dir();

// This thread's app, loaded on first use; the error is the access or load text.
[[nodiscard]] std::expected<WorkerApp*, std::string> borrow_worker_app();
// Drops this thread's copy (the thread is ending).
void drop_worker_app();

struct DispatchOutcome {
  enum Kind : std::uint8_t { Answer, Pending, Failed, Unavailable } kind = Failed;
  AppAnswer answer;
  std::uint32_t id = 0;
  std::string error;
};

[[nodiscard]] DispatchOutcome dispatch_to_app(const RequestContext& ctx);

// Drives a parked request until it has its next result, blocking: host
// turns in a plain loop on this thread, sleeping until the next deadline.
// Used for hooks and where the thread has no worker event loop (the road
// uses start_request_step); `deadline` (when given) ends the wait with nullopt, the
// request left parked for the caller to cancel.
struct ParkedResult {
  bool failed = false;
  std::string error;
  StepResult result;
};
[[nodiscard]] std::optional<ParkedResult> with_worker_app(
    std::uint32_t id, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Cancels one parked request; the error is the access error (callers ignore it).
std::optional<std::string> cancel_app_request(std::uint32_t id);

struct HookOutcome {
  enum Kind : std::uint8_t { Done, Pending, Failed } kind = Done;
  std::uint32_t id = 0;
  std::string error;
};
[[nodiscard]] HookOutcome call_app_hook(WorkerApp& wa, const char* name);

// Runs the startup hook once on this thread; every caller sees its outcome.
// Blocking: for a thread that serves nothing yet (or has no worker loop).
[[nodiscard]] std::optional<std::string> ensure_app_started();
// Whether this thread's startup hook has started or failed for good.
[[nodiscard]] bool app_start_settled();
// The same outcome without holding the thread: `done` gets it at once when
// the hook has settled, else once it settles; the hook, when it must wait,
// runs as its own step on the worker loop, so the requests that wait for it
// may come and go without leaving it unsettled.
using StartupDone = std::function<void(std::optional<std::string>)>;
void when_app_started(StartupDone done);
// Whether this thread's startup hook ran to success (the shutdown hook runs
// only then).
[[nodiscard]] bool app_started_here();
// The shutdown hook when the startup hook ran; its failure goes to stderr.
void run_shutdown_hook();

// Whether the published wants list holds "session" (exactly).
[[nodiscard]] bool app_wants();

}  // namespace tessaran
