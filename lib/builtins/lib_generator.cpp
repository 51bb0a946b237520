// The methods that drive generator objects by hand: __next__ (shared with
// the built-in iterator type), send, throw and close (one implementation
// each for generators, coroutines and async generators), and the two that
// the _asyncgen module builds async iteration on.
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/generator.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// A resumption seen from a script: a yield is the result, a return is a
// StopIteration carrying the value.
VmResult step_result(Vm& vm, const GeneratorStep& s) {
  switch (s.kind) {
    case GeneratorStep::Yielded: return VmResult::ok(s.value);
    case GeneratorStep::Returned: return VmResult::err(vm.new_stop_iteration(s.value));
    case GeneratorStep::Raised: break;
  }
  return VmResult::err(s.value);
}

VmResult gen_send(Vm& vm, std::span<const Value> args) {
  if (auto e = check_exact_args(vm, "send", args, 2)) return VmResult::err(*e);
  return step_result(vm, vm.resume_generator(args[0], args[1], ResumeMode::Send, Value::undef()));
}

VmResult gen_throw(Vm& vm, std::span<const Value> args) {
  if (auto e = check_arg_range(vm, "throw", args, 2, 4)) return VmResult::err(*e);
  Value what = args[1];
  Value exc;
  if (vm.is_exception(what)) {
    exc = what;
  } else if (vm.is_class(what) && vm.is_subclass(what, vm.exc_class(ExceptionClass::base_exception))) {
    VmResult made = vm.call(what, {}, {});
    if (made.is_err()) return made;
    exc = made.value;
  } else {
    return VmResult::err(vm.new_exception(vm.exc_class(ExceptionClass::type_error),
                                          "exceptions must derive from BaseException"));
  }
  TempRoots roots(vm.temp_roots);
  roots.push(exc);
  return step_result(vm, vm.resume_generator(args[0], Value::none(), ResumeMode::Throw, exc));
}

VmResult gen_close(Vm& vm, std::span<const Value> args) {
  if (auto e = check_exact_args(vm, "close", args, 1)) return VmResult::err(*e);
  return close_generator(vm, args[0]);
}

}  // namespace

VmResult m_generator_next(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__next__", args, 1)) return VmResult::err(*e);
  Value item;
  switch (vm.iter_next(args[0], item)) {
    case IterStep::Item: return VmResult::ok(item);
    case IterStep::Raised: return VmResult::err(item);
    default: break;
  }
  // A generator's return value travels in the StopIteration, as next() gives it.
  return VmResult::err(
      vm.new_stop_iteration(vm.heap.is_kind(args[0], ObjectKind::Generator) ? item : Value::none()));
}

VmResult m_generator_send(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return gen_send(vm, args);
}

VmResult m_generator_throw(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return gen_throw(vm, args);
}

VmResult m_generator_close(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return gen_close(vm, args);
}

VmResult m_async_generator_anext(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__anext__", args, 1)) return VmResult::err(*e);
  TempRoots roots(vm.temp_roots);
  roots.push(args[0]);
  VmResult mod = vm.import_module("_asyncgen");
  if (mod.is_err()) return mod;
  roots.push(mod.value);
  VmResult cls = vm.getattr(mod.value, vm.intern("ANext"));
  if (cls.is_err()) return cls;
  roots.push(cls.value);
  const Value call_args[1] = {args[0]};
  return vm.call(cls.value, call_args, {});
}

VmResult m_async_generator_async_yielded(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "_async_yielded", args, 1)) return VmResult::err(*e);
  bool yes = vm.heap.is_kind(args[0], ObjectKind::Generator) && vm.heap.get(args[0]).generator().yielded_directly;
  return VmResult::ok(Value::boolean(yes));
}

}  // namespace tessaran
