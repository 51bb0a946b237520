// Steps, parking and the answer checks. Every step notes the temporary root
// list and cuts it back, so nothing here outlives its step on the root list
// except through the WorkerApp's own dicts.
#include "app/answers.h"

#include "app/host_glue.h"
#include "app/worker_app.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Enters the id's LogContext (an empty one when it has none) for a scope.
class IdContext {
 public:
  // Copies the log context out of the table instead of pointing into it, because the id's entry
  // may be erased while this scope is still open, as poll_stream does when it calls
  // forget_request.
  IdContext(WorkerApp& wa, std::uint32_t id) {
    auto it = wa.in_flight.find(id);
    std::optional<LogContext> ctx;
    if (it != wa.in_flight.end()) ctx = it->second.log;
    guard_.emplace(enter_log_context(std::move(ctx)));
  }
  ~IdContext() { restore_log_context(std::move(*guard_)); }

 private:
  std::optional<LogContextGuard> guard_;
};

Value key_of(Vm& vm, std::uint32_t id) { return vm.new_int(std::int64_t{id}); }

// The two halves of a parked entry, (coroutine, awaitable).
Value parked_coroutine(const Vm& vm, Value entry) { return vm.heap.get(entry).items()[0]; }
Value parked_awaitable(const Vm& vm, Value entry) { return vm.heap.get(entry).items()[1]; }

std::string render(Vm& vm, Value exc) { return vm.format_exception(exc); }

// Tuples and lists are interchangeable wherever an answer's shape is checked: the answer, its
// headers and each header pair.
bool is_seq(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Tuple) || vm.heap.is_kind(v, ObjectKind::List);
}

// A new id's entry, filled by the caller.
std::pair<std::uint32_t, WorkerApp::InFlight*> take_entry(WorkerApp& wa) {
  // At most in_flight.size() + 1 tries: the table cannot hold every u32.
  while (true) {
    std::uint32_t id = wa.next_id;
    // Wraps to 1, which keeps 0 out of the sequence. With next_id at 4294967295 that id is tried
    // and 1 comes next; if 1 is still in flight, try_emplace adds nothing and the loop goes on to
    // 2.
    wa.next_id = id == 0xFFFFFFFFu ? 1 : id + 1;
    auto [it, added] = wa.in_flight.try_emplace(id);
    if (added) return {id, &it->second};
  }
}

}  // namespace

// A coroutine is a Generator object with a flag set, so the kind is tested before generator() is
// read. A plain generator gives false and is never stepped as a handler.
bool is_coroutine(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Generator) && vm.heap.get(v).generator().is_coroutine;
}

std::string value_type_name(Vm& vm, Value v) {
  // Values held outside the heap have no object to ask for a kind, so they are sorted out first;
  // what is neither bool, None nor float here is an int.
  if (!v.is_ref()) {
    if (v.is_bool()) return "bool";
    if (v.is_none()) return "NoneType";
    if (v.is_double()) return "float";
    return "int";
  }
  if (is_coroutine(vm, v)) return "coroutine";
  switch (vm.heap.get(v).kind()) {
    case ObjectKind::Instance: return "object";
    case ObjectKind::ReactiveNode: return "node";
    default: return std::string(kind_name(vm.heap.get(v).kind()));
  }
}

std::uint32_t take_request_id(WorkerApp& wa) { return take_entry(wa).first; }

// Resumes the coroutine once by sending None. A yield hands back the awaitable for the caller to
// park, a raise becomes error text, and a return value is read according to `kind`. The outcome
// starts as Failed, so the error paths set only the text.
StepOutcome step_request(WorkerApp& wa, Value coroutine, StepKind kind) {
  Vm& vm = *wa.vm;
  TempRoots roots(vm.temp_roots);
  roots.push(coroutine);
  GeneratorStep s = vm.resume_generator(coroutine, Value::none(), ResumeMode::Send, Value::none());
  StepOutcome out;
  if (s.kind == GeneratorStep::Yielded) {
    out.kind = StepOutcome::Advanced;
    // The roots are cut back on return, so the awaitable is no longer rooted by this step: the
    // caller has to store it in `parked` before more script code runs.
    out.awaitable = s.value;
    return out;
  }
  if (s.kind == GeneratorStep::Raised) {
    out.error = render(vm, s.value);
    return out;
  }
  roots.push(s.value);
  // A hook's return value is ignored, so `ok` stays true and the hook finishes with an empty
  // result. For the other kinds a value of the wrong shape turns a normal return into Failed.
  bool ok = true;
  if (kind == StepKind::handler) ok = check_answer(wa, s.value, out.result.answer, out.error);
  else if (kind == StepKind::stream_chunk)
    ok = stream_chunk_bytes(vm, s.value, out.result.chunk, out.result.end, out.error);
  if (ok) out.kind = StepOutcome::Finished;
  return out;
}

