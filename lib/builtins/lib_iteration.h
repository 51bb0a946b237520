// The iterator cursors that the iteration built-ins make (enumerate, zip,
// map, filter, two-argument iter, reversed of a str, list or tuple, and the
// forward sequence cursor of an instance with __getitem__), and one step of
// each.
#pragma once

#include "vm/engine.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// One step of the iterator object it when its cursor is one of the above:
// an item, exhausted or raised; Slow for any other cursor (and any value
// that is not an iterator object).
IterStep step_builtin_cursor(Vm& vm, Value it, Value& item);

}  // namespace tessaran
