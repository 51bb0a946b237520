// LoadMethod on a receiver of a built-in kind: its result memoised per
// instruction and kind, so a site that always calls `list.append` finds the
// function without a look-up.
#pragma once

#include <cstdint>

#include "vm/code.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// LoadMethod's general step for instruction `index` (name code.names[arg]):
// the receiver on top of the stack becomes [callable, receiver] (receiver
// undef when the callable is not to get it). On an error the receiver is
// popped, exc set and false returned.
[[gnu::noinline]] bool load_method_site(Vm& vm, const CodeObject& code, uint32_t index, uint32_t arg,
                                        Value& exc);

}  // namespace tessaran
