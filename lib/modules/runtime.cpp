// The library's whole installation into a new Vm, in its fixed order: the
// built-in types come first, since the modules' objects are made of them.
#include "lib/modules/runtime.h"

#include "lib/builtins/lib_natives.h"
#include "lib/modules/registry.h"

namespace tessaran {

void install_runtime(Vm& vm) {
  install_builtins(vm);
  install_modules(vm);
}

}  // namespace tessaran
