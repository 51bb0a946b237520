// Generators, coroutines and async generators: one heap kind holding a
// suspended frame. Resuming puts the frame back on the frame stack, makes
// its own value block the Vm's stack (parking the stack it found in the
// frame), runs the loop on it, and trades the blocks back when it yields,
// returns or raises. Delegation (yield from, await) and awaiting live here
// too.
//
// Invariant: a generator keeps its frame until it finishes. While it runs,
// the frame stack points to that frame, and the generator is kept alive by
// whoever resumed it (the temporary roots, or its frame's inline_gen), so a
// collection inside the run can free neither; the frame is never dropped
// while on the frame stack, since it holds the parked stack below it.
#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vm/engine.h"
#include "vm/generator.h"
#include "vm/generator_frames.h"
#include "vm/iter_step.h"
#include "vm/recycler.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

GeneratorStep raised(Value exc) { return {GeneratorStep::Raised, exc}; }

// The first argument of an exception (StopIteration's value), else None.
Value first_arg(Vm& vm, Value exc) {
  if (!vm.is_exception(exc)) return Value::none();
  const auto& args = vm.exception_object(exc).args;
  return args.empty() ? Value::none() : args[0];
}

bool is_stop_iteration(Vm& vm, Value exc) {
  return vm.exception_matches(exc, vm.exc_class(ExceptionClass::stop_iteration));
}

// A StopIteration escaping a generator's body would look like its end to
// whoever drives it: it becomes a RuntimeError caused by it.
Value convert_escaping(Vm& vm, const GeneratorObject& g, Value exc) {
  const char* what = g.is_async_generator ? "async generator"
                     : g.is_coroutine     ? "coroutine"
                                          : "generator";
  const char* cls = nullptr;
  if (is_stop_iteration(vm, exc)) cls = "StopIteration";
  else if (g.is_async_generator &&
           vm.exception_matches(exc, vm.exc_class(ExceptionClass::stop_async_iteration)))
    cls = "StopAsyncIteration";
  if (!cls) return exc;
  Value err = vm.new_exception_owned(vm.exc_class(ExceptionClass::runtime_error),
                                     fmt::format("{} raised {}", what, cls));
  ExceptionObject& e = vm.exception_object_mut(err);
  e.cause = exc;
  e.context = exc;
  e.suppress_context = true;
  return err;
}

}  // namespace

namespace {

// The resumed generator stays a root until its run is over; truncating
// by erase keeps the guard inline.
class RunRoot {
 public:
  RunRoot(std::vector<Value>& roots, Value gen) : roots_(roots), mark_(roots.size()) { roots.push_back(gen); }
  RunRoot(const RunRoot&) = delete;
  RunRoot& operator=(const RunRoot&) = delete;
  ~RunRoot() { roots_.erase(roots_.begin() + static_cast<std::ptrdiff_t>(mark_), roots_.end()); }
  void push(Value v) { roots_.push_back(v); }

 private:
  std::vector<Value>& roots_;
  size_t mark_;
};

}  // namespace

namespace {

// What shrink_to_fit leaves of an empty block.
constexpr size_t kShelvedRoom = 64;

void reset_frame(Frame& f) {
  f.cells.clear();
  f.parked.clear();
  // A shelved frame keeps room for a small generator's values and no more.
  if (f.parked.capacity() > kShelvedRoom) [[unlikely]] f.parked.shrink_to_fit();
  f.saved_handled.clear();
  f.code_owner.reset();
  f.reset_fields();
}

// A generator's frame goes back when the generator finishes. Tasks and
// their awaits finish in bursts as large as a gather (thousands at once),
// and the next burst takes the same number again: the shelf holds such a
// burst, each frame with at most kShelvedRoom values of room.
using FrameRecycler = Recycler<Frame, reset_frame, 8192>;

}  // namespace

