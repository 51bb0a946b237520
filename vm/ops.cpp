// The import entry the loop calls (the machinery is import.cpp's).
#include "vm/import.h"
#include "vm/vm.h"

namespace tessaran {

VmResult Vm::import_module(std::string_view name) { return import_module_from_sources(*this, name); }

}  // namespace tessaran