std::uint32_t park_coroutine(WorkerApp& wa, Value coroutine, Value awaitable, StepKind kind) {
  Vm& vm = *wa.vm;
  TempRoots roots(vm.temp_roots);
  roots.push(coroutine);
  roots.push(awaitable);
  auto [id, entry] = take_entry(wa);
  entry->kind = kind;
  // Kept with the entry so that a later poll or cancel, which may run under another request's
  // context, can enter this one again through IdContext.
  entry->log = current_log_context();
  vm.dict_set(wa.parked, key_of(vm, id), vm.new_pair(coroutine, awaitable));
  return id;
}

// Takes whatever the app's call returned. A coroutine gets its first step at once, so one that
// never waits finishes without using an id; only a yield parks it. A plain value is the answer
// itself, and a hook may return anything.
RunOutcome run_to_answer(WorkerApp& wa, Value returned, StepKind kind) {
  RunOutcome out;
  if (is_coroutine(*wa.vm, returned)) {
    StepOutcome s = step_request(wa, returned, kind);
    if (s.kind == StepOutcome::Failed) {
      out.error = std::move(s.error);
    } else if (s.kind == StepOutcome::Finished) {
      out.kind = RunOutcome::Finished;
      out.result = std::move(s.result);
    } else {
      out.kind = RunOutcome::Pending;
      out.id = park_coroutine(wa, returned, s.awaitable, kind);
    }
    return out;
  }
  if (kind == StepKind::hook || check_answer(wa, returned, out.result.answer, out.error))
    out.kind = RunOutcome::Finished;
  return out;
}

std::uint32_t register_stream(WorkerApp& wa, Value stream) {
  Vm& vm = *wa.vm;
  TempRoots roots(vm.temp_roots);
  roots.push(stream);
  auto [id, entry] = take_entry(wa);
  // This flag makes forget_request keep the entry when a coroutine parked under the same id ends,
  // so the id stays taken while the stream is in `streams`.
  entry->stream = true;
  entry->log = current_log_context();
  vm.dict_set(wa.streams, key_of(vm, id), stream);
  return id;
}

void release_stream(WorkerApp& wa, std::uint32_t id) {
  (void)wa.vm->dict_pop(wa.streams, key_of(*wa.vm, id));
  // From here on take_entry may hand the id out again.
  wa.in_flight.erase(id);
}

void forget_request(WorkerApp& wa, std::uint32_t id) {
  Vm& vm = *wa.vm;
  Value key = key_of(vm, id);
  (void)vm.dict_pop(wa.parked, key);
  auto it = wa.in_flight.find(id);
  if (it == wa.in_flight.end()) return;
  // A stream outlives each coroutine parked under its id, so only the per-coroutine fields are
  // reset; any other entry goes away whole.
  if (!it->second.stream) {
    wa.in_flight.erase(it);
    return;
  }
  it->second.kind = StepKind::handler;
  it->second.log.reset();
}

PollOutcome poll_stream(WorkerApp& wa, std::uint32_t id) {
  Vm& vm = *wa.vm;
  PollOutcome out;
  Value key = key_of(vm, id);
  std::optional<Value> entry = vm.dict_get(wa.parked, key);
  // A bare yield (asyncio.sleep(0)) waits on nothing: the next poll steps on.
  const Value aw = entry ? parked_awaitable(vm, *entry) : Value::none();
  // Three states: true steps on, false is still waiting, and empty means the future could not be
  // judged in place, so its done() must be called. An id with nothing parked also stays true and
  // reaches the "no such request" error below.
  std::optional<bool> ready = true;
  if (!aw.is_none()) ready = future_done_in_place(vm, wa.future_names, aw);
  // Still waiting, and no script code ran to find that out: no context to enter.
  if (ready && !*ready) {
    out.kind = PollOutcome::NotReady;
    return out;
  }
  IdContext scope(wa, id);
  TempRoots roots(vm.temp_roots);
  if (!ready) {
    roots.push(aw);
    VmResult done = future_done(vm, wa.future_names, aw);
    if (!done) {
      out.error = render(vm, done.value);
      forget_request(wa, id);
      return out;
    }
    if (!done.value.as_bool()) {
      out.kind = PollOutcome::NotReady;
      return out;
    }
    entry = vm.dict_get(wa.parked, key);  // done() was script code: read again
  }
  if (!entry) {
    out.error = "no such request in flight";
    return out;
  }
  const Value co = parked_coroutine(vm, *entry);
  auto k = wa.in_flight.find(id);
  StepOutcome s = step_request(wa, co, k == wa.in_flight.end() ? StepKind::handler : k->second.kind);
  if (s.kind == StepOutcome::Advanced) {
    // Replaces the pair under the same key, so the id the caller holds stays valid however many
    // times the coroutine yields.
    vm.dict_set(wa.parked, key, vm.new_pair(co, s.awaitable));
    out.kind = PollOutcome::Stepped;
  } else if (s.kind == StepOutcome::Failed) {
    forget_request(wa, id);
    out.error = std::move(s.error);
  } else {
    forget_request(wa, id);
    out.kind = PollOutcome::Finished;
    out.result = std::move(s.result);
  }
  return out;
}