namespace {

// The usual generator call: positional arguments only, enough of them with
// the defaults, and no *args, **kwargs, keyword-only parameters or cells of
// its own. The locals go straight into the frame's own block (where they
// wait for the first resumption) instead of through the stack.
bool bind_generator_frame(Vm& vm, const FunctionObject& fn, Value function, size_t base, Frame& frame) {
  const CodeObject& code = *fn.code;
  const size_t argc = code.argcount, nargs = vm.stack.size() - base, nlocals = code.varnames.size();
  if ((code.flags & (kCoVarargs | kCoVarkw)) || code.kwonlyargcount || !code.cellvars.empty() ||
      nargs > argc || argc - nargs > fn.defaults.size() || argc > nlocals)
    return false;
  ValueStack& saved = frame.parked;
  saved.reserve(nlocals);
  saved.append(vm.stack.begin() + base, nargs);
  if (nargs < argc) saved.append(fn.defaults.data() + (fn.defaults.size() - (argc - nargs)), argc - nargs);
  saved.grow_undef(nlocals);
  vm.stack.resize(base);
  if (!fn.closure.empty()) frame.cells.assign(fn.closure.begin(), fn.closure.end());
  frame.code = &code;
  frame.locals_base = 0;
  frame.globals = fn.globals;
  frame.function = function;
  frame.exc_depth = vm.handled.size();
  return true;
}

}  // namespace

VmResult Vm::start_generator(Value function, size_t base, std::span<const KwArg> kwargs) {
  Owned<Frame> frame = FrameRecycler::make();
  const FunctionObject& fn = function_object(function);
  if (!kwargs.empty() || !bind_generator_frame(*this, fn, function, base, *frame)) {
    Value exc;
    if (!bind_arguments(function, base, kwargs, *frame, exc)) {
      stack.resize(base);
      return VmResult::err(exc);
    }
    // Bound on the stack; the frame's own block holds them from index 0.
    generator_frames::move_values_out(stack, frame->locals_base, frame->parked);
    frame->locals_base = 0;
    frame->released = 0;
  }
  frame->generator = 1;
  return VmResult::ok(heap.alloc_generator(std::move(frame), fn.name, (fn.code->flags & kCoCoroutine) != 0,
                                           (fn.code->flags & kCoAsyncGenerator) != 0));
}

namespace {

// How code called at once as a comprehension starts (CodeObject's
// comprehension_start): one parameter (the iterator), no cells of its own,
// and either plain or a generator without anything more.
int8_t comprehension_start_of(const CodeObject& code) {
  const uint32_t kind = code.flags & (kCoResumable | kCoVarargs | kCoVarkw);
  if ((kind != 0 && kind != kCoGenerator) || code.argcount != 1 || code.kwonlyargcount != 0 ||
      !code.cellvars.empty() || code.varnames.empty())
    return -1;
  return kind == 0 ? 1 : 2;
}

}  // namespace

