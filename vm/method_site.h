// LoadMethod on a receiver of a built-in kind: its result memoised per
// instruction and kind, so a site that always calls `list.append` or a
// coroutine's `send` finds the function without a look-up.
#pragma once

#include <cstdint>

#include "vm/code.h"
#include "vm/heap.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// Which class a generator object belongs to: 0 generator, 1 coroutine, 2 async generator.
inline uint8_t generator_sort(const GeneratorObject& g) {
  return g.is_async_generator ? 2 : g.is_coroutine ? 1 : 0;
}

// LoadMethod's general step for instruction `index` (name code.names[arg]):
// the receiver on top of the stack becomes [callable, receiver] (receiver
// undef when the callable is not to get it). On an error the receiver is
// popped, exc set and false returned.
[[gnu::noinline]] bool load_method_site(Vm& vm, const CodeObject& code, uint32_t index, uint32_t arg,
                                        Value& exc);

// With [super, start, object] on top of the stack and the LoadMethod
// `index` next: when that site's memo holds the function the MRO gives for
// the pair, the three become [callable, object], as the call and the
// LoadMethod would leave them, and no super object is made (true).
[[gnu::noinline]] bool super_method_at_site(Vm& vm, const CodeObject& code, uint32_t index);

// The memo's callable for obj at instruction `index` when it holds one for
// obj's kind and the current class generation (the receiver is obj itself);
// the loop asks before anything is handed out.
[[gnu::always_inline]] inline bool method_site_hit(const Heap& heap, uint64_t class_generation,
                                                   const CodeObject& code, uint32_t index, Value obj,
                                                   Value& callable) {
  if (!obj.is_ref() || code.method_sites.empty()) return false;
  const MethodSiteEntry& e = code.method_sites[index];
  const HeapObject& o = heap.get(obj);
  if (e.kind != uint8_t(o.kind()) || e.generation != class_generation) return false;
  if (e.kind == uint8_t(ObjectKind::Generator) && e.sort != generator_sort(o.generator())) return false;
  callable = e.method;
  return true;
}

}  // namespace tessaran
