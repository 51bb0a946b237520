// Generator operations shared by the native methods and the collector.
#pragma once

#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// close(): throws GeneratorExit into a started, suspended generator and
// gives None once it has finished; RuntimeError "generator ignored
// GeneratorExit" when it yields again; TypeError "close on a non-generator".
// Any other generator (finished, running, never started) just ends.
[[nodiscard]] VmResult close_generator(Vm& vm, Value gen);

}  // namespace tessaran
