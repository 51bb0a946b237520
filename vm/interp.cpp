// The interpreter loop. One run of Vm::eval executes frames from `base` up:
// Python-to-Python calls push a frame and continue here, returns pop back to
// the caller. The running frame's code, locals_base and next instruction
// live in locals of the loop and are re-read only when the frame-stack
// height changes.
//
// Discipline: an instruction that may run script code, collect or raise
// first stores pc into its frame (SAVE_PC), so tracebacks, unwinding and
// nested runs see the index after the instruction being executed. The loop
// never holds a Frame pointer across such a call: nested runs may grow the
// frame stack and move it.
//
// The value stack's top lives in the loop's `stack` (a LoopStack, which
// hides the Vm's member): any call that may read or change the Vm's stack
// (script code, the collector, helpers taking operands from it, frame
// pushes and pops, unwinding) runs between HAND_OUT() and TAKE_BACK().
// The frame-change labels are entered with the top handed out.
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "vm/attr.h"
#include "vm/attr_cache.h"
#include "vm/engine.h"
#include "vm/generator_frames.h"
#include "vm/iter_step.h"
#include "vm/method_site.h"
#include "vm/ops.h"
#include "vm/plain_eq.h"
#include "vm/string_format.h"
#include "vm/subscr.h"
#include "vm/vm.h"

#ifndef TESSARAN_COMPUTED_GOTO
// g++ only: clang refuses indirect gotos out of scopes with destructors.
#if defined(__GNUC__) && !defined(__clang__)
#define TESSARAN_COMPUTED_GOTO 1
#else
#define TESSARAN_COMPUTED_GOTO 0
#endif
#endif

namespace tessaran {

namespace {

std::string text_or_q(Vm& vm, Value v) {
  auto t = vm.heap.as_str(v);
  return t ? std::string(*t) : std::string("?");
}

// One integer operation in 64 bits (+ - * // % << >> & | ^ with Python's
// floor rounding); false where binary_op must decide: overflow, a zero
// divisor, a negative shift count, another operator.
[[gnu::always_inline]] inline bool int_op(uint32_t op, int64_t a, int64_t b, int64_t& z) {
  switch (op) {
    case 0: return !__builtin_add_overflow(a, b, &z);
    case 1: return !__builtin_sub_overflow(a, b, &z);
    case 2: return !__builtin_mul_overflow(a, b, &z);
    case 4:
      if (b == 0 || (a == INT64_MIN && b == -1)) return false;
      z = a / b;
      if ((a % b != 0) && ((a < 0) != (b < 0))) --z;
      return true;
    case 5:
      if (b == 0) return false;
      z = b == -1 ? 0 : a % b;
      if (z != 0 && ((z < 0) != (b < 0))) z += b;
      return true;
    case 7:  // a negative count raises in binary_op; a result past 64 bits widens there
      if (b < 0) return false;
      if (a == 0) {
        z = 0;
        return true;
      }
      return b < 63 && !__builtin_mul_overflow(a, int64_t{1} << b, &z);
    case 8:  // the arithmetic shift is Python's floor
      if (b < 0) return false;
      z = b >= 64 ? (a < 0 ? -1 : 0) : a >> b;
      return true;
    case 9: z = a & b; return true;
    case 10: z = a | b; return true;
    case 11: z = a ^ b; return true;
    default: return false;
  }
}

// The loop's own arithmetic: small ints whose result stays small, and floats
// or a float and a small int (+ - * /). False leaves the operation to
// binary_op, which raises for zero divisors and widens what does not fit.
[[gnu::always_inline]] inline bool both_small_ints(Value l, Value r) {
  // One mask for both: each word's tag bits, xored with the small-int tag, are zero.
  return (((l.bits() ^ Value::kIntBase) | (r.bits() ^ Value::kIntBase)) & Value::kTagMask) == 0;
}

[[gnu::always_inline]] inline bool fast_arith(uint32_t op, Value l, Value r, Value& out) {
  if (l.is_small_int() && r.is_small_int()) {
    // + - * (most of the loop's arithmetic) ahead of the other operators'
    // table, in 32 bits: the overflow test is the small-int range test.
    const int32_t a = l.as_small_int(), b = r.as_small_int();
    int32_t z32;
    if (op == 0) {
      if (__builtin_add_overflow(a, b, &z32)) return false;
      out = Value::small_int(z32);
      return true;
    }
    if (op == 1) {
      if (__builtin_sub_overflow(a, b, &z32)) return false;
      out = Value::small_int(z32);
      return true;
    }
    if (op == 2) {
      if (__builtin_mul_overflow(a, b, &z32)) return false;
      out = Value::small_int(z32);
      return true;
    }
    if (op == 3) {
      // Both exact as doubles, so the one IEEE division is the correctly
      // rounded quotient; a zero divisor raises in binary_op.
      if (b == 0) return false;
      out = Value::number(double(a) / double(b));
      return true;
    }
    int64_t z;
    if (!int_op(op, a, b, z) || !Value::fits_small(z)) return false;
    out = Value::small_int(int32_t(z));
    return true;
  }
  // Floats, also against a small int (exact as a double).
  if ((l.is_double() || l.is_small_int()) && (r.is_double() || r.is_small_int()) && op <= 3) {
    double x = l.is_double() ? l.as_double() : double(l.as_small_int());
    double y = r.is_double() ? r.as_double() : double(r.as_small_int());
    double z;
    switch (op) {
      case 0: z = x + y; break;
      case 1: z = x - y; break;
      case 2: z = x * y; break;
      default:
        if (y == 0.0) return false;
        z = x / y;
        break;
    }
    out = Value::number(z);
    return true;
  }
  return false;
}

template <typename T>
[[gnu::always_inline]] inline bool compare_as(uint32_t op, T a, T b) {
  switch (op) {
    case 0: return a < b;
    case 1: return a <= b;
    case 2: return a == b;
    case 3: return a != b;
    case 4: return a > b;
    default: return a >= b;
  }
}

}  // namespace

VmResult Vm::run_code(CodeRef code, Value globals, Value locals) {
  Frame f;
  f.locals_base = stack.size();
  stack.resize(stack.size() + code->varnames.size(), Value::undef());
  f.cells.reserve(code->cellvars.size());
  for (size_t i = 0; i < code->cellvars.size(); ++i) f.cells.push_back(new_cell(Value::undef()));
  f.code = code.get();
  f.code_owner = std::move(code);
  f.globals = globals;
  f.locals = locals;
  f.exc_depth = handled.size();
  return run_frame(std::move(f));
}

VmResult Vm::run_main(CodeRef code, std::string_view file) {
  Value module = new_module("__main__");
  Value globals = module_dict(module);
  TempRoots roots(temp_roots);
  roots.push(module);
  dict_set_text(globals, "__file__", new_str(file));
  if ((code->flags & kCoDocstring) && !code->constants.empty())
    dict_set_text(globals, "__doc__", code->constants[0]);
  dict_set_text(sys_modules, "__main__", module);
  return run_code(std::move(code), globals, globals);
}

VmResult Vm::run_frame(Frame&& frame) {
  if (at_native_limit()) {
    if (stack.size() > frame.locals_base) stack.resize(frame.locals_base);
    return VmResult::err(recursion_error());
  }
  enter_native();
  frames.push_back(std::move(frame));
  reserve_entry_frame();
  EvalOutcome out = eval(frames.size());
  leave_native();
  return run_result(out);
}

VmResult Vm::run_result(const EvalOutcome& out) {
  switch (out.status) {
    case EvalStatus::Returned: return VmResult::ok(out.value);
    case EvalStatus::Raised: return VmResult::err(out.value);
    case EvalStatus::Yielded: break;
  }
  return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error),
                                     "yield outside a generator frame"));
}

void Vm::profile_tick(const CodeObject& code) {
  // A stop inside this frame's run leaves its dispatch profiled until the
  // next frame change.
  if (!profiler) return;
  Profiler& p = *profiler;
  if (++p.tick % 64 != 0) return;
  double now = host->now_ms();
  double elapsed = now - p.last_sample;
  p.last_sample = now;
  ++p.samples;
  profile_add(p, &code, elapsed, true);
  std::vector<const CodeObject*> seen;
  for (const auto& f : frames) {
    const CodeObject* c = f.code;
    bool dup = false;
    for (auto* s : seen) dup |= s == c;
    if (dup) continue;
    seen.push_back(c);
    profile_add(p, c, elapsed, false);
  }
}

