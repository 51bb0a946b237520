// load_app, the per-thread cell and the operations that reach the app
// through it. A request's whole road runs on its worker thread in one go
// (the connection driver calls the pipeline synchronously), so a parked
// handler is driven by a plain loop that turns the app's event loop until
// the handler's awaitable is done.
#include "app/worker_app.h"

#include <thread>

#include "app/db_module.h"
#include "app/event_loop.h"
#include "app/hash_module.h"
#include "app/host_module.h"
#include "app/http_module.h"
#include "app/log_modules.h"
#include "app/request.h"
#include "app/upload_module.h"
#include "app/ws_module.h"
#include "compile/lib.h"
#include "lib/modules/native_host.h"
#include "lib/modules/registry.h"
#include "lib/modules/runtime.h"
#include "ops/settings.h"
#include "ui/ui.h"
#include "vm/engine.h"

namespace tessaran {

namespace {

enum class Startup : std::uint8_t { not_started, running, started, failed };

thread_local std::unique_ptr<WorkerApp> app_cell;
thread_local Startup startup_state = Startup::not_started;
thread_local std::string startup_error;

// Reads attribute `name` of `obj`; undef when the read raises.
Value attr_or_undef(Vm& vm, Value obj, std::string_view name) {
  VmResult r = vm.getattr(obj, vm.intern(name));
  return r ? r.value : Value::undef();
}

std::string text_of(Vm& vm, Value v) {
  auto s = vm.heap.as_str(v);
  return s ? std::string(*s) : std::string();
}

void keep(Vm& vm, Value v) { vm.temp_roots.push_back(v); }

}  // namespace

std::filesystem::path package_dir() { return std::filesystem::path(TESSARAN_PYTHON_DIR); }

std::expected<std::unique_ptr<WorkerApp>, std::string> load_app(
    const std::filesystem::path& app_dir, const std::string& module,
    const std::vector<std::filesystem::path>& search_path, bool stress) {
  std::vector<std::filesystem::path> dirs{app_dir};
  dirs.insert(dirs.end(), search_path.begin(), search_path.end());
  dirs.push_back(package_dir());
  auto wa = std::make_unique<WorkerApp>();
  wa->vm = Vm::create(std::make_unique<NativeHost>(std::move(dirs)), install_runtime_and_ui);
  Vm& vm = *wa->vm;
  vm.heap.set_stress(stress);
  vm.heap_budget = heap_budget();
  compile::install_compiler(vm);
  register_log_modules(vm);
  register_upload_module(vm);
  register_host_module(vm);
  register_db_module(vm);
  register_hash_module(vm);
  register_http_module(vm);
  register_ws_module(vm);

  VmResult mod = vm.import_module(module);
  if (!mod) return std::unexpected(vm.format_exception(mod.value));
  keep(vm, mod.value);
  VmResult app = vm.getattr(mod.value, vm.intern("app"));
  if (!app) return std::unexpected(module + " defines no `app`: it must be a tessaran_server.App");
  wa->app = app.value;
  keep(vm, app.value);
  VmResult handle = vm.getattr(app.value, vm.intern("handle"));
  if (!handle) return std::unexpected(module + ".app has no `handle`: it must be a tessaran_server.App");
  wa->handle = handle.value;
  keep(vm, handle.value);

  Value router = attr_or_undef(vm, app.value, "router");
  Value routes = router.is_undef() ? Value::undef() : attr_or_undef(vm, router, "routes");
  if (vm.heap.is_kind(routes, ObjectKind::List)) {
    keep(vm, routes);
    std::vector<Value> items = vm.heap.get(routes).items();
    for (Value r : items) {
      TempRoots roots(vm.temp_roots);
      roots.push(r);
      Value m = attr_or_undef(vm, r, "method");
      roots.push(m);
      Value p = attr_or_undef(vm, r, "path");
      auto ms = vm.heap.as_str(m);
      auto ps = vm.heap.as_str(p);
      if (ms && ps) wa->paths.push_back(std::string(*ms) + " " + std::string(*ps));
    }
  }
  Value st = attr_or_undef(vm, app.value, "static");
  if (vm.heap.as_str(st)) wa->static_dir = text_of(vm, st);
  Value wants = attr_or_undef(vm, app.value, "wants");
  if (vm.heap.is_kind(wants, ObjectKind::List)) {
    for (Value w : vm.heap.get(wants).items())
      if (auto s = vm.heap.as_str(w)) {
        wa->wants.emplace_back(*s);
        if (*s == "cookies") wa->wants_cookies = true;
      }
  }
  Value mj = attr_or_undef(vm, app.value, "manifest_json");
  if (!mj.is_undef()) {
    keep(vm, mj);
    VmResult text = vm.call(mj, {}, {});
    if (!text) return std::unexpected(vm.format_exception(text.value));
    if (vm.heap.as_str(text.value)) wa->manifest = text_of(vm, text.value);
  }

  // The event loop. While the runtime has no asyncio module at all, apps
  // still run; what they await then can only be an error, found at the poll.
  if (vm.modules.contains("asyncio") || vm.host->find_module_source("asyncio")) {
    VmResult aio = vm.import_module("asyncio");
    if (!aio) return std::unexpected(vm.format_exception(aio.value));
    keep(vm, aio.value);
    VmResult gel = vm.getattr(aio.value, vm.intern("get_event_loop"));
    if (gel) gel = vm.call(gel.value, {}, {});
    if (gel) {
      keep(vm, gel.value);
      gel = vm.getattr(gel.value, vm.intern("run_once"));
    }
    if (!gel) return std::unexpected(vm.format_exception(gel.value));
    wa->run_once = gel.value;
    keep(vm, gel.value);
  }
  wa->parked = vm.new_dict_value();
  keep(vm, wa->parked);
  wa->streams = vm.new_dict_value();
  keep(vm, wa->streams);
  wa->future_names = make_host_names(vm, "asyncio");
  wa->texts.attach(vm);
  auto& k = wa->keys;
  k = {vm.intern("route"), vm.intern("params"), vm.intern("method"), vm.intern("path"), vm.intern("query_string"),
       vm.intern("headers"), vm.intern("body"), vm.intern("request_id"), vm.intern("cookies"), vm.intern("session"),
       vm.intern("ws"), vm.intern("user"), vm.intern("form"), vm.intern("files")};
  return wa;
}

std::expected<WorkerApp*, std::string> borrow_worker_app() {
  if (app_cell) return app_cell.get();
  const auto* settings = app_settings_cell.get();
  if (!settings) return std::unexpected(std::string("serve() was not called"));
  if (!*settings) return std::unexpected(std::string("this server has no app: it was started with --serve"));
  const AppSettings& s = **settings;
  auto loaded = load_app(s.dir, s.module, s.search_path, s.stress);
  if (!loaded) return std::unexpected(loaded.error());
  if (const auto* sig = route_signature_cell.get(); sig && *sig != (*loaded)->manifest)
    return std::unexpected(std::string(
        "this worker's app declared different routes from the one the server started with: routes must be "
        "declared the same way every time the module is imported"));
  app_cell = std::move(*loaded);
  return app_cell.get();
}

void drop_worker_app() { app_cell.reset(); }

DispatchOutcome dispatch_to_app(const RequestContext& ctx) {
  DispatchOutcome out;
  auto wa = borrow_worker_app();
  if (!wa) {
    out.kind = DispatchOutcome::Unavailable;
    out.error = wa.error();
    return out;
  }
  RunOutcome r = build_request(**wa, ctx);
  if (r.kind == RunOutcome::Failed) {
    out.error = std::move(r.error);
  } else if (r.kind == RunOutcome::Pending) {
    out.kind = DispatchOutcome::Pending;
    out.id = r.id;
  } else {
    out.kind = DispatchOutcome::Answer;
    out.answer = std::move(r.result.answer);
  }
  return out;
}

std::optional<ParkedResult> with_worker_app(std::uint32_t id,
                                            std::optional<std::chrono::steady_clock::time_point> deadline) {
  constexpr std::string_view kStuck = "this handler is waiting on something nothing will complete";
  bool idle_seen = false;
  while (true) {
    auto wa = borrow_worker_app();
    if (!wa) return ParkedResult{true, wa.error(), {}};
    PollOutcome p = poll_stream(**wa, id);
    if (p.kind == PollOutcome::Finished) return ParkedResult{false, {}, std::move(p.result)};
    if (p.kind == PollOutcome::Failed) return ParkedResult{true, std::move(p.error), {}};
    if (p.kind == PollOutcome::Stepped) {
      idle_seen = false;
      continue;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    Vm& vm = *(*wa)->vm;
    if (idle_seen) {
      cancel_request(**wa, id);
      prune_host_waiters(vm);
      return ParkedResult{true, std::string(kStuck), {}};
    }
    (void)vm;
    auto turn = host_turn(**wa);
    if (!turn) {
      write_stderr_line("tessaran-server: a turn of the event loop failed: " + turn.error());
      continue;
    }
    // Outbound transfers need driving here: this thread is not in its loop.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(turn->value_or(1.0), 1.0));
    if (deadline && *deadline < until) until = *deadline;
    double span = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (drive_http_for(std::max(span, 0.0))) continue;
    if (!*turn) {
      idle_seen = true;  // nothing is scheduled: one more poll decides
      continue;
    }
    if (**turn > 0) std::this_thread::sleep_until(until);
  }
}

std::optional<std::string> cancel_app_request(std::uint32_t id) {
  auto wa = borrow_worker_app();
  if (!wa) return wa.error();
  cancel_request(**wa, id);
  prune_host_waiters(*(*wa)->vm);
  return std::nullopt;
}

HookOutcome call_app_hook(WorkerApp& wa, const char* name) {
  Vm& vm = *wa.vm;
  TempRoots roots(vm.temp_roots);
  HookOutcome out;
  Value hook = attr_or_undef(vm, wa.app, name);
  if (hook.is_undef()) return out;
  roots.push(hook);
  VmResult r = vm.call(hook, {}, {});
  if (!r) {
    out.kind = HookOutcome::Failed;
    out.error = vm.format_exception(r.value);
    return out;
  }
  roots.push(r.value);
  RunOutcome run = run_to_answer(wa, r.value, StepKind::hook);
  if (run.kind == RunOutcome::Failed) {
    out.kind = HookOutcome::Failed;
    out.error = std::move(run.error);
  } else if (run.kind == RunOutcome::Pending) {
    out.kind = HookOutcome::Pending;
    out.id = run.id;
  }
  return out;
}

namespace {

// A hook run to its end; the error text, if any.
std::optional<std::string> run_hook(const char* name) {
  auto wa = borrow_worker_app();
  if (!wa) return wa.error();
  HookOutcome h = call_app_hook(**wa, name);
  if (h.kind == HookOutcome::Failed) return h.error;
  if (h.kind == HookOutcome::Pending) {
    auto r = with_worker_app(h.id);
    if (r && r->failed) return r->error;
  }
  return std::nullopt;
}

}  // namespace

namespace {

thread_local std::vector<StartupDone> startup_waiters;

void settle_startup(std::optional<std::string> err) {
  if (err) {
    startup_error = "@app.on_startup failed: " + *err;
    startup_state = Startup::failed;
  } else {
    startup_state = Startup::started;
  }
  std::vector<StartupDone> waiters = std::move(startup_waiters);
  startup_waiters.clear();
  for (auto& w : waiters) w(err ? std::optional<std::string>(startup_error) : std::nullopt);
}

}  // namespace

bool app_start_settled() { return startup_state == Startup::started || startup_state == Startup::failed; }

void when_app_started(StartupDone done) {
  if (app_start_settled()) return done(ensure_app_started());
  startup_waiters.push_back(std::move(done));
  if (startup_state == Startup::running) return;
  startup_state = Startup::running;
  auto wa = borrow_worker_app();
  if (!wa) return settle_startup(wa.error());
  HookOutcome h = call_app_hook(**wa, "startup");
  if (h.kind == HookOutcome::Failed) return settle_startup(std::move(h.error));
  if (h.kind == HookOutcome::Done) return settle_startup(std::nullopt);
  // The hook's own step: it settles the state whatever becomes of the
  // request that started it.
  (void)start_request_step(h.id, std::nullopt, [](ParkedResult r) {
    settle_startup(r.failed ? std::optional<std::string>(std::move(r.error)) : std::nullopt);
  });
}

std::optional<std::string> ensure_app_started() {
  switch (startup_state) {
    case Startup::started:
      return std::nullopt;
    case Startup::failed:
      return startup_error.empty() ? std::string("startup failed") : startup_error;
    case Startup::running:
      // Only a hook that itself sends a request here gets this far.
      return std::string("@app.on_startup failed: the startup hook is still running");
    case Startup::not_started:
      break;
  }
  startup_state = Startup::running;
  if (auto err = run_hook("startup")) {
    startup_error = "@app.on_startup failed: " + *err;
    startup_state = Startup::failed;
    return startup_error;
  }
  startup_state = Startup::started;
  return std::nullopt;
}

bool app_started_here() { return startup_state == Startup::started; }

void run_shutdown_hook() {
  if (!app_started_here()) return;
  if (auto err = run_hook("shutdown")) write_stderr_line("tessaran-server: @app.on_shutdown failed: " + *err);
}

bool app_wants() {
  const auto* wants = wants_cell.get();
  if (!wants) return false;
  for (const auto& w : *wants)
    if (w == "session") return true;
  return false;
}

}  // namespace tessaran
