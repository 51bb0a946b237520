// CORS pairs and streamed bodies, each step in one access to this thread's
// WorkerApp.
#include "app/app_static.h"

#include "app/worker_app.h"
#include "vm/engine.h"

namespace tessaran {

std::vector<std::pair<std::string, std::string>> app_cors_headers(const std::string& origin) {
  std::vector<std::pair<std::string, std::string>> out;
  auto wa = borrow_worker_app();
  if (!wa) return out;
  Vm& vm = *(*wa)->vm;
  TempRoots roots(vm.temp_roots);
  Value o = vm.new_str(origin);
  roots.push(o);
  VmResult fn = vm.getattr((*wa)->app, vm.intern("cors_headers"));
  if (!fn) return out;
  roots.push(fn.value);
  Value arg[1] = {o};
  VmResult r = vm.call(fn.value, arg, {});
  if (!r) return out;
  if (!vm.heap.is_kind(r.value, ObjectKind::List) && !vm.heap.is_kind(r.value, ObjectKind::Tuple)) return out;
  for (Value item : vm.heap.get(r.value).items()) {
    if (!vm.heap.is_kind(item, ObjectKind::List) && !vm.heap.is_kind(item, ObjectKind::Tuple)) continue;
    const auto& pair = vm.heap.get(item).items();
    if (pair.size() != 2) continue;
    auto n = vm.heap.as_str(pair[0]);
    auto v = vm.heap.as_str(pair[1]);
    if (n && v) out.emplace_back(std::string(*n), std::string(*v));
  }
  return out;
}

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
  auto ctx_it = w.log_contexts.find(id);
  std::optional<LogContext> ctx;
  if (ctx_it != w.log_contexts.end()) ctx = ctx_it->second;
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

}  // namespace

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
    write_stderr_line("tessaran-server: stream " + std::to_string(id) + " failed" +
                      (parked_failure ? " while parked: " : ": ") + *failure);
    return std::unexpected(*failure);
  }
  return body;
}

}  // namespace tessaran