// Inlined into both starts: one call per comprehension, not two.
[[gnu::always_inline]] inline int Vm::begin_comprehension(const CodeRef& code, bool held, const Value* cells,
                                                          size_t ncells, size_t iter_at, Value globals,
                                                          Value name) {
  if (code->comprehension_start == 0) [[unlikely]]
    code->comprehension_start = comprehension_start_of(*code);
  if (code->comprehension_start < 0) return 0;
  if (code->comprehension_start == 1) {
    // As a call would push it: the iterator in the one parameter, in the
    // slot the call's result then takes; the cells are the frame's own.
    if (uint64_t{native_depth} + frames.size() >= uint64_t{4} * recursion_limit) return 0;
    // Every plain field is stored here, so the frame needs no reset first.
    Frame& f = frames.push_own();
    if (ncells != 0) f.cells.assign(cells, cells + ncells);
    f.code = code.get();
    if (!held) f.code_owner = code;
    stack.resize(iter_at + 1);
    if (!stack.has_room(iter_at + code->frame_size)) [[unlikely]] reserve_frame(*code, iter_at);
    const size_t nlocals = code->nlocals;
    stack.fill_undef_reserved(iter_at + nlocals);
    f.locals_base = iter_at;
    f.globals = globals;
    f.locals = Value::undef();
    f.function = Value::undef();
    f.exc_depth = handled.size();
    f.released = 0;
    f.pc = 0;
    f.constructor = 0;
    f.generator = 0;
    f.simple = 0;
    f.inline_gen = Value::undef();
    maybe_collect();
    return 2;
  }
  const size_t nlocals = code->varnames.size();
  Owned<Frame> frame = FrameRecycler::make();
  if (ncells != 0) frame->cells.assign(cells, cells + ncells);
  // The frame as a call would bind it, all held in its own block until the
  // first resumption.
  frame->parked.push_back(stack[iter_at]);
  frame->parked.grow_undef(nlocals);
  frame->code = code.get();
  frame->code_owner = code;
  frame->locals_base = 0;
  frame->globals = globals;
  frame->exc_depth = handled.size();
  frame->generator = 1;
  // The operands stay on the stack (rooted) until the generator holds them.
  const Value gen = heap.alloc_generator(std::move(frame), name, false, false);
  stack.resize(iter_at);
  stack.push_back(gen);
  return 1;
}

int Vm::start_comprehension(uint32_t flags, Value globals, const Instruction* at) {
  // Only a closure may come with the code: no defaults or annotations.
  if (flags & ~uint32_t{4}) return 0;
  const size_t top = stack.size();
  const Value codev = stack[top - 2], name = stack[top - 1];
  if (!heap.is_kind(codev, ObjectKind::Code)) return 0;
  const size_t iter_at = top - ((flags & 4) ? 4 : 3);
  const Value* cells = nullptr;
  size_t ncells = 0;
  if (flags & 4) {
    const Value closure = stack[top - 3];
    if (!is_tuple(closure)) return 0;
    const SeqItems items = heap.get(closure).items();
    cells = items.begin();
    ncells = items.size();
  }
  // The code loaded by the LoadConst before the name's is a constant of the
  // running code, which its frame below keeps alive.
  const CodeObject& caller = *frames.back().code;
  const bool held = at - caller.instructions.data() >= 3 && at[-3].op == Opcode::LoadConst &&
                    at[-3].arg < caller.constants.size() && caller.constants[at[-3].arg] == codev;
  return begin_comprehension(heap.get(codev).code(), held, cells, ncells, iter_at, globals, name);
}

int Vm::start_comprehension_loose(uint32_t ncells, Value globals, Value codev, Value name) {
  if (!heap.is_kind(codev, ObjectKind::Code)) return 0;
  const size_t iter_at = stack.size() - ncells - 1;
  return begin_comprehension(heap.get(codev).code(), true, stack.begin() + iter_at + 1, ncells, iter_at,
                             globals, name);
}

// The top frame keeps its stack values and handled exceptions and stays on
// the frame stack, where resume_generator takes it back into its generator.
// A frame that is not a generator's (a yield in module or class code) is
// dropped: nothing can resume it.
void Vm::suspend_top_frame() {
  Frame& f = frames.back();
  if (!f.generator) {
    stack.resize(f.locals_base);
    if (handled.size() > f.exc_depth) handled.resize(f.exc_depth);
    frames.pop_back();
    return;
  }
  generator_frames::save_generator_frame(*this, f);
}

