// Exceptions: constructors, converting a raise operand, unwinding through
// the exception tables of the frames of one loop run, and the traceback text.
// Unwinding takes the first covering row in table order (inner ranges are
// listed first by the compiler) and adds one traceback row per frame left.
#include <fmt/format.h>

#include "vm/engine.h"
#include "vm/ops.h"
#include "vm/recycler.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

void reset_exception(ExceptionObject& e) {
  e.args.clear();
  e.traceback.clear();
  // A kept record holds little: a deep traceback's room goes back.
  if (e.traceback.capacity() > 16) [[unlikely]] std::vector<TracebackEntry>().swap(e.traceback);
  if (e.args.capacity() > 8) [[unlikely]] std::vector<Value>().swap(e.args);
  if (!e.attrs.entries().empty()) e.attrs = PyDict();  // one with no entries holds no value
  e.cls = Value::undef();
  e.cause = Value::none();
  e.context = Value::none();
  e.suppress_context = false;
}

// Exceptions used as control flow die by the thousand in each collection:
// their records, with the capacity of their argument and traceback arrays,
// serve the next ones instead of going back to the allocator (a shelf of a
// threshold's worth holds what one collection frees of them).
using ExceptionRecycler = Recycler<ExceptionObject, reset_exception, Heap::kInitialThreshold>;

// An exception of class cls with the n values at items as its arguments,
// written into the record's own array (a recycled one has the room).
Value new_exception_items(Vm& vm, Value cls, const Value* items, size_t n) {
  Owned<ExceptionObject> e = ExceptionRecycler::make();
  e->args.assign(items, items + n);
  e->cls = cls;
  return vm.heap.alloc(HeapObject::make_exception(std::move(e)));
}

}  // namespace

Value Vm::new_exception_args(Value cls, std::vector<Value> args) {
  Owned<ExceptionObject> e = ExceptionRecycler::make();
  e->args = std::move(args);
  e->cls = cls;
  return heap.alloc(HeapObject::make_exception(std::move(e)));
}

Value Vm::new_exception(Value cls, std::string_view message) {
  if (message.empty()) return new_exception_items(*this, cls, nullptr, 0);
  const Value text = new_str(message);
  return new_exception_items(*this, cls, &text, 1);
}

Value Vm::recursion_error() {
  return new_exception(exc_class(ExceptionClass::recursion_error), "maximum recursion depth exceeded");
}

Value Vm::new_exception_owned(Value cls, std::string message) {
  if (message.empty()) return new_exception_items(*this, cls, nullptr, 0);
  const Value text = new_str_owned(std::move(message));
  return new_exception_items(*this, cls, &text, 1);
}

Value Vm::new_key_error(Value key) { return new_exception_items(*this, exc_class(ExceptionClass::key_error), &key, 1); }

Value Vm::new_stop_iteration(Value v) {
  return new_exception_items(*this, exc_class(ExceptionClass::stop_iteration), &v, v.is_none() ? 0 : 1);
}

Value Vm::name_error(Value name) {
  auto t = heap.as_str(name);
  return new_exception_owned(exc_class(ExceptionClass::name_error),
                             fmt::format("name '{}' is not defined", t ? *t : "?"));
}

Value Vm::free_var_error(const CodeObject& code, uint32_t index) {
  Value name = Value::undef();
  if (index < code.cellvars.size()) name = code.cellvars[index];
  else if (index - code.cellvars.size() < code.freevars.size())
    name = code.freevars[index - code.cellvars.size()];
  auto t = heap.as_str(name);
  return new_exception_owned(
      exc_class(ExceptionClass::name_error),
      fmt::format("cannot access free variable '{}' where it is not associated with a value in "
                  "enclosing scope",
                  t ? *t : "?"));
}

