// install_modules: the registration point of the module registry. Native and
// embedded modules enter it here, by name, with their init functions; nothing
// is imported at construction.
#include "vm/vm.h"

namespace tessaran {

void install_modules(Vm& vm) { (void)vm; }

}  // namespace tessaran