namespace {

// Throws exc into the subiterator a suspended `yield from` / `await` is
// delegating to. Yielded: the subiterator yielded again; Returned: it
// finished with that value; Raised: the exception to raise in the
// delegating frame (exc itself when the subiterator cannot take throws).
GeneratorStep throw_to_subiterator(Vm& vm, Value sub, Value exc) {
  TempRoots roots(vm.temp_roots);
  roots.push(sub);
  roots.push(exc);
  if (vm.exception_matches(exc, vm.exc_class(ExceptionClass::generator_exit))) {
    // Closing a delegating generator closes its subiterator first.
    VmResult r = VmResult::ok(Value::none());
    if (vm.heap.is_kind(sub, ObjectKind::Generator)) {
      r = close_generator(vm, sub);
    } else {
      Value m = vm.lookup_special(sub, vm.names.close);
      if (!m.is_undef()) {
        const Value args[1] = {sub};
        r = vm.call(m, args, {});
      }
    }
    return raised(r.is_err() ? r.value : exc);
  }
  if (vm.heap.is_kind(sub, ObjectKind::Generator))
    return vm.resume_generator(sub, Value::none(), ResumeMode::Throw, exc);
  Value m = vm.lookup_special(sub, vm.names.throw_);
  if (m.is_undef()) return raised(exc);
  const Value args[2] = {sub, exc};
  VmResult r = vm.call(m, args, {});
  if (!r.is_err()) return {GeneratorStep::Yielded, r.value};
  if (is_stop_iteration(vm, r.value)) return {GeneratorStep::Returned, first_arg(vm, r.value)};
  return raised(r.value);
}

}  // namespace

namespace {

// The list or tuple cursor a suspended plain generator waits on at a yield
// from, else null.
IteratorObject* seq_delegate(Heap& heap, const GeneratorObject& g) {
  if (g.running || g.finished || g.is_coroutine || g.is_async_generator || !g.frame) return nullptr;
  const Frame& f = *g.frame;
  const std::vector<Instruction>& insns = f.code->instructions;
  if (f.pc == 0 || f.pc >= insns.size() || insns[f.pc].op != Opcode::YieldFrom) return nullptr;
  // While suspended at its YieldFrom the frame's own block ends with the
  // subiterator.
  if (f.parked.size() <= f.code->varnames.size()) return nullptr;
  const Value sub = f.parked.data()[f.parked.size() - 1];
  if (!heap.is_kind(sub, ObjectKind::Iterator)) return nullptr;
  IteratorObject& it = heap.get_mut(sub).iter();
  return is_seq_cursor(it) ? &it : nullptr;
}

}  // namespace

// `yield from` a list or tuple hands out its items one per resumption; a
// resumption that would only run YieldFrom to step the cursor and suspend
// again takes the item here instead. Stepping the cursor runs no script
// code, so neither the frame nor anyone else can tell the difference.
const Value* Vm::delegated_seq_item(GeneratorObject& g) {
  IteratorObject* it = seq_delegate(heap, g);
  if (!it) return nullptr;
  const Value* v = seq_next(heap, *it);
  // The cursor's end is for the frame's YieldFrom to take: a for loop
  // resumes it in place again.
  if (!v || static_cast<uint64_t>(it->pos) >= std::as_const(heap).slot(it->obj.as_ref()).items().size())
    g.seq_wait = 0;
  return v;
}