namespace {

// Whether pred holds for some value inside nested tuples (tuples themselves
// excepted). The tuples are walked from a work list, not by native
// recursion: one nested 200,000 deep would overflow the native stack.
template <typename Pred>
bool find_leaf(Vm& vm, Value tuple, Pred pred) {
  std::vector<Value> todo{tuple};
  while (!todo.empty()) {
    Value t = todo.back();
    todo.pop_back();
    if (vm.is_tuple(t)) {
      for (size_t i = 0, n = vm.tuple_size(t); i < n; ++i) todo.push_back(vm.tuple_item(t, i));
    } else if (pred(t)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool Vm::is_subclass(Value cls, Value target) {
  // An except clause naming the exception's own class, first.
  if (cls == target && is_class(target)) return true;
  if (is_tuple(target)) {
    // A flat tuple of classes (isinstance(x, (int, float))) needs no work
    // list; nested tuples are walked after the flat items.
    bool nested = false;
    for (Value t : heap.get(target).items()) {
      if (is_tuple(t)) nested = true;
      else if (is_subclass(cls, t)) return true;
    }
    return nested && find_leaf(*this, target, [&](Value t) { return is_subclass(cls, t); });
  }
  if (!is_class(target)) return false;
  if (cls == target) return true;
  if (!is_class(cls)) return false;
  for (Value c : class_mro(cls))
    if (c == target) return true;
  return false;
}

bool Vm::exception_matches(Value exc, Value target) {
  if (!is_exception(exc)) return false;
  return is_subclass(exception_object(exc).cls, target);
}

bool Vm::is_exception_class(Value v) {
  if (is_tuple(v)) return !find_leaf(*this, v, [&](Value t) { return !is_exception_class(t); });
  if (!is_class(v)) return false;
  // is_subclass (v, BaseException), whose target needs no test.
  const Value base = exc_class(ExceptionClass::base_exception);
  if (v == base) return true;
  for (Value c : class_mro(v))
    if (c == base) return true;
  return false;
}

VmResult Vm::raise(Value operand) {
  if (is_exception(operand)) return VmResult::ok(operand);
  if (is_class(operand) && is_subclass(operand, exc_class(ExceptionClass::base_exception))) {
    VmResult r = call(operand, {}, {});
    if (r.is_err()) return r;
    if (is_exception(r.value)) return r;
  }
  return VmResult::err(new_exception(exc_class(ExceptionClass::type_error),
                                     "exceptions must derive from BaseException"));
}

void Vm::apply_context(Value exc) {
  if (handled.empty() || !is_exception(exc)) return;
  Value top = handled.back();
  if (top.is_none() || top == exc) return;
  ExceptionObject& e = exception_object_mut(exc);
  if (e.context.is_none()) e.context = top;
}

// The Raise instruction: pops its operands and gives the exception to raise.
Value Vm::raise_op(uint32_t arg) {
  if (arg == 0) {
    if (handled.empty() || handled.back().is_none())
      return new_exception(exc_class(ExceptionClass::runtime_error), "No active exception to reraise");
    return handled.back();
  }
  Value cause = Value::none();
  if (arg != 1) {
    cause = stack.back();
    stack.pop_back();
  }
  Value operand = stack.back();
  stack.pop_back();
  TempRoots roots(temp_roots);
  roots.push(cause);
  roots.push(operand);
  VmResult r = raise(operand);
  if (r.is_err()) return r.value;  // raised at once, no context step
  Value exc = r.value;
  roots.push(exc);
  if (arg != 1) {
    Value c = Value::none();
    if (!cause.is_none()) {
      VmResult rc = raise(cause);
      if (rc.is_err()) return rc.value;
      c = rc.value;
    }
    ExceptionObject& e = exception_object_mut(exc);
    e.cause = c;
    e.suppress_context = true;
  }
  apply_context(exc);
  return exc;
}

void Vm::add_traceback_entry(Value exc, const Frame& frame, uint32_t line) {
  // Every row of one code object names the same file: one interned str,
  // not a new one per row (a loop that raises and catches adds a row a turn).
  const CodeObject& code = *frame.code;
  if (code.filename_value.is_undef())
    code.filename_value = intern(code.filename ? std::string_view(*code.filename) : "");
  Value file = code.filename_value;
  Value name = frame.function.is_undef() ? new_str(frame.code->name)
                                         : function_object(frame.function).name;
  ExceptionObject& e = exception_object_mut(exc);
  if (!e.traceback.empty() && e.traceback.back().line == line && e.traceback.back().name == name)
    return;
  e.traceback.push_back({name, file, line});
}

bool Vm::unwind(Value& exc, size_t base) {
  if (!is_exception(exc))
    exc = new_exception(exc_class(ExceptionClass::type_error), "exceptions must derive from BaseException");
  for (;;) {
    if (frames.empty()) fatal("unwinding with no frame");
    Frame& f = frames.back();
    uint32_t index = f.pc == 0 ? 0 : f.pc - 1;
    uint32_t line = line_of(*f.code, index);
    if (const ExceptionTableEntry* row = handler_for(*f.code, index)) {
      f.pc = row->handler;
      size_t cut = f.locals_base + f.code->varnames.size() + row->depth;
      // Cut down to the row's depth; a stack below it (an unbound local
      // after a return popped a loop's iterator) is padded, so the handler
      // always finds the depth it was verified for.
      stack.resize(cut, kNone);
      stack.push_back(exc);
      add_traceback_entry(exc, f, line);
      size_t hcut = frames.back().exc_depth + row->handled_depth;
      if (handled.size() > hcut) handled.resize(hcut);
      handled.push_back(exc);
      return true;
    }
    add_traceback_entry(exc, f, line);
    Frame& g = frames.back();
    size_t cut = g.locals_base - g.released;
    size_t hcut = g.exc_depth;
    Value gen = g.inline_gen;
    const bool own_block = g.generator;
    frames.pop_back();
    if (stack.size() > cut) stack.resize(cut);
    if (handled.size() > hcut) handled.resize(hcut);
    // A generator's frame gives the stack below it back.
    if (own_block) stack.swap(g.parked);
    // A generator run in place by a for loop ends here; the loop raises.
    if (!gen.is_undef()) finish_inline_generator(gen, &exc);
    if (frames.size() < base) return false;
  }
}

namespace {

void format_into(Vm& vm, Value v, std::string& out, std::vector<Value>& seen) {
  if (!vm.is_exception(v)) {
    auto text = vm.to_str(v);
    out += text ? *text : vm.debug_text_of(v);
    return;
  }
  seen.push_back(v);
  const ExceptionObject& e = vm.exception_object(v);
  Value cause = e.cause, context = e.context;
  auto already = [&](Value x) {
    for (Value s : seen)
      if (s == x) return true;
    return false;
  };
  if (!cause.is_none()) {
    if (already(cause)) out += "<exception chain loops here>\n";
    else format_into(vm, cause, out, seen);
    out += "\nThe above exception was the direct cause of the following exception:\n\n";
  } else if (!context.is_none() && !e.suppress_context) {
    if (already(context)) out += "<exception chain loops here>\n";
    else format_into(vm, context, out, seen);
    out += "\nDuring handling of the above exception, another exception occurred:\n\n";
  }
  const ExceptionObject& x = vm.exception_object(v);
  if (!x.traceback.empty()) {
    out += "Traceback (most recent call last):\n";
    for (auto it = x.traceback.rbegin(); it != x.traceback.rend(); ++it) {
      auto file = vm.heap.as_str(it->file);
      auto name = vm.heap.as_str(it->name);
      out += fmt::format("  File \"{}\", line {}, in {}\n", file ? *file : "?", it->line,
                         name ? *name : "?");
    }
  }
  out += vm.class_name(x.cls);
  std::string text = vm.exception_str(v);
  if (!text.empty()) {
    out += ": ";
    out += text;
  }
  out += "\n";
}

}  // namespace

std::string Vm::format_exception(Value v) {
  std::string out;
  std::vector<Value> seen;
  TempRoots roots(temp_roots);
  roots.push(v);
  format_into(*this, v, out, seen);
  return out;
}

}  // namespace tessaran
