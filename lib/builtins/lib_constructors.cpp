// A call of a built-in class: its tag picks the construction.
#include "lib/builtins/lib_natives.h"
#include "vm/vm.h"

namespace tessaran {

VmResult call_builtin_type(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                           std::span<const KwArg> kwargs) {
  switch (tag) {
    case BuiltinTypeTag::object:
    case BuiltinTypeTag::type:
    case BuiltinTypeTag::property:
    case BuiltinTypeTag::staticmethod:
    case BuiltinTypeTag::classmethod:
    case BuiltinTypeTag::exception: return construct_class_kind(vm, cls, tag, args, kwargs);
    default: return construct_value_kind(vm, cls, tag, args, kwargs);
  }
}

}  // namespace tessaran