GeneratorStep Vm::resume_generator(Value gen, Value sent, ResumeMode mode, Value thrown) {
  if (!heap.is_kind(gen, ObjectKind::Generator))
    return raised(new_exception(exc_class(ExceptionClass::type_error), "not a generator"));
  GeneratorObject& g = heap.get_mut(gen).generator();
  if (g.running)
    return raised(new_exception(exc_class(ExceptionClass::value_error), "generator already executing"));
  if (g.finished) {
    if (mode == ResumeMode::Throw) return raised(thrown);
    return {GeneratorStep::Returned, Value::none()};
  }
  if (!g.frame) fatal("generator without a frame");
  const bool started = g.frame->pc != 0;
  if (!started && mode == ResumeMode::Send && !sent.is_none())
    return raised(new_exception(exc_class(ExceptionClass::type_error),
                                "can't send non-None value to a just-started generator"));
  // A throw into a generator that never ran raises at its start, before
  // any of its code (a try around the first statement does not see it),
  // and finishes it: a task cancelled before its first step runs nothing.
  if (!started && mode == ResumeMode::Throw) {
    g.finished = 1;
    g.frame.reset();
    return raised(convert_escaping(*this, heap.get_mut(gen).generator(), thrown));
  }
  if (mode == ResumeMode::Send && sent.is_none() && started) {
    if (const Value* v = delegated_seq_item(g)) return {GeneratorStep::Yielded, *v};
  }
  // Every resumption nests the loop natively: a chain of delegating
  // generators is bounded like any other native recursion.
  if (at_native_limit())
    return raised(recursion_error());

  // The sent value goes onto the stack below; a never-started generator
  // only takes None.
  RunRoot roots(temp_roots, gen);
  if (mode == ResumeMode::Throw) roots.push(thrown);
  g.running = 1;
  g.seq_wait = 0;

  // The frame itself stays in the generator; its saved vectors keep their
  // capacity across suspensions.
  Frame& f = *g.frame;
  generator_frames::restore_generator_frame(*this, f, mode == ResumeMode::Send && started, sent);
  const size_t base = frames.size();

  enter_native();
  EvalOutcome out{EvalStatus::Raised, Value::none()};
  bool run = true;
  if (mode == ResumeMode::Throw) {
    Value exc = thrown;
    if (started && f.pc < f.code->instructions.size() && f.code->instructions[f.pc].op == Opcode::YieldFrom) {
      // The frame waits at its YieldFrom with the subiterator on top.
      GeneratorStep d = throw_to_subiterator(*this, stack.back(), thrown);
      if (d.kind == GeneratorStep::Yielded) {
        last_suspension = 0;
        suspend_top_frame();
        out = EvalOutcome{EvalStatus::Yielded, d.value};
        run = false;
      } else if (d.kind == GeneratorStep::Returned) {
        stack.back() = d.value;
        frames.back().pc += 1;
        exc = Value::undef();
      } else {
        exc = d.value;
      }
    }
    if (run && !exc.is_undef()) {
      if (!unwind(exc, base)) {
        out = EvalOutcome{EvalStatus::Raised, exc};
        run = false;
      }
    }
  }
  if (run) {
    reserve_entry_frame();
    out = eval(base);
  }
  leave_native();

  GeneratorObject& h = heap.get_mut(gen).generator();
  h.running = 0;
  switch (out.status) {
    case EvalStatus::Yielded:
      // The suspended frame is on top of the frame stack. A close() from
      // inside its own run ended the generator meanwhile: it is dropped.
      frames.pop_back();
      if (h.finished) h.frame.reset();
      else h.yielded_directly = last_suspension;
      return {GeneratorStep::Yielded, out.value};
    case EvalStatus::Returned:
      h.finished = 1;
      h.frame.reset();
      return {GeneratorStep::Returned, out.value};
    case EvalStatus::Raised:
      h.finished = 1;
      h.frame.reset();
      return raised(convert_escaping(*this, h, out.value));
  }
  return raised(out.value);
}

// The resumption every for loop and sum over a generator makes: None sent,
// no throw. Anything unusual (running, finished, at the depth bound) takes
// resume_generator, which raises or reports as it should.
IterStep Vm::generator_next(Value gen, Value& item) { return generator_next_into(gen, item, nullptr, nullptr); }

