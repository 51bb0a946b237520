// One callable called from native code with one positional argument, many
// times in a row (a sort's or min/max's key, a map or filter step): what
// Vm::call decides from the callable alone (a plain Python function taking
// exactly one parameter, and where its object lies) is decided once, and
// each call only lays its argument down and runs the frame. The callable
// must stay rooted by the caller while this lives; a function's object and
// parameter shape never change once made.
#pragma once

#include "vm/vm.h"

namespace tessaran {

class RepeatCall {
 public:
  RepeatCall(Vm& vm, Value callable) : vm_(vm), callable_(callable) {
    if (callable.is_ref() && vm.heap.get(callable).is(ObjectKind::Function)) {
      const FunctionObject& fn = vm.function_object(callable);
      if (fn.simple_argc == 1) plain_ = &fn;
    }
  }

  // A plain function's call lays the argument on the value stack, which
  // roots it for the call's whole run.
  bool plain() const { return plain_ != nullptr; }

  [[nodiscard]] VmResult operator()(Value arg) {
    if (plain_) [[likely]] return run(arg);
    return vm_.call(callable_, std::span<const Value>(&arg, 1), {});
  }

 private:
  // The plain function's run (in vm/call.cpp, beside Vm::run_plain).
  VmResult run(Value arg);

  Vm& vm_;
  Value callable_;
  const FunctionObject* plain_ = nullptr;
};

}  // namespace tessaran
