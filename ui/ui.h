// The reactive UI runtime's one entry point for the programs: registers the
// native modules _core, _dom and _view and fills the hooks through which the
// runtime core reaches ReactiveNode objects.
#pragma once

#include "vm/vm.h"

namespace tessaran {

// Registers the modules and fills the hooks (after install_runtime).
void install_ui(Vm& vm);
// The VmInstaller of the programs: install_runtime, then install_ui.
void install_runtime_and_ui(Vm& vm);

}  // namespace tessaran
