// The loop is one steady_timer on the worker's io_context, re-armed after
// each turn: at once when a step progressed or a wake-up came during the
// turn, else until the earliest deadline (asyncio's wait, host timers and
// listeners, step time-outs), else until a wake-up. Publications wake the
// loops of every worker through the waker table, so no deadline needs a
// polling cap. The timer exists only while the loop runs, so it never
// outlives the io_context it was made on.
#include "app/event_loop.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "app/answers.h"
#include "app/cpu_watch.h"
#include "app/db_module.h"
#include "app/host_glue.h"
#include "app/host_module.h"
#include "app/http_module.h"
#include "app/ws_module.h"
#include "edge/serve.h"
#include "ops/log.h"
#include "ops/settings.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kStuck = "this handler is waiting on something nothing will complete";

struct Step {
  std::uint32_t id;
  std::optional<double> deadline;
  StepDone done;
  std::function<void()> on_timeout;
  std::uint64_t snapshot;
};

struct LoopState {
  bool running = false;
  bool kick = false;
  bool permit = false;  // host_wake's stored permit
  bool sleeping = false;
  std::uint64_t activity = 0;
  std::uint64_t idle_passes = 0;
  std::uint64_t turns = 0;
  std::uint64_t gen = 0;
  std::map<StepHandle, Step> steps;  // in arrival order
  StepHandle next = 1;
  asio::io_context* io = nullptr;
  std::unique_ptr<asio::steady_timer> timer;
};

thread_local LoopState st;

bool has_pending_host_ops() {
  const HostOpCounts& c = host_op_counts();
  return c.http || c.db || c.ws;
}

void run_turn();

// Arms the loop's timer: `seconds` from now, or until a wake-up. A turn
// wanted at once is posted instead: arming the timer would reset the
// reactor's timerfd, a system call per parked request.
void schedule(std::optional<double> seconds) {
  ++st.gen;
  st.sleeping = true;
  if (seconds && *seconds <= 0) {
    asio::post(*st.io, [g = st.gen] {
      if (g != st.gen || !st.sleeping) return;
      st.sleeping = false;
      run_turn();
    });
    return;
  }
  if (seconds) {
    double s = std::clamp(*seconds, 0.0, 86400.0);
    st.timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(s)));
  } else {
    st.timer->expires_at(asio::steady_timer::time_point::max());
  }
  st.timer->async_wait([g = st.gen](const boost::system::error_code&) {
    if (g != st.gen || !st.sleeping) return;
    st.sleeping = false;
    run_turn();
  });
}

void end_loop() {
  st.running = false;
  st.sleeping = false;
  ++st.gen;
  clear_thread_waker();
  // Freed after its handler has run: it may be this very call's caller.
  if (st.timer) asio::post(*st.io, [t = std::shared_ptr<asio::steady_timer>(std::move(st.timer))] {});
}

// One host turn on this thread's app; failures are reported or dropped.
std::optional<double> turn_once(bool report) {
  auto wa = borrow_worker_app();
  if (!wa) {
    if (report) write_stderr_line("tessaran-server: a turn of the event loop failed: " + wa.error());
    return report ? std::optional<double>(0.0) : std::nullopt;
  }
  auto r = host_turn(**wa);
  if (!r) {
    if (report) write_stderr_line("tessaran-server: a turn of the event loop failed: " + r.error());
    return report ? std::optional<double>(0.0) : std::nullopt;
  }
  return *r;
}

Step take(StepHandle h) {
  auto it = st.steps.find(h);
  Step s = std::move(it->second);
  st.steps.erase(it);
  return s;
}

void end_step(StepHandle h, ParkedResult r) {
  Step s = take(h);
  if (s.done) s.done(std::move(r));
}

// The request step's side of a turn (with_worker_app's poll).
void poll_one(StepHandle h) {
  auto it = st.steps.find(h);
  if (it == st.steps.end()) return;
  bool idle_since = st.idle_passes != it->second.snapshot;
  it->second.snapshot = st.idle_passes;
  std::uint32_t id = it->second.id;
  while (true) {
    auto wa = borrow_worker_app();
    if (!wa) return end_step(h, ParkedResult{true, wa.error(), {}});
    // A step that keeps the CPU is cut at its deadline, else the default.
    const std::optional<double> deadline = it->second.deadline;
    CpuWatch watch((*wa)->vm.get(), deadline ? std::max(0.0, *deadline - host_clock()) : default_handler_timeout());
    PollOutcome p = poll_stream(**wa, id);
    if (p.kind == PollOutcome::Failed && watch.fired() && deadline) {
      Step s = take(h);
      if (s.on_timeout) s.on_timeout();
      return;
    }
    switch (p.kind) {
      case PollOutcome::Finished:
        ++st.activity;
        st.permit = true;
        return end_step(h, ParkedResult{false, {}, std::move(p.result)});
      case PollOutcome::Failed:
        return end_step(h, ParkedResult{true, std::move(p.error), {}});
      case PollOutcome::Stepped:
        st.kick = true;
        ++st.activity;
        idle_since = false;
        continue;
      case PollOutcome::NotReady: {
        auto cur = st.steps.find(h);
        if (cur == st.steps.end()) return;
        if (cur->second.deadline && host_clock() >= *cur->second.deadline) {
          Step s = take(h);
          if (s.on_timeout) s.on_timeout();
          return;
        }
        if (idle_since) {
          cancel_request(**wa, id);
          prune_host_waiters(*(*wa)->vm);
          return end_step(h, ParkedResult{true, std::string(kStuck), {}});
        }
        return;
      }
    }
  }
}