// Cancels the future, then throws CancelledError into the coroutine so its cleanup code can run.
// Failures in either are ignored, and even a coroutine that yields again is forgotten. The inner
// block restores the log context before the entry is dropped.
void cancel_request(WorkerApp& wa, std::uint32_t id) {
  Vm& vm = *wa.vm;
  {
    IdContext scope(wa, id);
    TempRoots roots(vm.temp_roots);
    // The awaited future is cancelled first, so the host operation behind
    // it (a timer, a listener) is seen as abandoned and let go.
    if (std::optional<Value> entry = vm.dict_get(wa.parked, key_of(vm, id))) {
      Value aw = parked_awaitable(vm, *entry);
      roots.push(aw);
      VmResult c = vm.getattr(aw, vm.intern("cancel"));
      if (c) (void)vm.call(c.value, {}, {});
    }
    // Read again: the cancel was script code.
    if (std::optional<Value> entry = vm.dict_get(wa.parked, key_of(vm, id))) {
      Value co = parked_coroutine(vm, *entry);
      roots.push(co);
      VmResult exc = vm.call(vm.exception_class(ExceptionClass::cancelled_error), {}, {});
      if (exc) {
        roots.push(exc.value);
        (void)vm.resume_generator(co, Value::none(), ResumeMode::Throw, exc.value);
      }
    }
  }
  forget_request(wa, id);
}

bool check_answer(WorkerApp& wa, Value v, AppAnswer& out, std::string& error) {
  Vm& vm = *wa.vm;
  if (!is_seq(vm, v)) {
    error = "App.handle must answer a 3-tuple, got " + value_type_name(vm, v);
    return false;
  }
  const std::vector<Value> items = vm.heap.get(v).items();
  if (items.size() != 3) {
    error = "App.handle must answer (status, headers, body), got " + std::to_string(items.size()) + " items";
    return false;
  }
  std::optional<std::int64_t> status;
  // Floats are refused even when whole: 200 passes, 200.0 does not. The range test also makes the
  // cast to 16 bits lossless.
  if (!items[0].is_double()) status = vm.as_i64(items[0]);
  if (!status || *status < 100 || *status > 599) {
    error = "App.handle: the status is not an HTTP status";
    return false;
  }
  if (!is_seq(vm, items[1])) {
    error = "App.handle: the headers are not a list";
    return false;
  }
  // Cleared only once the outer shape holds. A bad header further down leaves `out` partly filled,
  // so it counts only when true is returned.
  out = AppAnswer{};
  out.status = static_cast<std::uint16_t>(*status);
  for (Value h : vm.heap.get(items[1]).items()) {
    if (!is_seq(vm, h) || vm.heap.get(h).items().size() != 2) {
      error = "App.handle: a header is not a (name, value) pair";
      return false;
    }
    const auto& pair = vm.heap.get(h).items();
    auto name = vm.heap.as_str(pair[0]);
    auto value = vm.heap.as_str(pair[1]);
    if (!name || !value) {
      error = "App.handle: a header name or value is not a string";
      return false;
    }
    out.headers.emplace_back(std::string(*name), std::string(*value));
  }
  Value body = items[2];
  if (vm.heap.is_kind(body, ObjectKind::Bytes)) {
    const auto& b = vm.heap.get(body).bytes();
    out.body.assign(b.begin(), b.end());
  } else if (auto s = vm.heap.as_str(body)) {
    out.body = std::string(*s);
  } else {
    // Whatever is neither bytes nor str is taken as a stream, without a look at what it can do.
    // Registering comes last, so a refused answer leaves no stream entry behind.
    out.streamed = true;
    out.stream = register_stream(wa, body);
  }
  return true;
}

bool stream_chunk_bytes(Vm& vm, Value v, std::string& chunk, bool& end, std::string& error) {
  end = false;
  chunk.clear();
  // Only None ends a stream; empty bytes or an empty str is a chunk of length 0 with `end` false.
  if (v.is_none()) {
    end = true;
    return true;
  }
  if (vm.heap.is_kind(v, ObjectKind::Bytes)) {
    const auto& b = vm.heap.get(v).bytes();
    chunk.assign(b.begin(), b.end());
    return true;
  }
  if (auto s = vm.heap.as_str(v)) {
    chunk = std::string(*s);
    return true;
  }
  error = "a stream chunk must be bytes or str";
  return false;
}

}  // namespace tessaran
