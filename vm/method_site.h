// LoadMethod on a receiver of a built-in kind: its result memoised per
// instruction and kind, so a site that always calls `list.append` finds the
// function without a look-up.
#pragma once

#include <cstdint>

#include "vm/code.h"
#include "vm/heap.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// LoadMethod's general step for instruction `index` (name code.names[arg]):
// the receiver on top of the stack becomes [callable, receiver] (receiver
// undef when the callable is not to get it). On an error the receiver is
// popped, exc set and false returned.
[[gnu::noinline]] bool load_method_site(Vm& vm, const CodeObject& code, uint32_t index, uint32_t arg,
                                        Value& exc);

// The memo's callable for obj at instruction `index` when it holds one for
// obj's kind and the current class generation (the receiver is obj itself);
// the loop asks before anything is handed out.
[[gnu::always_inline]] inline bool method_site_hit(const Heap& heap, uint64_t class_generation,
                                                   const CodeObject& code, uint32_t index, Value obj,
                                                   Value& callable) {
  if (!obj.is_ref() || code.method_sites.empty()) return false;
  const MethodSiteEntry& e = code.method_sites[index];
  if (e.kind != uint8_t(heap.get(obj).kind()) || e.generation != class_generation) return false;
  callable = e.method;
  return true;
}

}  // namespace tessaran