// With a sink, the frame's own yields hand their items to `take` and run on
// (the yield gives None, as next() sends); only a refused item, or one a
// yield from passes up, suspends the frame. The sink of an outer consumer
// is put back after the run: each sink names its own frame.
IterStep Vm::generator_next_into(Value gen, Value& item, YieldTake take, void* ctx) {
  GeneratorObject& g = heap.get_mut(gen).generator();
  if (g.running || g.finished || !g.frame || at_native_limit()) [[unlikely]] {
    GeneratorStep s = resume_generator(gen, kNone, ResumeMode::Send, kUndef);
    item = s.value;
    if (s.kind == GeneratorStep::Yielded) return IterStep::Item;
    return s.kind == GeneratorStep::Returned ? IterStep::Done : IterStep::Raised;
  }
  Frame& f = *g.frame;
  const bool started = f.pc != 0;
  if (started && f.code->instructions[f.pc].op == Opcode::YieldFrom) [[unlikely]] {
    if (const Value* v = delegated_seq_item(g)) {
      item = *v;
      return IterStep::Item;
    }
  }
  RunRoot roots(temp_roots, gen);
  g.running = 1;
  g.seq_wait = 0;
  generator_frames::restore_generator_frame(*this, f, started, kNone);
  const size_t base = frames.size();
  const YieldSink outer = yield_sink;
  if (take && !g.is_coroutine && !g.is_async_generator) yield_sink = {&f, take, ctx};
  enter_native();
  reserve_entry_frame();
  EvalOutcome out = eval(base);
  leave_native();
  yield_sink = outer;
  GeneratorObject& h = heap.get_mut(gen).generator();
  h.running = 0;
  if (out.status == EvalStatus::Yielded) [[likely]] {
    frames.pop_back();
    if (h.finished) h.frame.reset();
    else h.yielded_directly = last_suspension;
    item = out.value;
    return IterStep::Item;
  }
  h.finished = 1;
  h.frame.reset();
  if (out.status == EvalStatus::Returned) {
    item = out.value;
    return IterStep::Done;
  }
  item = convert_escaping(*this, h, out.value);
  return IterStep::Raised;
}

void Vm::finish_inline_generator(Value gen, Value* exc) {
  GeneratorObject& h = heap.get_mut(gen).generator();
  h.running = 0;
  h.finished = 1;
  h.frame.reset();  // already off the frame stack
  if (exc) *exc = convert_escaping(*this, h, *exc);
}

GeneratorStep Vm::send_to_subiterator(Value sub, Value sent) {
  if (sent.is_none() && heap.is_kind(sub, ObjectKind::Iterator) && is_seq_cursor(heap.get(sub).iter())) {
    if (const Value* v = seq_next(heap, heap.get_mut(sub).iter())) {
      // A plain generator run in place by a for loop leaves the next items
      // to the loop's slow path (delegated_seq_item) from now on.
      if (const Value gen = frames.back().inline_gen; !gen.is_undef()) heap.get_mut(gen).generator().seq_wait = 1;
      return {GeneratorStep::Yielded, *v};
    }
    delegate_result = Value::none();
    return {GeneratorStep::Returned, Value::none()};
  }
  if (heap.is_kind(sub, ObjectKind::Generator)) {
    GeneratorStep s = resume_generator(sub, sent, ResumeMode::Send, Value::undef());
    if (s.kind == GeneratorStep::Returned) delegate_result = s.value;
    return s;
  }
  if (!sent.is_none()) {
    Value m = lookup_special(sub, names.send);
    if (!m.is_undef()) {
      const Value args[2] = {sub, sent};
      VmResult r = call(m, args, {});
      if (!r.is_err()) return {GeneratorStep::Yielded, r.value};
      if (is_stop_iteration(*this, r.value)) {
        delegate_result = first_arg(*this, r.value);
        return {GeneratorStep::Returned, delegate_result};
      }
      return raised(r.value);
    }
  }
  Value item;
  switch (iter_next(sub, item)) {
    case IterStep::Item: return {GeneratorStep::Yielded, item};
    case IterStep::Done:
      delegate_result = Value::none();
      return {GeneratorStep::Returned, Value::none()};
    default: break;
  }
  if (is_stop_iteration(*this, item)) {
    delegate_result = first_arg(*this, item);
    return {GeneratorStep::Returned, delegate_result};
  }
  return raised(item);
}

