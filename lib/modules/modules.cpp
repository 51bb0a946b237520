// install_modules: the registration point of the module registry. Native
// modules enter first, then the embedded library modules in table order,
// all by name with their init functions; nothing is imported here.
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

void install_modules(Vm& vm) {
  register_module(vm.modules, "sys", init_sys_module);
  register_module(vm.modules, "math", init_math_module);
  register_module(vm.modules, "time", init_time_module);
  register_module(vm.modules, "json", init_json_module);
  register_module(vm.modules, "random", init_random_module);
  register_module(vm.modules, "_tessaran", init_tessaran_module);
  register_module(vm.modules, "gc", init_gc_module);
  register_module(vm.modules, "binascii", init_binascii_module);
  register_module(vm.modules, "_env", init_env_module);
  for (const EmbeddedModule& m : EMBEDDED_MODULES) register_module(vm.modules, m.name, load_embedded_module);
}

}  // namespace tessaran
