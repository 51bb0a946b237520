// Shared by the type constructor and type.__new__.
#pragma once

#include <span>

#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// A class from a name, an iterable of bases and a namespace mapping: the
// mapping's pairs go into a fresh dict (keys must have a built-in hash) and
// then to Vm::create_class with the keyword pairs. The module is the
// namespace's "__module__" when module_from_ns is set and it has one, else
// default_module.
VmResult new_class_from(Vm& vm, Value name, Value bases, Value ns, Value default_module,
                        std::span<const KwArg> kwargs, bool module_from_ns);

}  // namespace tessaran