namespace {

// An int of 64 bits, small or boxed.
bool int64_of(const Heap& heap, Value v, int64_t& i) {
  if (v.is_small_int()) {
    i = v.as_small_int();
    return true;
  }
  if (!heap.is_kind(v, ObjectKind::Int)) return false;
  i = heap.get(v).big_int();
  return true;
}

}  // namespace

bool Vm::int64_arith(uint32_t op, Value l, Value r, Value& out) {
  int64_t a, b, z;
  if (!int64_of(heap, l, a) || !int64_of(heap, r, b) || !int_op(op, a, b, z)) return false;
  out = int_result(z);
  return true;
}

// int64_arith for the BinaryOp before ip, whose operands are at `operands`:
// when its result is past 32 bits and an int constant or local and another
// BinaryOp follow, their operation goes on in 64 bits too, so a chain such
// as (x * a + b) % m boxes no intermediate. Each step is the one the
// instructions would take (ints run no script code); the first that cannot
// be taken here (an unbound local, overflow, a zero divisor, another kind) is
// left to them. `next` is where to go on (null: not ints, or the first step
// fails); both come back in registers.
struct IntChain {
  const Instruction* next;
  Value value;
};
[[gnu::noinline]] static IntChain int64_arith_chain(Vm& vm, const Value* constants, const Value* locals,
                                                    const Value* operands, const Instruction* ip) {
  int64_t a, b, z;
  if (!int64_of(vm.heap, operands[0], a) || !int64_of(vm.heap, operands[1], b) || !int_op(ip[-1].arg, a, b, z))
    return {nullptr, kUndef};
  if (!Value::fits_small(z)) {
    for (;;) {
      // An operand's load is never a code's last instruction, so the one
      // after it is read only then.
      Value k;
      if (ip[0].op == Opcode::LoadConst) k = constants[ip[0].arg];
      else if (ip[0].op == Opcode::LoadFast) k = locals[ip[0].arg];
      else break;
      if (ip[1].op != Opcode::BinaryOp) break;
      int64_t c, next;
      if (!int64_of(vm.heap, k, c) || !int_op(ip[1].arg, z, c, next)) break;
      z = next;
      ip += 2;
    }
  }
  return {ip, vm.int_result(z)};
}

// Slow path of LoadGlobal: look the name up, then fill the cache entry.
bool Vm::load_global_slow(const CodeObject& code, uint32_t index, Value globals, Value name,
                          Value& out) {
  Value v = dict_value(globals, name);
  if (v.is_undef()) v = dict_value(builtins, name);
  if (v.is_undef()) return false;
  if (builtins.is_undef()) [[unlikely]] {  // before the builtins exist: no entry
    out = v;
    return true;
  }
  if (code.global_cache.empty()) code.global_cache.resize(code.instructions.size());
  GlobalCacheEntry& e = code.global_cache[index];
  auto stamp = [&](Value d) {
    return heap.is_kind(d, ObjectKind::Dict) ? heap.get(d).dict().version_address() : &kNoDictVersion;
  };
  e.globals_stamp = stamp(globals);
  e.builtins_stamp = stamp(builtins);
  e.globals_version = *e.globals_stamp;
  e.builtins_version = *e.builtins_stamp;
  e.globals = globals;
  e.epoch = dict_cache_epoch;
  e.value = v;
  out = v;
  return true;
}

// Fast paths of the subscript and unpacking instructions. Plain functions
// (inlined by the optimiser) so that their locals stay out of eval's frame
// in unoptimised builds, where that frame bounds the native recursion depth.

// container[key] = v for a list at a small int index in range, or a dict
// as fast_dict_store.
[[nodiscard]] static inline bool fast_store_subscr(Heap& heap, Value c, Value k, Value v) {
  if (!c.is_ref()) return false;
  HeapObject& o = heap.get_mut(c);
  if (o.kind() == ObjectKind::Dict) return fast_dict_store(heap, o, k, v);
  if (!k.is_small_int() || o.kind() != ObjectKind::List) return false;
  std::vector<Value>& items = o.list_items();
  int64_t i = k.as_small_int();
  if (i < 0) i += int64_t(items.size());
  if (i < 0 || uint64_t(i) >= items.size()) return false;
  items[size_t(i)] = v;
  return true;
}

// Unpacking of a list or tuple of exactly n items: they go straight onto the
// stack in its place, last first, with no copy of the item array.
[[nodiscard]] static inline bool fast_unpack(const Heap& heap, LoopStack& stack, uint32_t n) {
  Value seq = stack.back();
  if (!seq.is_ref()) return false;
  const HeapObject& o = heap.get(seq);
  if ((o.kind() != ObjectKind::Tuple && o.kind() != ObjectKind::List) || o.items().size() != n) return false;
  const Value* items = o.items().data();
  stack.pop_back();
  for (uint32_t i = n; i-- > 0;) stack.push_reserved(items[i]);
  return true;
}

void Vm::reserve_frame(const CodeObject& code, size_t locals_base) {
  if (code.frame_size == CodeObject::kFrameSizeUnknown) {
    code.nlocals = static_cast<uint32_t>(code.varnames.size());
    code.frame_size = compute_frame_size(code);
  }
  stack.reserve(locals_base + code.frame_size);
}

