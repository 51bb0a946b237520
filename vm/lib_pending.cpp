// Native functions whose groups are still to come: each raises
// NotImplementedError naming itself, so a script that reaches one learns
// exactly what is missing. A group leaves this list when its file arrives.
#include <fmt/format.h>

#include "vm/lib_natives.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult not_built(Vm& vm, std::string_view fn) {
  return VmResult::err(vm.new_error(ExceptionClass::not_implemented_error,
                                    fmt::format("{} is not built yet", fn)));
}

}  // namespace

#define TESSARAN_PENDING(fn) \
  VmResult fn(Vm& vm, std::span<const Value>, std::span<const KwArg>) { return not_built(vm, #fn); }

TESSARAN_NATIVES_OBJECTS(TESSARAN_PENDING)
TESSARAN_NATIVES_MATCH(TESSARAN_PENDING)
TESSARAN_NATIVES_NUMBERS(TESSARAN_PENDING)
TESSARAN_NATIVES_LIST(TESSARAN_PENDING)
TESSARAN_NATIVES_DICT(TESSARAN_PENDING)
TESSARAN_NATIVES_NUMBER(TESSARAN_PENDING)
TESSARAN_NATIVES_STR(TESSARAN_PENDING)
TESSARAN_NATIVES_BYTES(TESSARAN_PENDING)
TESSARAN_NATIVES_GENERATOR(TESSARAN_PENDING)

#undef TESSARAN_PENDING

// Constructors of the built-in classes.
VmResult construct_value_kind(Vm& vm, Value cls, BuiltinTypeTag, std::span<const Value>,
                              std::span<const KwArg>) {
  return not_built(vm, fmt::format("calling {}()", vm.class_name(cls)));
}

}  // namespace tessaran
