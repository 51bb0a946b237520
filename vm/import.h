// Module import: sys.modules, then parent packages, then host bytecode, the
// module registry, and host source through the compiler hook. sys.path plays
// no part; where module files live is the host's business.
#pragma once

#include <string_view>

#include "vm/result.h"

namespace tessaran {

class Vm;

// The module for an absolute dotted name (the innermost module of a dotted
// name). Vm::import_module calls this.
[[nodiscard]] VmResult import_module_from_sources(Vm& vm, std::string_view name);

}  // namespace tessaran
