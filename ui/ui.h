// The reactive UI runtime's one entry point for the programs: registers the
// native modules _core, _dom and _view and fills the hooks through which the
// runtime core reaches ReactiveNode objects.
#pragma once

#include "vm/vm.h"

namespace tessaran {

void install_ui(Vm& vm);

}  // namespace tessaran