VmResult Vm::get_awaitable(Value v) {
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    switch (o.kind()) {
      case ObjectKind::JsObject: {
        TempRoots roots(temp_roots);
        roots.push(v);
        VmResult mod = import_module("jsffi");
        if (mod.is_err()) return mod;
        roots.push(mod.value);
        VmResult fn = getattr(mod.value, intern("_await"));
        if (fn.is_err()) return fn;
        roots.push(fn.value);
        const Value args[1] = {v};
        return call(fn.value, args, {});
      }
      case ObjectKind::Generator:
        if (o.generator().is_coroutine) return VmResult::ok(v);
        break;
      case ObjectKind::Instance: {
        Value m = lookup_special(v, names.await);
        if (m.is_undef()) break;
        // The usual __await__, a generator function (a future's): its
        // generator is made straight from the one argument.
        if (heap.is_kind(m, ObjectKind::Function) && (function_code(m).flags & kCoGenerator)) {
          const size_t mark = stack.size();
          stack.push_back(v);
          return start_generator(m, mark, {});
        }
        const Value args[1] = {v};
        return call(m, args, {});
      }
      default: break;
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("object {} can't be used in 'await' expression", type_name(v))));
}

namespace {

// Whether a GeneratorExit thrown into the suspended frame f could run any of
// its code: a handler row covers the instruction it waits at (the index
// unwinding looks up), or it waits at a YieldFrom, which hands the throw to
// its subiterator.
bool can_run_on_close(const Frame& f) {
  const CodeObject& code = *f.code;
  if (f.pc < code.instructions.size() && code.instructions[f.pc].op == Opcode::YieldFrom) return true;
  return handler_for(code, f.pc == 0 ? 0 : f.pc - 1) != nullptr;
}

}  // namespace

VmResult close_generator(Vm& vm, Value gen) {
  if (!vm.heap.is_kind(gen, ObjectKind::Generator))
    return VmResult::err(vm.new_exception(vm.exc_class(ExceptionClass::type_error),
                                          "close on a non-generator"));
  GeneratorObject& g = vm.heap.get_mut(gen).generator();
  if (g.finished || g.running || !g.frame || g.frame->pc == 0) {
    g.finished = 1;
    // Ended from inside its own run: a consumer's sink takes no more of its
    // items, so the next yield suspends and drops it as any yield would.
    if (g.running && vm.yield_sink.frame == g.frame.get()) vm.yield_sink.frame = nullptr;
    // A running generator's frame is in use; its run drops it.
    if (!g.running) g.frame.reset();
    return VmResult::ok(Value::none());
  }
  // A frame that waits outside every handler and delegates to no
  // subiterator would only be unwound by the GeneratorExit: no script code
  // runs and the exception never escapes close, so the generator just ends
  // as the throw would have left it. (At the native depth bound the throw
  // itself fails; that case takes the full path.)
  if (!can_run_on_close(*g.frame) && !vm.at_native_limit()) {
    g.finished = 1;
    g.frame.reset();
    return VmResult::ok(Value::none());
  }
  TempRoots roots(vm.temp_roots);
  roots.push(gen);
  Value exit = vm.new_exception_args(vm.exc_class(ExceptionClass::generator_exit), {});
  roots.push(exit);
  GeneratorStep s = vm.resume_generator(gen, Value::none(), ResumeMode::Throw, exit);
  switch (s.kind) {
    case GeneratorStep::Returned: return VmResult::ok(Value::none());
    case GeneratorStep::Yielded:
      return VmResult::err(vm.new_exception(vm.exc_class(ExceptionClass::runtime_error),
                                            "generator ignored GeneratorExit"));
    case GeneratorStep::Raised: break;
  }
  if (vm.exception_matches(s.value, vm.exc_class(ExceptionClass::generator_exit)) ||
      is_stop_iteration(vm, s.value))
    return VmResult::ok(Value::none());
  return VmResult::err(s.value);
}

}  // namespace tessaran