EvalOutcome Vm::eval_loop(size_t base) {
  if (frames.empty()) fatal("eval with no frame");
  // The entry frame's return leaves the run: never by the simple return,
  // which goes straight back to a caller in this run.
  frames[base - 1].simple = 0;
  const CodeObject* code;
  const Instruction* insns;
  size_t lb;      // locals_base of the running frame
  // Its local slot 0 and its constants, as pointers: the loads of the
  // commonest instructions take one step. fp moves with the stack's block,
  // so it is found again whenever the loop takes the top back.
  Value* fp;
  const Value* consts;
  size_t height;  // frame-stack height the ones above were read at
  const Instruction* ip;  // the next instruction of the running frame
  Value exc;
  Value result;
  Value frame_globals;  // the running frame's, fixed for its life
  LoopStack stack(this->stack);

// The running instruction's argument, read where an instruction needs it
// rather than at every dispatch.
#define ARG (ip[-1].arg)
#define FRAME() (frames[height - 1])
#define PC() static_cast<uint32_t>(ip - insns)
#define SAVE_PC() (FRAME().pc = PC())
// Every frame's room (code->frame_size) is reserved when the loop enters it,
// and the stack's capacity never shrinks, so pushes need no test.
#define PUSH(v) stack.push_reserved(v)
#define HAND_OUT() stack.hand_out()
#define TAKE_BACK()          \
  do {                       \
    stack.take_back();       \
    fp = stack.begin() + lb; \
  } while (0)
  // A call that may look at the Vm's stack: its value, the top handed over.
#define WITH_STACK(expr)       \
  ({                           \
    HAND_OUT();                \
    auto w_ = (expr);          \
    TAKE_BACK();               \
    w_;                        \
  })
#define WITH_STACK_DO(stmt) \
  do {                      \
    HAND_OUT();             \
    stmt;                   \
    TAKE_BACK();            \
  } while (0)
#define TOP() (stack.top())
#define PEEK(n) (stack.peek(n))
#define THROW(e)    \
  do {              \
    exc = (e);      \
    goto raise_exc; \
  } while (0)
  // Evaluates a VmResult-returning call with pc saved; raises its error.
#define PROTECT_INTO(dst, expr)          \
  do {                                   \
    SAVE_PC();                           \
    VmResult r_ = WITH_STACK(expr);      \
    if (r_.is_err()) THROW(r_.value);    \
    dst = r_.value;                      \
  } while (0)
  // A bool result on top of the stack. When a PopJumpIfFalse/True comes
  // next it is taken here: no bool is stored and one dispatch is saved.
#define BOOL_RESULT(t)                                          \
  do {                                                          \
    const bool t_ = (t);                                        \
    const Instruction next_ = *ip;                              \
    if (next_.op == Opcode::PopJumpIfFalse) {                   \
      stack.pop_back();                                         \
      ip = t_ ? ip + 1 : insns + next_.arg;                     \
      DISPATCH();                                               \
    }                                                           \
    if (next_.op == Opcode::PopJumpIfTrue) {                    \
      stack.pop_back();                                         \
      ip = t_ ? insns + next_.arg : ip + 1;                     \
      DISPATCH();                                               \
    }                                                           \
    TOP() = Value::boolean(t_);                                 \
    NEXT();                                                     \
  } while (0)
  // Into the simple frame of fn just pushed with its locals at `at`: the
  // loop's locals come from what the call has at hand, not from the frame.
#define ENTER_SIMPLE(fn, at)                  \
  do {                                        \
    ++height;                                 \
    code = (fn).code.get();                   \
    insns = code->instructions.data();        \
    consts = code->constants.data();          \
    lb = (at);                                \
    ip = insns;                               \
    frame_globals = (fn).globals;             \
    TAKE_BACK();                              \
    goto entered;                             \
  } while (0)
// After a comprehension started in place: its generator was pushed (1) and
// the code goes on here, or its frame was pushed and runs next.
#define ENTERED_COMPREHENSION(started) \
  do {                                 \
    if ((started) == 1) {              \
      TAKE_BACK();                     \
      NEXT();                          \
    }                                  \
    SAVE_PC();                         \
    goto reload;                       \
  } while (0)
#define CONTINUE_AT(target)          \
  do {                               \
    ip = insns + (target);           \
    if (frames.size() != height) {   \
      HAND_OUT();                    \
      goto reload;                   \
    }                                \
    DISPATCH();                      \
  } while (0)

#if TESSARAN_COMPUTED_GOTO
  static const void* const kLabels[kOpcodeCount] = {
#define TESSARAN_OP_LABEL(num, name, ...) &&op_##name,
      TESSARAN_OPCODES(TESSARAN_OP_LABEL)
#undef TESSARAN_OP_LABEL
  };
  // While profiling every opcode first passes through the tick below, so
  // the plain dispatch carries no test.
  static const void* const kProfiled[kOpcodeCount] = {
#define TESSARAN_OP_PROFILED(num, name, ...) &&profile_tick_then_run,
      TESSARAN_OPCODES(TESSARAN_OP_PROFILED)
#undef TESSARAN_OP_PROFILED
  };
  // Taken from dispatch_table again at every frame change, so a profiler
  // started or stopped by a native call takes effect from the next call or
  // return on.
  dispatch_tables[0] = kLabels;
  dispatch_tables[1] = kProfiled;
  profiler_changed();
  const void* const* labels = kLabels;
#define OP(name) op_##name:
#define DISPATCH()                                             \
  do {                                                         \
    goto* labels[static_cast<uint8_t>((ip++)->op)];            \
  } while (0)
#define NEXT() DISPATCH()
#else
#define OP(name) case Opcode::name:
#define DISPATCH() goto dispatch
#define NEXT() goto dispatch
#endif

  // A frame change: `reload` for a frame whose room may not be reserved yet
  // (any frame pushed outside push_simple_frame), `resume` for one whose room
  // is (a return or yield to the caller, a simple call, an in-place
  // generator). A run's entry frame has its room already (reserve_entry_frame
  // or push_simple_frame).
  goto resume;
reload:
  {
    const Frame& f = frames.back();
    if (!stack.has_room(f.locals_base + f.code->frame_size)) [[unlikely]]
      reserve_frame(*f.code, f.locals_base);
  }
resume:
  height = frames.size();
  {
    Frame& f = frames.back();
    code = f.code;
    insns = code->instructions.data();
    consts = code->constants.data();
    lb = f.locals_base;
    ip = insns + f.pc;
    frame_globals = f.globals;
  }
  TAKE_BACK();
entered:
#if TESSARAN_COMPUTED_GOTO
  labels = dispatch_table;
  DISPATCH();
profile_tick_then_run:
  profile_tick(*code);
  goto* kLabels[static_cast<uint8_t>(ip[-1].op)];
  {
#else
dispatch:
  if (profiler) [[unlikely]] profile_tick(*code);
  switch ((ip++)->op) {
#endif

  OP(Nop) NEXT();
  OP(PopTop) stack.pop_back(); NEXT();
  OP(DupTop) {
    Value v = TOP();
    if (ip->op == Opcode::LoadAttr) {
      // o.a op= x: the copy of o goes straight to the attribute's cached
      // read, one dispatch for both.
      Value got;
      if (cached_load_attr(*this, *code, PC(), v, got) == CachedRead::Value) {
        PUSH(got);
        ++ip;
        NEXT();
      }
    }
    PUSH(v);
    NEXT();
  }
  OP(DupTopTwo) {
    Value a = PEEK(2), b = PEEK(1);
    PUSH(a);
    PUSH(b);
    NEXT();
  }
  OP(RotTwo) {
    // o.a op= x ends [o, result]; a StoreAttr next takes both in their
    // order here, by the attribute's cached store, one dispatch for both.
    if (ip->op == Opcode::StoreAttr && cached_store_attr(*this, *code, PC(), PEEK(2), PEEK(1))) {
      stack.pop_back();
      stack.pop_back();
      ++ip;
      NEXT();
    }
    std::swap(PEEK(1), PEEK(2));
    NEXT();
  }
  OP(RotThree) {
    Value c = PEEK(1);
    PEEK(1) = PEEK(2);
    PEEK(2) = PEEK(3);
    PEEK(3) = c;
    NEXT();
  }
  OP(LoadConst) PUSH(consts[ARG]); NEXT();
  OP(LoadFast) {
    Value v = fp[ARG];
    if (v.is_undef()) [[unlikely]] {
      THROW(new_exception_owned(
          exc_class(ExceptionClass::unbound_local_error),
          fmt::format("cannot access local variable '{}' where it is not associated with a value",
                      text_or_q(*this, code->varnames[ARG]))));
    }
    PUSH(v);
    NEXT();
  }
  OP(StoreFast) fp[ARG] = TOP(); stack.pop_back(); NEXT();
  OP(DeleteFast) fp[ARG] = Value::undef(); NEXT();
  OP(LoadDeref) {
    Value v = Value::undef();
    const auto& cells = FRAME().cells;
    if (ARG < cells.size()) v = cell_get(cells[ARG]);
    if (v.is_undef()) [[unlikely]] THROW(free_var_error(*code, ARG));
    PUSH(v);
    NEXT();
  }
  OP(StoreDeref) {
    const auto& cells = FRAME().cells;
    if (ARG >= cells.size() || !cell_set(cells[ARG], TOP())) [[unlikely]]
      THROW(free_var_error(*code, ARG));
    stack.pop_back();
    NEXT();
  }
  OP(LoadClosure) {
    const auto& cells = FRAME().cells;
    if (ARG >= cells.size()) [[unlikely]] THROW(free_var_error(*code, ARG));
    PUSH(cells[ARG]);
    NEXT();
  }
  OP(LoadGlobal) {
    Value globals = frame_globals;
    if (const GlobalCacheEntry* entries = code->global_cache.data()) {
      // An entry is six instructions long, so its offset is six times the
      // instruction's: no index is divided out and multiplied back.
      static_assert(sizeof(GlobalCacheEntry) == 6 * sizeof(Instruction));
      const auto bytes = reinterpret_cast<const char*>(ip) - reinterpret_cast<const char*>(insns);
      const GlobalCacheEntry& e =
          reinterpret_cast<const GlobalCacheEntry*>(reinterpret_cast<const char*>(entries) + 6 * bytes)[-1];
      // Identity and epoch first: only then may the stamps be read.
      if (e.globals == globals && e.epoch == dict_cache_epoch &&
          *e.globals_stamp == e.globals_version && *e.builtins_stamp == e.builtins_version) {
        PUSH(e.value);
        NEXT();
      }
    }
    Value v;
    if (!WITH_STACK(load_global_slow(*code, PC() - 1, globals, code->names[ARG], v))) [[unlikely]] {
      SAVE_PC();
      THROW(name_error(code->names[ARG]));
    }
    PUSH(v);
    NEXT();
  }
  OP(StoreGlobal) {
    Value v = TOP();
    stack.pop_back();
    WITH_STACK_DO(dict_set(FRAME().globals, code->names[ARG], v));
    NEXT();
  }
  OP(DeleteGlobal) {
    if (!WITH_STACK(dict_pop(FRAME().globals, code->names[ARG]))) THROW(name_error(code->names[ARG]));
    NEXT();
  }
  OP(LoadName) {
    Value name = code->names[ARG];
    HAND_OUT();
    Value v = dict_value(FRAME().locals, name);
    if (v.is_undef()) v = dict_value(FRAME().globals, name);
    if (v.is_undef()) v = dict_value(builtins, name);
    TAKE_BACK();
    if (v.is_undef()) THROW(name_error(name));
    PUSH(v);
    NEXT();
  }
  OP(StoreName) {
    Value v = TOP();
    stack.pop_back();
    WITH_STACK_DO(dict_set(FRAME().locals, code->names[ARG], v));
    NEXT();
  }
  OP(DeleteName) {
    if (!WITH_STACK(dict_pop(FRAME().locals, code->names[ARG]))) THROW(name_error(code->names[ARG]));
    NEXT();
  }
  OP(LoadAttr) {
    Value obj = TOP();
    Value v;
    if (CachedRead got = cached_load_attr(*this, *code, PC() - 1, obj, v); got != CachedRead::Miss) {
      if (got == CachedRead::Value) [[likely]] {
        TOP() = v;
        NEXT();
      }
      // A property's getter, called with obj where it stands.
      SAVE_PC();
      const size_t at = stack.size() - 1;
      HAND_OUT();
      if (push_simple_frame(v, at, at)) goto resume;
      TAKE_BACK();
    }
    if (inline_load_attr(*this, obj, code->names[ARG], v)) {
      note_load_attr(*this, *code, PC() - 1, obj, code->names[ARG]);
      TOP() = v;
      NEXT();
    }
    if (cached_module_attr(*this, *code, PC() - 1, obj, v)) {
      TOP() = v;
      NEXT();
    }
    SAVE_PC();
    if (heap.is_kind(obj, ObjectKind::Instance)) {
      HAND_OUT();
      if (push_getter_frame(obj, code->names[ARG])) {
        note_property_getter(*this, *code, PC() - 1, obj, code->names[ARG], frames.back().function);
        goto resume;
      }
      TAKE_BACK();
    }
    PROTECT_INTO(v, getattr(obj, code->names[ARG]));
    note_getattr(*this, *code, PC() - 1, obj, code->names[ARG], v);
    TOP() = v;
    NEXT();
  }
  OP(StoreAttr) {
    Value obj = PEEK(1), v = PEEK(2);
    if (cached_store_attr(*this, *code, PC() - 1, obj, v)) {
      stack.pop_back();  // not resize: that one is out of line
      stack.pop_back();
      NEXT();
    }
    if (Value fset; cached_store_setter(*this, *code, PC() - 1, obj, fset)) {
      // A property's setter, called with [obj, v] where they stand.
      SAVE_PC();
      HAND_OUT();
      if (push_setter_call(fset)) goto resume;
      TAKE_BACK();
    }
    const Shape* before = instance_shape(*this, obj);
    if (inline_store_attr(*this, obj, code->names[ARG], v)) {
      note_store_attr(*this, *code, PC() - 1, obj, code->names[ARG], before);
      stack.pop_back();
      stack.pop_back();
      NEXT();
    }
    SAVE_PC();
    if (heap.is_kind(obj, ObjectKind::Instance)) {
      HAND_OUT();
      if (setter_at_site(*this, *code, PC() - 1, obj, code->names[ARG])) goto resume;
      TAKE_BACK();
    }
    VmResult r = WITH_STACK(setattr_at_site(*this, *code, PC() - 1, obj, code->names[ARG], v));
    stack.pop_back();
    stack.pop_back();
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(DeleteAttr) {
    Value obj = TOP();
    SAVE_PC();
    VmResult r = WITH_STACK(delattr(obj, code->names[ARG]));
    stack.pop_back();
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(BinarySubscr) {
    Value v;
    if (fast_subscr(heap, interned, PEEK(2), PEEK(1), v)) {
      stack.pop_back();
      TOP() = v;
      NEXT();
    }
    PROTECT_INTO(v, getitem(PEEK(2), PEEK(1)));
    stack.pop_back();
    TOP() = v;
    NEXT();
  }
  OP(StoreSubscr) {
    if (fast_store_subscr(heap, PEEK(2), PEEK(1), PEEK(3))) {
      stack.resize(stack.size() - 3);
      NEXT();
    }
    SAVE_PC();
    VmResult r = WITH_STACK(setitem(PEEK(2), PEEK(1), PEEK(3)));
    stack.resize(stack.size() - 3);
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(DeleteSubscr) {
    SAVE_PC();
    VmResult r = WITH_STACK(delitem(PEEK(2), PEEK(1)));
    stack.resize(stack.size() - 2);
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(BinaryOp) {
    // The fast result has its own local: v's address goes out of line.
    if (Value w; fast_arith(ARG, PEEK(2), PEEK(1), w)) [[likely]] {
      stack.pop_back();
      TOP() = w;
      NEXT();
    }
    Value v;
    if (const IntChain c = int64_arith_chain(*this, consts, fp, &PEEK(2), ip);
        c.next) {
      ip = c.next;
      stack.pop_back();
      TOP() = c.value;
      NEXT();
    }
    PROTECT_INTO(v, binary_op(ARG, PEEK(2), PEEK(1)));
    stack.pop_back();
    TOP() = v;
    NEXT();
  }
  OP(InplaceOp) {
    // Small ints and floats have no in-place forms: the binary result.
    // The fast result has its own local: v's address goes out of line.
    if (Value w; fast_arith(ARG, PEEK(2), PEEK(1), w)) [[likely]] {
      stack.pop_back();
      TOP() = w;
      NEXT();
    }
    Value v;
    if (int64_arith(ARG, PEEK(2), PEEK(1), v)) {
      stack.pop_back();
      TOP() = v;
      NEXT();
    }
    PROTECT_INTO(v, inplace_op(ARG, PEEK(2), PEEK(1)));
    stack.pop_back();
    TOP() = v;
    NEXT();
  }
  OP(UnaryOp) {
    // not of a bool, small int, None or built-in container needs no call,
    // and a jump after it takes the result without a stored bool.
    if (ARG == uint32_t(UnaryOpIndex::Not)) {
      int t = plain_truth(TOP());
      if (t == 2) t = container_truth(heap, TOP());
      if (t < 2) BOOL_RESULT(t == 0);
    }
    // -x of a small int (all but the least, whose negation needs a box) or a
    // float, as unary_op makes it.
    if (ARG == uint32_t(UnaryOpIndex::Negate)) {
      const Value x = TOP();
      if (x.is_small_int() && x.as_small_int() != INT32_MIN) {
        TOP() = Value::small_int(-x.as_small_int());
        NEXT();
      }
      if (x.is_double()) {
        TOP() = Value::number(-x.as_double());
        NEXT();
      }
    }
    Value v;
    PROTECT_INTO(v, unary_op(ARG, TOP()));
    TOP() = v;
    NEXT();
  }
  OP(CompareOp) {
    Value l = PEEK(2), r = PEEK(1);
    bool t;
    if (l.is_small_int() && r.is_small_int()) {
      t = compare_as(ARG, l.as_small_int(), r.as_small_int());
    } else if ((l.is_double() || l.is_small_int()) && (r.is_double() || r.is_small_int())) {
      // Exact: a small int is a double without rounding; NaN compares false.
      t = compare_as(ARG, l.is_double() ? l.as_double() : double(l.as_small_int()),
                     r.is_double() ? r.as_double() : double(r.as_small_int()));
    } else if (l.is_ref() && r.is_ref() && (ARG == 2 || ARG == 3)) {
      // str == str and !=: the hash and length decide most pairs, no call.
      const HeapObject& x = heap.get(l);
      const HeapObject& y = heap.get(r);
      if (!x.is(ObjectKind::Str) || !y.is(ObjectKind::Str)) goto compare_slow;
      t = (l == r || str_bytes_equal(x.str(), y.str())) == (ARG == 2);
    } else {
      goto compare_slow;
    }
    stack.pop_back();
    BOOL_RESULT(t);
  compare_slow:
    Value v;
    PROTECT_INTO(v, compare(ARG, l, r));
    stack.pop_back();
    if (v.is_bool()) BOOL_RESULT(v.as_bool());  // strs, tuples: fused with a jump as above
    TOP() = v;
    NEXT();
  }
  OP(IsOp) {
    bool same = is_identical(PEEK(2), PEEK(1));
    stack.pop_back();
    BOOL_RESULT(ARG == 0 ? same : !same);
  }
  OP(ContainsOp) {
    if (const int t = fast_contains(heap, PEEK(1), PEEK(2)); t >= 0) {
      stack.pop_back();
      BOOL_RESULT((t != 0) == (ARG == 0));
    }
    Value v;
    PROTECT_INTO(v, contains(PEEK(1), PEEK(2)));
    stack.pop_back();
    bool t = v.as_bool();
    BOOL_RESULT(ARG == 0 ? t : !t);
  }
  OP(Jump) {
    if (ARG < PC()) {  // backward: the collector's safe point
      // The collector's compare sends attention asked for (vm/attention.cpp) here too.
      if (heap.allocations >= heap.collect_at.load(std::memory_order_relaxed)) [[unlikely]] {
        SAVE_PC();
        Value e = WITH_STACK(safe_point_slow());
        if (!e.is_undef()) THROW(e);
      }
    }
    ip = insns + ARG;
    NEXT();
  }
  OP(PopJumpIfFalse) {
    Value v = TOP();
    bool t;
    if (v.is_bool()) {
      t = v.as_bool();
    } else if (v.is_small_int()) {
      t = v.as_small_int() != 0;
    } else if (v.is_none()) {
      t = false;
    } else if (const int c = container_truth(heap, v); c < 2) {
      t = c;  // while queue:, if items: with no call
    } else {
      SAVE_PC();
      VmResult r = WITH_STACK(truth(v));
      if (r.is_err()) { stack.pop_back(); THROW(r.value); }
      t = r.value.as_bool();
    }
    stack.pop_back();
    if (!t) CONTINUE_AT(ARG);
    NEXT();
  }
  OP(PopJumpIfTrue) {
    Value v = TOP();
    bool t;
    if (v.is_bool()) {
      t = v.as_bool();
    } else if (v.is_small_int()) {
      t = v.as_small_int() != 0;
    } else if (v.is_none()) {
      t = false;
    } else if (const int c = container_truth(heap, v); c < 2) {
      t = c;  // while queue:, if items: with no call
    } else {
      SAVE_PC();
      VmResult r = WITH_STACK(truth(v));
      if (r.is_err()) { stack.pop_back(); THROW(r.value); }
      t = r.value.as_bool();
    }
    stack.pop_back();
    if (t) CONTINUE_AT(ARG);
    NEXT();
  }
  OP(JumpIfFalseOrPop) {
    int t = plain_truth(TOP());
    if (t > 1) {
      Value v;
      PROTECT_INTO(v, truth(TOP()));
      t = v.as_bool();
    }
    if (!t) CONTINUE_AT(ARG);
    stack.pop_back();
    NEXT();
  }
  OP(JumpIfTrueOrPop) {
    int t = plain_truth(TOP());
    if (t > 1) {
      Value v;
      PROTECT_INTO(v, truth(TOP()));
      t = v.as_bool();
    }
    if (t) CONTINUE_AT(ARG);
    stack.pop_back();
    NEXT();
  }
  OP(GetIter) {
    Value v = seq_iter(heap, TOP());
    if (v.is_undef()) PROTECT_INTO(v, iter(TOP()));
    TOP() = v;
    NEXT();
  }
  OP(ForIter) {
    Value item;
    if (TOP().is_ref()) {
      // A range counting up over small ints, the commonest loop, and lists
      // and tuples, in place.
      HeapObject& o = heap.get_mut(TOP());
      if (o.kind() == ObjectKind::Iterator && o.iter().cursor == IterCursor::Range &&
          o.iter().step > 0 && o.iter().stop <= INT32_MAX && o.iter().pos >= INT32_MIN) {
        IteratorObject& it = o.iter();
        if (it.pos < it.stop) {
          PUSH(Value::small_int(int32_t(it.pos)));
          if (__builtin_add_overflow(it.pos, it.step, &it.pos)) it.pos = it.stop;
          NEXT();
        }
        stack.pop_back();
        CONTINUE_AT(ARG);
      }
      if (o.kind() == ObjectKind::Iterator && is_seq_cursor(o.iter())) {
        if (const Value* v = seq_next(heap, o.iter())) {
          PUSH(*v);
          NEXT();
        }
        stack.pop_back();
        CONTINUE_AT(ARG);
      }
      if (o.kind() == ObjectKind::Generator) {
        // A plain generator runs as a frame of this loop: its yield pushes
        // the item here, its end jumps to the loop's exit.
        SAVE_PC();
        HAND_OUT();
        if (resume_generator_inline(TOP(), o.generator())) goto resume;
        TAKE_BACK();
        // Its frame waits at a yield from over a list or tuple: the cursor's
        // next item, with no resumption and no general step.
        if (o.generator().seq_wait) [[unlikely]] {
          if (const Value* v = delegated_seq_item(o.generator())) {
            PUSH(*v);
            NEXT();
          }
        }
      }
      if (o.kind() == ObjectKind::Iterator && ip->op == Opcode::UnpackSequence) {
        // for a, b in zip(...) or enumerate(...): no tuple between the two.
        // One of a generator runs it, and saves pc (ip) first.
        Value* const to = stack.end();
        switch (WITH_STACK(iter_next_unpacked(o.iter(), ip->arg, to, ip))) {
          case IterStep::Item:
            stack.grow_reserved(ip->arg);
            ++ip;
            NEXT();
          case IterStep::Done: stack.pop_back(); CONTINUE_AT(ARG);
          case IterStep::Raised: THROW(to[0]);
          case IterStep::Slow: break;
        }
      }
    }
    SAVE_PC();
    IterStep s = WITH_STACK(iter_next(TOP(), item));
    if (s == IterStep::Raised) THROW(item);
    if (s == IterStep::Done) {
      stack.pop_back();
      CONTINUE_AT(ARG);
    }
    PUSH(item);
    if (frames.size() != height) {
      HAND_OUT();
      goto reload;
    }
    NEXT();
  }
  OP(Call) {
    SAVE_PC();
    size_t top = stack.size();
    Value callee = stack[top - ARG - 1];
    HAND_OUT();
    if (callee.is_ref()) {
      const HeapObject& o = heap.get(callee);
      if (o.kind() == ObjectKind::Function) {
        const FunctionObject& fn = *o.function();
        if (int64_t{fn.simple_argc} == int64_t{ARG} &&
            push_simple_frame_counted(fn, callee, top - ARG, top - ARG - 1))
          ENTER_SIMPLE(fn, top - ARG);
      }
    }
    if (heap.is_kind(callee, ObjectKind::Type)) {
      // A class whose __init__ is a plain function: that frame, with the new
      // instance as self in the callee's slot (call_in_loop's own path).
      const ClassObject& c = *heap.get(callee).cls();
      Value init = c.plain_init;
      if (c.plain_init_stamp == class_version && !init.is_undef() &&
          static_cast<int64_t>(function_object(init).simple_argc) == int64_t{ARG} + 1) {
        stack[top - ARG - 1] = new_presized_instance(*this, callee);
        const FunctionObject& fn = function_object(init);
        if (push_simple_frame_counted(fn, init, top - ARG - 1, top - ARG - 1, true, Frame::kInitFrame))
          ENTER_SIMPLE(fn, top - ARG - 1);
        stack[top - ARG - 1] = callee;  // nothing collected: the general path
      }
      // super(__class__, self).name, which every zero-argument super().name(...)
      // is: when the method site knows what the pair gives, [callable, self]
      // go straight where the LoadMethod would leave them.
      if (ARG == 2 && callee == type(BuiltinType::super) && ip->op == Opcode::LoadMethod &&
          super_method_at_site(*this, *code, PC())) {
        TAKE_BACK();
        ++ip;
        NEXT();
      }
    }
    if (callee == library.len_function && ARG == 1 && call_len_in_loop()) {
      TAKE_BACK();
      NEXT();
    }
    if (callee == library.next_function && ARG == 1 && heap.is_kind(stack[top - 1], ObjectKind::Generator)) {
      // next() of a plain generator: its frame runs here (see CallMethod).
      const GeneratorObject& g = heap.get(stack[top - 1]).generator();
      if (!g.is_coroutine && !g.is_async_generator &&
          resume_generator_in_place(stack[top - 1], kNone, InPlace::Call, top - 2))
        goto resume;
    }
    if (call_positional_in_loop(callee, Value::undef(), top - ARG, top - ARG - 1, exc) ==
        CallOutcome::Raised) {
      TAKE_BACK();
      goto raise_exc;
    }
    if (frames.size() != height) goto reload;
    TAKE_BACK();
    NEXT();
  }
  OP(CallKw) {
    SAVE_PC();
    HAND_OUT();
    CallOutcome outcome = call_kw(ARG, exc);
    if (frames.size() != height && outcome != CallOutcome::Raised) goto reload;
    TAKE_BACK();
    if (outcome == CallOutcome::Raised) goto raise_exc;
    NEXT();
  }
  OP(CallEx) {
    SAVE_PC();
    HAND_OUT();
    VmResult r = call_ex_op(ARG & 1);
    // undef: the callee's frame was pushed (reload takes the top handed out).
    if (!r.is_err() && r.value.is_undef()) goto reload;
    TAKE_BACK();
    if (r.is_err()) THROW(r.value);
    PUSH(r.value);
    NEXT();
  }
  OP(MakeFunction) {
    // A comprehension called at once: its generator, or its frame, here.
    if (ip[0].op == Opcode::RotTwo && ip[1].op == Opcode::Call && ip[1].arg == 1) {
      HAND_OUT();
      if (int started = start_comprehension(ARG, frame_globals, ip)) {
        ip += 2;
        ENTERED_COMPREHENSION(started);
      }
      TAKE_BACK();
    }
    VmResult r = WITH_STACK(make_function(ARG, FRAME().globals));
    if (r.is_err()) THROW(r.value);
    PUSH(r.value);
    NEXT();
  }
  OP(BuildClass) {
    SAVE_PC();
    VmResult built;
    {  // closed before the next dispatch (see CallKw)
      Value keywords = Value::none();
      if (ARG >> 31) { keywords = TOP(); stack.pop_back(); }
      size_t n = ARG & 0x7fffffffu;
      std::vector<Value> bases(stack.end() - n, stack.end());
      TempRoots roots(temp_roots);
      roots.push(keywords);
      roots.push(bases.begin(), bases.end());
      stack.resize(stack.size() - n);
      Value name = PEEK(1), body = PEEK(2);
      roots.push(name);
      roots.push(body);
      stack.resize(stack.size() - 2);
      built = WITH_STACK(build_class(body, name, bases, keywords));
    }
    if (built.is_err()) THROW(built.value);
    PUSH(built.value);
    NEXT();
  }
  OP(BuildTuple) {
    if (ip->op == Opcode::UnpackSequence) [[unlikely]]
      if (const uint32_t n = ip->arg; n == ip[-1].arg && n - 2 <= 1) {
        // a, b = x, y and a, b, c = x, y, z: the unpack would push the
        // items back reversed, so reverse them in place and make no tuple.
        // (The counts come from the instructions: keeping `arg` out of
        // this path keeps it in its register across the tuple's build.)
        Value* const top = stack.end();
        std::swap(top[-1], top[-static_cast<ptrdiff_t>(n)]);
        ++ip;
        NEXT();
      }
    if (ip[0].op == Opcode::LoadConst && ip[1].op == Opcode::LoadConst && ip[2].op == Opcode::MakeFunction &&
        (ip[2].arg & 4)) [[unlikely]] {
      // A closure's cells: the function, or a comprehension called at once,
      // takes them from the stack, no tuple in between.
      const Value fn_code = code->constants[ip[0].arg], fn_name = code->constants[ip[1].arg];
      const uint32_t flags = ip[2].arg;
      if (ip[3].op == Opcode::RotTwo && ip[4].op == Opcode::Call) {
        if (flags != 4 || ip[4].arg != 1) goto build_tuple;
        HAND_OUT();
        if (int started = start_comprehension_loose(ARG, frame_globals, fn_code, fn_name)) {
          ip += 5;
          ENTERED_COMPREHENSION(started);
        }
        TAKE_BACK();
        goto build_tuple;
      }
      const uint32_t cells = ARG;
      ip += 3;
      SAVE_PC();
      VmResult r = WITH_STACK(make_function(flags, frame_globals, cells, fn_code, fn_name));
      if (r.is_err()) THROW(r.value);
      PUSH(r.value);
      NEXT();
    }
  build_tuple:
    Value t = new_tuple_of(stack.data() + (stack.size() - ARG), ARG);
    stack.resize(stack.size() - ARG);
    PUSH(t);
    NEXT();
  }
  OP(BuildList) {
    if (ip->op == Opcode::BinaryOp || (ip->op == Opcode::LoadFast && ip[1].op == Opcode::BinaryOp)) [[unlikely]]
      if (const Instruction* past = WITH_STACK(build_list_joined(ARG, ip, lb))) {
        ip = past;
        NEXT();
      }
    Value list = heap.alloc_list_of(stack.data() + (stack.size() - ARG), ARG);
    stack.resize(stack.size() - ARG);
    PUSH(list);
    NEXT();
  }
  OP(BuildSet) {
    SAVE_PC();
    VmResult r = WITH_STACK(build_set(ARG));
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(BuildMap) {
    SAVE_PC();
    VmResult r = WITH_STACK(build_map(ARG));
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(BuildSlice) {
    // y[a:b] = x[c:d] copies x's items straight into y.
    if (ip->op == Opcode::BinarySubscr && ip[1].op == Opcode::LoadFast && ip != slice_to_slice_miss)
      if (const Instruction* past = WITH_STACK(slice_to_slice(ARG, ip, code, lb))) {
        ip = past;
        NEXT();
      }
    // x[a:b] and x[a:b] = y need no slice object.
    if ((ip->op == Opcode::BinarySubscr || ip->op == Opcode::StoreSubscr) &&
        WITH_STACK(direct_slice(ARG, ip->op == Opcode::StoreSubscr))) {
      ++ip;
      NEXT();
    }
    Value step = Value::none();
    if (ARG == 3) { step = TOP(); stack.pop_back(); }
    Value stop = PEEK(1), start = PEEK(2);
    stack.pop_back();
    TOP() = new_slice(start, stop, step);
    NEXT();
  }
  OP(BuildString) {
    Value s = concat_strs(*this, std::span<const Value>(stack.end() - ARG, ARG));
    if (ARG == 0) {
      PUSH(s);
      NEXT();
    }
    stack.resize(stack.size() - ARG + 1);
    TOP() = s;
    NEXT();
  }
  OP(ListAppend) {
    Value v = TOP();
    stack.pop_back();
    list_append_value(PEEK(ARG), v);
    NEXT();
  }
  OP(SetAdd) OP(MapAdd) OP(ListExtend) OP(SetUpdate) OP(DictUpdate) {
    SAVE_PC();
    VmResult r = WITH_STACK(container_op(ip[-1].op, ARG));
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(ListToTuple) {
    SAVE_PC();
    VmResult items = WITH_STACK(collect_iterable(TOP()));
    if (items.is_err()) { stack.pop_back(); THROW(items.value); }
    TOP() = list_to_tuple(items.value);
    NEXT();
  }
  OP(UnpackSequence) {
    if (fast_unpack(heap, stack, ARG)) NEXT();
    SAVE_PC();
    VmResult r = WITH_STACK(unpack(Opcode::UnpackSequence, ARG));
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(UnpackEx) {
    SAVE_PC();
    VmResult r = WITH_STACK(unpack(ip[-1].op, ARG));
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(FormatValue) {
    // A plain field (no conversion, no spec) of a str or a small int.
    if (ARG == 0) {
      Value v = TOP();
      if (v.is_small_int()) {
        fmt::format_int digits(v.as_small_int());
        TOP() = new_str(std::string_view(digits.data(), digits.size()));
        NEXT();
      }
      if (heap.is_kind(v, ObjectKind::Str)) NEXT();
    }
    goto format_op_general;
  }
  OP(BuildInterpolation) {
  format_op_general:
    SAVE_PC();
    VmResult r = WITH_STACK(format_op(ip[-1].op, ARG));
    if (r.is_err()) THROW(r.value);
    PUSH(r.value);
    NEXT();
  }
  OP(BuildTemplate) {
    std::vector<Value> items(stack.end() - ARG, stack.end());
    stack.resize(stack.size() - ARG);
    Value interps = new_tuple(std::move(items));
    TOP() = new_template(TOP(), interps);
    NEXT();
  }
  OP(ReturnValue) {
    {
      // The simple frame with no exception left handled: the result goes
      // straight to the callee's slot, read no earlier than it is stored.
      const Frame& f = frames.back();
      if (f.simple == Frame::kSimplePlain && handled.size() <= f.exc_depth) [[likely]] {
        const size_t to = f.locals_base - f.released;
        stack[to] = TOP();
        stack.resize(to + 1);
        frames.drop_top();
        goto return_to_caller;
      }
    }
    result = TOP();
    stack.pop_back();
    goto do_return;
  }
  OP(Raise) {
    SAVE_PC();
    exc = WITH_STACK(raise_op(ARG));
    goto raise_exc;
  }
  OP(Reraise) {
    exc = TOP();
    stack.pop_back();
    goto raise_exc;
  }
  OP(PopExcept) {
    size_t keep = FRAME().exc_depth + ARG;
    if (handled.size() > keep) handled.resize(keep);
    NEXT();
  }
  OP(CheckExcMatch) {
    Value cls = TOP();
    if (!is_exception_class(cls)) {
      stack.pop_back();
      THROW(new_exception(exc_class(ExceptionClass::type_error),
                          "catching classes that do not inherit from BaseException is not allowed"));
    }
    TOP() = Value::boolean(WITH_STACK(exception_matches(PEEK(2), cls)));
    NEXT();
  }
  OP(WithExceptExit) {
    SAVE_PC();
    {  // closed before the next dispatch (see CallKw)
      Value e = PEEK(1), exit = PEEK(2);
      TempRoots roots(temp_roots);
      roots.push(e);
      roots.push(exit);
      stack.resize(stack.size() - 2);
      Value args[3] = {type_of(e), e, Value::none()};
      VmResult r = WITH_STACK(call(exit, args, {}));
      if (r.is_err()) THROW(r.value);
      roots.push(r.value);
      VmResult t = WITH_STACK(truth(r.value));
      if (t.is_err()) THROW(t.value);
      if (!t.value.as_bool()) THROW(e);
    }
    CONTINUE_AT(ARG);
  }
  OP(ImportName) OP(ImportFrom) OP(ImportStar) {
    SAVE_PC();
    Opcode op = ip[-1].op;
    Value name = op == Opcode::ImportStar ? Value::undef() : code->names[ARG];
    VmResult r = WITH_STACK(import_op(op, name, FRAME().globals, FRAME().locals));
    if (r.is_err()) THROW(r.value);
    NEXT();
  }
  OP(YieldValue) {
    // A native consumer of this generator takes the item in place.
    if (&FRAME() == yield_sink.frame && WITH_STACK(yield_to_sink(TOP()))) [[unlikely]] {
      TOP() = kNone;
      NEXT();
    }
    result = TOP();
    stack.pop_back();
    last_suspension = 1;
    goto do_yield;
  }
  OP(YieldFrom) {
    SAVE_PC();
    if (Value sub = PEEK(2); heap.is_kind(sub, ObjectKind::Generator)) {
      // A generator or coroutine runs as a frame of this loop: its yields
      // pass up through this frame, its return gives this instruction's
      // value. The sent value moves onto its stack.
      const Value sent = TOP();
      stack.pop_back();
      HAND_OUT();
      if (resume_generator_in_place(sub, sent, InPlace::Delegate, this->stack.size())) goto resume;
      TAKE_BACK();
      PUSH(sent);
    }
    // The sent value stays on the stack (rooted) while the subiterator runs.
    GeneratorStep s = WITH_STACK(send_to_subiterator(PEEK(2), PEEK(1)));
    stack.pop_back();
    if (s.kind == GeneratorStep::Raised) THROW(s.value);
    if (s.kind == GeneratorStep::Yielded) {
      // Suspend here; the resumption pushes the sent value and runs this
      // instruction again.
      --ip;
      last_suspension = 0;
      result = s.value;
      goto do_yield;
    }
    TOP() = delegate_result;
    delegate_result = kNone;
    NEXT();
  }
  OP(GetAwaitable) {
    Value v;
    PROTECT_INTO(v, get_awaitable(TOP()));
    TOP() = v;
    NEXT();
  }
  OP(GetAIter) {
    SAVE_PC();
    Value obj = TOP();
    Value m = WITH_STACK(lookup_special(obj, names.aiter));
    if (m.is_undef()) {
      stack.pop_back();
      THROW(new_exception_owned(
          exc_class(ExceptionClass::type_error),
          fmt::format("'async for' requires an object with __aiter__ method, got {}", type_name(obj))));
    }
    const Value args[1] = {obj};
    VmResult r = WITH_STACK(call(m, args, {}));
    if (r.is_err()) { stack.pop_back(); THROW(r.value); }
    TOP() = r.value;
    NEXT();
  }
  OP(GetANext) {
    SAVE_PC();
    Value obj = TOP();
    Value m = WITH_STACK(lookup_special(obj, names.anext));
    if (m.is_undef())
      THROW(new_exception_owned(
          exc_class(ExceptionClass::type_error),
          fmt::format("'async for' requires an iterator with __anext__ method, got {}", type_name(obj))));
    const Value args[1] = {obj};
    VmResult r = WITH_STACK(call(m, args, {}));
    if (r.is_err()) THROW(r.value);
    PUSH(r.value);  // rooted while its awaitable is found
    VmResult a = WITH_STACK(get_awaitable(TOP()));
    if (a.is_err()) { stack.pop_back(); THROW(a.value); }
    TOP() = a.value;
    NEXT();
  }
  OP(LoadBuildClass) {
    THROW(new_exception(exc_class(ExceptionClass::runtime_error), "LoadBuildClass is unused"));
  }
  OP(LoadMethod) {
    Value callable, receiver;
    if (cached_load_method(*this, *code, PC() - 1, TOP(), callable)) {
      Value self = TOP();
      TOP() = callable;
      PUSH(self);
      NEXT();
    }
    if (method_site_hit(heap, class_generation, *code, PC() - 1, TOP(), callable)) {
      Value self = TOP();
      TOP() = callable;
      PUSH(self);
      NEXT();
    }
    if (inline_load_method(*this, TOP(), code->names[ARG], callable, receiver)) {
      if (!receiver.is_undef()) note_load_method(*this, *code, PC() - 1, receiver, code->names[ARG], callable);
      TOP() = callable;
      PUSH(receiver);
      NEXT();
    }
    if (cached_module_attr(*this, *code, PC() - 1, TOP(), callable)) {
      TOP() = callable;
      PUSH(kUndef);
      NEXT();
    }
    SAVE_PC();
    if (!WITH_STACK(load_method_site(*this, *code, PC() - 1, ARG, exc))) goto raise_exc;
    NEXT();
  }
  OP(CallMethod) {
    SAVE_PC();
    // [callee, self or undef, args...], read from the top, so the commonest
    // case, a Python method given exactly its parameters with its receiver
    // in place, is tested before anything else is worked out.
    const Value callee = stack.end()[-int64_t{ARG} - 2];
    const Value self = stack.end()[-int64_t{ARG} - 1];
    const HeapObject& o = heap.get(callee);
    if (o.kind() == ObjectKind::Function && !self.is_undef()) {
      const FunctionObject& fn = *o.function();
      if (int64_t{fn.simple_argc} == int64_t{ARG} + 1) {
        const size_t at = stack.size() - ARG - 1;
        HAND_OUT();
        if (push_simple_frame_counted(fn, callee, at, at - 1)) ENTER_SIMPLE(fn, at);
        TAKE_BACK();
      }
    }
    size_t top = stack.size();
    size_t recv = top - ARG - 1;
    size_t args_base = recv + 1;
    if (self.is_undef()) {
      stack.erase(stack.begin() + recv);
      args_base = recv;
    }
    // d.get(k), s.add(x), l.append(x) and the like: answered here when the
    // receiver and arguments are the usual ones. They read [self, args...]
    // and touch no stack.
    if (o.kind() == ObjectKind::BuiltinFunction && o.native().quick != NativeQuick::None) {
      Value out;
      if (quick_native_call(*this, o.native().quick, stack.begin() + recv, stack.size() - recv, out)) {
        stack[recv - 1] = out;
        stack.resize(recv);
        NEXT();
      }
    }
    // A Python method with its receiver in place: [function, self, args...].
    HAND_OUT();
    if (o.kind() == ObjectKind::Function) {
      const FunctionObject& fn = *o.function();
      const size_t at = self.is_undef() ? args_base : args_base - 1;
      if (push_simple_frame(fn, callee, at, recv - 1)) ENTER_SIMPLE(fn, at);
    }
    if (ARG == 1 && heap.is_kind(self, ObjectKind::Generator) && heap.is_kind(callee, ObjectKind::BuiltinFunction) &&
        heap.get(callee).native().fn == library.generator_send &&
        resume_generator_in_place(self, this->stack.back(), InPlace::Call, recv - 1)) {
      // gen.send(v): the generator's frame runs as a frame of this loop; its
      // yield is the call's result, its return raises StopIteration here.
      goto resume;
    }
    if (call_positional_in_loop(callee, self, args_base, recv - 1, exc) == CallOutcome::Raised) {
      TAKE_BACK();
      goto raise_exc;
    }
    if (frames.size() != height) goto reload;
    TAKE_BACK();
    NEXT();
  }
  OP(RaiseAssertion) {
    SAVE_PC();
    std::vector<Value> args;
    if (ARG == 1) { args.push_back(TOP()); stack.pop_back(); }
    exc = new_exception_args(exc_class(ExceptionClass::assertion_error), std::move(args));
    WITH_STACK_DO(apply_context(exc));
    goto raise_exc;
  }
#if TESSARAN_COMPUTED_GOTO
  }
#else
  }
#endif

return_to_caller:
  // Back into the caller, whose room is reserved and whose stack top is the
  // loop's own already.
  --height;
  {
    const Frame& c = FRAME();
    code = c.code;
    insns = code->instructions.data();
    consts = code->constants.data();
    lb = c.locals_base;
    ip = insns + c.pc;
    frame_globals = c.globals;
  }
  fp = stack.begin() + lb;
  goto entered;

do_return: {
  // No pc is saved: nothing reads a returned frame's (a finished generator
  // is never resumed or traced).
  Frame& f = frames.back();
  // The simple call's frame needs one test, and its caller is in this run;
  // an __init__ frame of that kind gives self for its None. Then the common
  // frame: no __init__ result rule, no generator (a frame run in place for
  // a for loop is always a generator's), no code of its own. The rest goes
  // to the general path below.
  if (f.simple == Frame::kSimplePlain) [[likely]] {
  simple_return:
    stack.resize(f.locals_base - f.released);
    if (handled.size() > f.exc_depth) [[unlikely]] handled.resize(f.exc_depth);
    frames.drop_top();
    PUSH(result);
    goto return_to_caller;
  }
  if (f.simple == Frame::kSimpleCells) {
    f.cells.clear();
    goto simple_return;
  }
  if (f.simple == Frame::kSimpleSetter) {
    stack.resize(f.locals_base - f.released);
    if (handled.size() > f.exc_depth) [[unlikely]] handled.resize(f.exc_depth);
    frames.drop_top();
    goto return_to_caller;
  }
  if (f.simple == Frame::kSimpleInit && result.is_none()) {
    result = stack[f.locals_base];
    goto simple_return;
  }
  if (!(f.constructor | f.generator) && !f.code_owner) {
    f.cells.clear();
    f.locals = Value::undef();  // a class body's namespace
    stack.resize(f.locals_base - f.released);
    if (handled.size() > f.exc_depth) [[unlikely]] handled.resize(f.exc_depth);
    frames.drop_top();
    if (frames.size() < base) [[unlikely]] {
      HAND_OUT();
      return EvalOutcome{EvalStatus::Returned, result};
    }
    PUSH(result);
    goto return_to_caller;
  }
  bool bad_init = false;
  const bool setter = f.constructor == Frame::kSetterFrame;
  if (f.constructor == Frame::kInitFrame) {
    // __init__ must give None; the caller then gets the new instance.
    if (!result.is_none()) {
      bad_init = true;
      exc = new_exception_owned(exc_class(ExceptionClass::type_error),
                                fmt::format("__init__() should return None, not '{}'", type_name(result)));
    }
    result = stack[f.locals_base];
  }
  size_t cut = f.locals_base - f.released;
  size_t exc_cut = f.exc_depth;
  Value gen = f.inline_gen;
  const InPlace how = f.inline_how;
  Frame* const own_block = f.generator ? &f : nullptr;
  frames.pop_back();
  if (stack.size() > cut) stack.erase(stack.begin() + std::ptrdiff_t(cut), stack.end());
  if (handled.size() > exc_cut) handled.resize(exc_cut);
  // A generator's frame gives the stack below it back (before its
  // generator, finishing, drops the frame that holds it).
  if (own_block) WITH_STACK_DO(generator_frames::leave_generator_frame(*this, *own_block));
  if (bad_init) goto raise_exc;
  if (!gen.is_undef()) {
    WITH_STACK_DO(finish_inline_generator(gen, nullptr));
    if (how == InPlace::Call) {
      // next() or send() of a generator that returned: StopIteration with
      // its value, raised where the call stands.
      PUSH(result);
      exc = WITH_STACK(new_stop_iteration(result));
      stack.pop_back();
      goto raise_exc;
    }
    if (how == InPlace::Delegate) {
      // The yield from / await is done: its value replaces the subiterator.
      TOP() = result;
      HAND_OUT();
      goto resume;
    }
    // The generator a for loop ran in place has ended: the loop is done.
    Frame& c = frames.back();
    stack.pop_back();
    c.pc = c.code->instructions[c.pc - 1].arg;
    HAND_OUT();
    goto resume;
  }
  if (frames.size() < base) {
    HAND_OUT();
    return EvalOutcome{EvalStatus::Returned, result};
  }
  if (!setter) PUSH(result);
  goto return_to_caller;
}

do_yield:
  SAVE_PC();
yield_saved: {
  if (Value gen = frames.back().inline_gen; !gen.is_undef()) {
    const InPlace how = frames.back().inline_how;
    WITH_STACK_DO(suspend_inline_generator(gen));
    if (how == InPlace::Delegate) {
      // The delegating frame yields the item on up, and runs its YieldFrom
      // again when resumed (its pc is already saved).
      --frames.back().pc;
      last_suspension = 0;
      goto yield_saved;
    }
    // Back to the for loop or the call that resumed it (whose slots went
    // at the resumption), with the item.
    PUSH(result);
    HAND_OUT();
    goto resume;
  }
  // Only the entry frame of a run can be a generator's (generator frames
  // are never pushed by in-loop calls); a yield anywhere else is refused.
  if (frames.size() != base) [[unlikely]] {
    exc = new_exception(exc_class(ExceptionClass::runtime_error), "yield outside a generator frame");
    goto raise_exc;
  }
  HAND_OUT();
  if (Frame& g = frames.back(); g.generator) [[likely]] generator_frames::save_generator_frame(*this, g);
  else suspend_top_frame();
  return EvalOutcome{EvalStatus::Yielded, result};
}

raise_exc:
  HAND_OUT();
  if (frames.size() == height) SAVE_PC();
  if (unwind(exc, base)) goto reload;
  return EvalOutcome{EvalStatus::Raised, exc};

#undef FRAME
#undef SAVE_PC
#undef PC
#undef PUSH
#undef HAND_OUT
#undef TAKE_BACK
#undef WITH_STACK
#undef WITH_STACK_DO
#undef TOP
#undef PEEK
#undef THROW
#undef PROTECT_INTO
#undef CONTINUE_AT
#undef ENTERED_COMPREHENSION
#undef BOOL_RESULT
#undef OP
#undef DISPATCH
#undef NEXT
}

}  // namespace tessaran
