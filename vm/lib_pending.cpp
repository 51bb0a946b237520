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

TESSARAN_NATIVES_FORMAT(TESSARAN_PENDING)

#undef TESSARAN_PENDING

}  // namespace tessaran