void poll_steps() {
  std::vector<StepHandle> hs;
  hs.reserve(st.steps.size());
  for (const auto& [h, s] : st.steps) hs.push_back(h);
  for (StepHandle h : hs) poll_one(h);
}

std::optional<double> until_step_deadline() {
  std::optional<double> best;
  for (const auto& [h, s] : st.steps)
    if (s.deadline) best = best ? std::min(*best, *s.deadline) : *s.deadline;
  if (!best) return std::nullopt;
  return std::max(0.0, *best - host_clock());
}

std::optional<double> earlier(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

void run_turn() {
  st.permit = false;
  st.kick = false;
  ++st.turns;
  std::optional<double> wait = turn_once(true);
  poll_steps();
  if (st.steps.empty()) return end_loop();
  if (st.kick || st.permit) return schedule(0.0);
  if (wait) return schedule(earlier(wait, until_step_deadline()));
  if (has_pending_host_ops()) return schedule(until_step_deadline());
  // An idle pass: nothing is scheduled. One more turn decides whether
  // anything can still happen; if not, the waiting steps end.
  std::uint64_t seen = st.activity;
  std::optional<double> again = turn_once(false);
  poll_steps();
  if (st.steps.empty()) return end_loop();
  if (!again && !has_pending_host_ops() && !st.kick && st.activity == seen) {
    ++st.idle_passes;
    poll_steps();
    if (st.steps.empty()) return end_loop();
  }
  schedule(0.0);
}

}  // namespace

std::expected<std::optional<double>, std::string> host_turn(WorkerApp& wa) {
  Vm& vm = *wa.vm;
  LogContextGuard saved = enter_log_context(std::nullopt);
  // Host timers and listeners first, then what each host module finished.
  for (auto resolve : {resolve_host_waiters, resolve_db_completions, resolve_http_completions,
                       resolve_ws_completions})
    if (auto err = resolve(vm)) {
      restore_log_context(std::move(saved));
      return std::unexpected(std::move(*err));
    }
  std::optional<double> wait;
  if (!wa.run_once.is_none()) {
    CpuWatch watch(&vm, default_handler_timeout());
    VmResult r = vm.call(wa.run_once, {}, {});
    if (!r) {
      std::string text = vm.format_exception(r.value);
      restore_log_context(std::move(saved));
      return std::unexpected(std::move(text));
    }
    Value v = r.value;
    if (v.is_bool()) wait = v.as_bool() ? 1.0 : 0.0;
    else if (v.is_double()) wait = v.as_double();
    else if (auto i = vm.as_i64(v)) wait = static_cast<double>(*i);
    if (wait && std::isnan(*wait)) wait = 0.0;
  }
  restore_log_context(std::move(saved));
  if (std::optional<double> at = earliest_host_deadline()) {
    double d = std::max(0.0, *at - host_clock());
    wait = wait ? std::min(*wait, d) : d;
  }
  return wait;
}

bool event_loop_available() { return current_worker_io() != nullptr; }

StepHandle start_request_step(std::uint32_t id, std::optional<double> deadline, StepDone done,
                              std::function<void()> on_timeout) {
  StepHandle h = st.next++;
  st.steps.emplace(h, Step{id, deadline, std::move(done), std::move(on_timeout), st.idle_passes});
  ++st.activity;
  if (!st.running) {
    st.io = current_worker_io();
    st.timer = std::make_unique<asio::steady_timer>(*st.io);
    st.running = true;
    asio::io_context* io = st.io;
    set_thread_waker([io] { asio::post(*io, [] { notify_host_wake(); }); });
    schedule(0.0);
  } else {
    notify_host_wake();
  }
  return h;
}

void drop_request_step(StepHandle h) {
  if (st.steps.erase(h)) notify_host_wake();
}

void notify_host_wake() {
  st.permit = true;
  if (st.running && st.sleeping && st.timer) st.timer->cancel();
}

void event_loop_reset() {
  st.steps.clear();
  if (st.running) {
    st.running = false;
    st.sleeping = false;
    ++st.gen;
    clear_thread_waker();
  }
  st.timer.reset();
  st.io = nullptr;
}

EventLoopCounts event_loop_counts() { return {st.steps.size(), st.running, st.idle_passes, st.turns}; }

}  // namespace tessaran
