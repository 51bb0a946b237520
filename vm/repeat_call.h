// One callable called from native code with one positional argument, many
// times in a row (a sort's or min/max's key, a map or filter step): what
// Vm::call decides from the callable alone is decided once. A plain Python
// function taking exactly one parameter only has its argument laid down
// and its frame run; a native (abs, len) or a class the library constructs
// (str, int) is called through its function pointer, skipping call_any's
// dispatch. The callable must stay rooted by the caller while this lives;
// a function's object and parameter shape, a native's pointer and a
// class's tag never change once made.
#pragma once

#include "vm/vm.h"

namespace tessaran {

// Whether instantiate hands cls straight to the library's constructors
// (int, str, range, enumerate, type itself; not type's subclasses).
inline bool library_constructed(Vm& vm, Value cls, BuiltinTypeTag tag) {
  return tag == BuiltinTypeTag::type ? cls == vm.type(BuiltinType::type) : tag != BuiltinTypeTag::ordinary;
}

class RepeatCall {
 public:
  [[gnu::always_inline]] RepeatCall(Vm& vm, Value callable) : vm_(vm), callable_(callable) {
    if (!callable.is_ref()) return;
    const HeapObject& o = vm.heap.get(callable);
    if (o.is(ObjectKind::Function)) {
      if (o.function()->simple_argc == 1) plain_ = o.function();
    } else if (o.is(ObjectKind::BuiltinFunction)) {
      native_ = o.native().fn;
    } else if (o.is(ObjectKind::Type)) {
      const BuiltinTypeTag tag = o.cls()->tag;
      if (library_constructed(vm, callable, tag)) {
        library_type_ = true;
        tag_ = tag;
      }
    }
  }

  // A plain function's call lays the argument on the value stack, which
  // roots it for the call's whole run.
  bool plain() const { return plain_ != nullptr; }

  [[nodiscard]] VmResult operator()(Value arg) {
    if (plain_) [[likely]] return run(arg);
    if (native_ || library_type_) return run_native(arg);
    return vm_.call(callable_, std::span<const Value>(&arg, 1), {});
  }

 private:
  // The plain function's run (in vm/call.cpp, beside Vm::run_plain).
  VmResult run(Value arg);
  // A native's or a library class's call, counted as a native level as
  // call_any counts it; inline, as each item's call costs little more
  // than the native's own work.
  [[gnu::always_inline]] VmResult run_native(Value arg) {
    if (vm_.at_native_limit()) [[unlikely]]
      return VmResult::err(vm_.recursion_error());
    vm_.enter_native();
    const std::span<const Value> args(&arg, 1);
    VmResult r = native_ ? native_(vm_, args, {}) : vm_.library.call_builtin_type(vm_, callable_, tag_, args, {});
    vm_.leave_native();
    return r;
  }

  Vm& vm_;
  Value callable_;
  const FunctionObject* plain_ = nullptr;
  NativeFn native_ = nullptr;
  bool library_type_ = false;
  BuiltinTypeTag tag_{};
};

}  // namespace tessaran
