// install_runtime: the VmInstaller every program and test passes to
// Vm::create, so each Vm starts with the whole runtime library.
#pragma once

namespace tessaran {

class Vm;

// install_builtins, then install_modules.
void install_runtime(Vm& vm);

}  // namespace tessaran
