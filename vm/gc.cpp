// The collector: stop-the-world, non-moving mark and sweep over heap slots.
// It runs only at safe points (backward jumps, frame pushes of in-loop calls,
// explicit requests), where every live value is in a root: the stacks, the
// frames, the handled exceptions, the temporary roots and the permanent
// roots. Native code that holds values across anything that can run script
// code keeps them in a TempRoots guard. Class look-up caches are not roots:
// the sweep drops their entries for anything left unmarked.
#include <algorithm>
#include <cstring>

#include "vm/attr.h"
#include "vm/engine.h"
#include "vm/generator.h"
#include "vm/js_host.h"
#include "vm/memory_budget.h"
#include "vm/reactive_node.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Kinds whose payload holds no references: never traced, and their payload
// is never read.
constexpr uint64_t kLeafKinds =
    (uint64_t(1) << unsigned(ObjectKind::Str)) | (uint64_t(1) << unsigned(ObjectKind::Int)) |
    (uint64_t(1) << unsigned(ObjectKind::Bytes)) | (uint64_t(1) << unsigned(ObjectKind::ByteArray)) |
    (uint64_t(1) << unsigned(ObjectKind::BuiltinFunction)) | (uint64_t(1) << unsigned(ObjectKind::Range));

// Marks an object when it is first reached, so each is queued at most once.
// Inlined at every field it reads: a live heap is re-marked at every
// collection, several words per object. Since each slot is queued at most
// once, a queue with room for every slot never needs a test for room.
struct Marker {
  Heap& heap;
  uint32_t* top;                   // the next free place in the mark queue
  std::vector<uint32_t>& classes;  // every class reached, for the cache pruning
  uint8_t* marks = heap.marks.data();  // nothing allocates while marking
  uint32_t slots = heap.size();
  const uint32_t* head = top;  // the next object to trace

  // The child's slot is not read here: that read is a cache miss on most
  // of a large heap, so it is only prefetched, and run() reads it later.
  // A leaf is marked and not queued: nothing reads its slot.
  [[gnu::always_inline]] void add(Value v) {
    if (!v.is_ref()) return;
    uint32_t s = v.as_ref();
    if (s >= slots) [[unlikely]] fatal("heap reference beyond the slot array while marking");
    if (const uint8_t b = marks[s]; b != 0) {
      marks[s] = b | Heap::kMarked;
      return;
    }
    marks[s] = Heap::kMarked;
    __builtin_prefetch(heap.slots() + s);
    *top++ = s;
  }
  template <typename C>
  [[gnu::always_inline]] void add_all(const C& c) {
    for (Value v : c) add(v);
  }
  // A removed entry's undef key and value are no references: no test needed.
  [[gnu::always_inline]] void add_dict(const PyDict& d) {
    for (const auto& e : d.entries()) {
      add(e.key);
      add(e.value);
    }
  }
  // Everything an instance holds: its attributes and its class.
  [[gnu::always_inline]] void add_instance(const InstanceObject& inst) {
    if (inst.shape) {
      // The layout's names are permanent roots: only the values here.
      for (uint32_t i = 0, n = inst.shape->count; i < n; ++i) add(inst.values[i]);
    } else {
      add_dict(*inst.dict);
    }
    add(inst.cls);
  }
  // Code objects traced by this marking, by a hash of their address: the
  // frames, functions and generators of one code (ten thousand coroutines,
  // a closure made in a loop, a deep recursion) list the same values, and
  // a code seen again adds nothing. A collision only traces a code twice.
  static constexpr uint32_t kCodeMemo = 256;
  const CodeObject* code_seen[kCodeMemo] = {};

  void add_code(const CodeObject& c) {
    const uint32_t h = uint32_t((reinterpret_cast<uintptr_t>(&c) >> 4) * 0x9E3779B1u) >> 24;
    if (code_seen[h] == &c) return;
    code_seen[h] = &c;
    add_all(c.constants);
    add_all(c.names);
    add_all(c.varnames);
    add_all(c.cellvars);
    add_all(c.freevars);
    for (const auto& n : c.nested) add_code(*n);
  }
  void add_frame(const Frame& f) {
    add_all(f.cells);
    add_all(f.parked);
    add_all(f.saved_handled);
    add(f.globals);
    add(f.locals);
    add(f.function);
    add(f.inline_gen);
    add_code(*f.code);
  }

  void trace(uint32_t s, const HeapObject& o) {
    switch (o.kind()) {
      case ObjectKind::List:
      case ObjectKind::Tuple: add_all(o.items()); break;
      case ObjectKind::Dict:
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: add_dict(o.dict()); break;
      case ObjectKind::Instance: add_instance(o.instance()); break;
      case ObjectKind::Function: {
        const FunctionObject& f = *o.function();
        add_all(f.defaults);
        for (const auto& [k, v] : f.kwdefaults) {
          add(k);
          add(v);
        }
        add_all(f.closure);
        add(f.globals);
        add(f.name);
        add(f.qualname);
        add(f.annotations);
        if (f.dict) add_dict(*f.dict);
        add_code(*f.code);
        break;
      }
      case ObjectKind::Method:
        add(o.method().function);
        add(o.method().self);
        break;
      case ObjectKind::Module:
        add(o.module().name);
        add(o.module().globals);
        break;
      case ObjectKind::Template:
        add(o.template_().strings);
        add(o.template_().interpolations);
        break;
      case ObjectKind::Super:
        add(o.super().start_class);
        add(o.super().object);
        break;
      case ObjectKind::Cell:
      case ObjectKind::StaticMethod:
      case ObjectKind::ClassMethod: add(o.wrapped()); break;
      case ObjectKind::Slice:
        add(o.slice().start);
        add(o.slice().stop);
        add(o.slice().step);
        break;
      case ObjectKind::Property:
        add(o.property().fget);
        add(o.property().fset);
        add(o.property().fdel);
        break;
      case ObjectKind::Interpolation:
        add(o.interpolation().value);
        add(o.interpolation().expression);
        add(o.interpolation().conversion);
        add(o.interpolation().format_spec);
        break;
      case ObjectKind::Iterator:
        add(o.iter().obj);
        add(o.iter().aux);
        if (o.iter().iters) add_all(*o.iter().iters);
        break;
      case ObjectKind::Generator: {
        const GeneratorObject& g = o.generator();
        add(g.name);
        if (g.frame) add_frame(*g.frame);
        break;
      }
      case ObjectKind::Type: {
        classes.push_back(s);
        const ClassObject& c = *o.cls();
        add(c.name);
        add(c.module);
        add(c.metaclass);
        add_all(c.bases);
        add_all(c.mro);
        add_dict(c.dict);
        break;
      }
      case ObjectKind::Exception: {
        const ExceptionObject& e = *o.exception();
        add_all(e.args);
        for (const auto& row : e.traceback) {
          add(row.name);
          add(row.file);
        }
        add_dict(e.attrs);
        add(e.cls);
        add(e.cause);
        add(e.context);
        break;
      }
      case ObjectKind::Code: add_code(*o.code()); break;
      case ObjectKind::ReactiveNode: o.node()->for_each_value([&](Value v) { add(v); }); break;
      default: break;
    }
  }

  // Marking takes the queue in order (breadth first): every slot enters it
  // at most once, so a queue with room for every slot never wraps. The
  // slot of an object is prefetched when it is queued, again kSlotAhead
  // places before it is traced (a wide queue is long enough for it to have
  // left the cache meanwhile), and the item array, entry table, value
  // block or record of the object kAhead places further on is prefetched
  // before this one is traced, so that by the time an object is traced
  // both its slot and its values have arrived. kAhead covers the slot read
  // it takes and kSlotAhead that one's miss. The order of marking does not
  // matter.
  //
  // The state lives in locals: every mark is a byte store, which the
  // compiler must otherwise assume changes the fields it reads next.
  static constexpr uint32_t kAhead = 10;
  static constexpr uint32_t kSlotAhead = 4 * kAhead;

  // The first two lines of a block of n bytes: a small dict's entries
  // (24 bytes each) or a short list's items often straddle a line.
  [[gnu::always_inline]] static void prefetch_block(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    __builtin_prefetch(c);
    if (n > 64 - (reinterpret_cast<uintptr_t>(c) & 63)) __builtin_prefetch(c + 64);
  }
  [[gnu::always_inline]] static void prefetch_values(const HeapObject& o) {
    switch (o.kind()) {
      case ObjectKind::List: {
        const std::vector<Value>& items = o.list_items();
        prefetch_block(items.data(), items.size() * sizeof(Value));
        break;
      }
      case ObjectKind::Tuple: __builtin_prefetch(o.tuple_items().data()); break;
      case ObjectKind::Dict:
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: {
        const std::span<const DictEntry> entries = o.dict().entries();
        prefetch_block(entries.data(), entries.size_bytes());
        break;
      }
      case ObjectKind::Instance: {
        // Small instances hold their values in the slot, which is prefetched already.
        const InstanceObject& inst = o.instance();
        if (!inst.shape)
          __builtin_prefetch(inst.dict.get());
        else if (inst.values != inst.inl)
          __builtin_prefetch(inst.values);
        break;
      }
      // Records held outside the slot: ten thousand waiting coroutines are
      // as many frames, each read in full.
      case ObjectKind::Generator:
        if (const Frame* f = o.generator().frame.get()) {
          const char* p = reinterpret_cast<const char*>(f);
          static_assert(sizeof(Frame) <= 256);
          for (size_t at = 0; at < sizeof(Frame); at += 64) __builtin_prefetch(p + at);
        }
        break;
      case ObjectKind::Function: {
        const char* p = reinterpret_cast<const char*>(o.function());
        static_assert(sizeof(FunctionObject) <= 192);
        for (size_t at = 0; at < sizeof(FunctionObject); at += 64) __builtin_prefetch(p + at);
        break;
      }
      default: break;
    }
  }

  void run() {
    uint32_t* t = top;
    const uint32_t* h = head;
    uint8_t* const mk = marks;
    const uint32_t n_slots = slots;
    const HeapObject* const slot_array = heap.slots();
    auto push_ref = [&](Value v) __attribute__((always_inline)) {
      const uint32_t s = v.as_ref();
      if (s >= n_slots) [[unlikely]] fatal("heap reference beyond the slot array while marking");
      if (const uint8_t b = mk[s]; b != 0) {
        if (!(b & Heap::kMarked)) mk[s] = b | Heap::kMarked;  // a leaf
        return;
      }
      mk[s] = Heap::kMarked;
      __builtin_prefetch(slot_array + s);
      *t++ = s;
    };
    auto push = [&](Value v) __attribute__((always_inline)) {
      if (v.is_ref()) push_ref(v);
    };
    // push with no branch on the word. In small records (tree nodes,
    // linked cells) which fields hold references, and which of those are
    // marked already, follows no pattern from one object to the next, and
    // each guess missed costs more than this does. A non-reference reads
    // and writes slot 0's byte, set here, and the queue's top moves on only
    // for a slot marked here.
    mk[0] = Heap::kMarked;
    auto push_word = [&](Value v) __attribute__((always_inline)) {
      const uint32_t s = v.slot_or_zero();
      if (s >= n_slots) [[unlikely]] fatal("heap reference beyond the slot array while marking");
      const uint8_t b = mk[s];
      mk[s] = b | Heap::kMarked;
      __builtin_prefetch(slot_array + s);
      *t = s;
      t += b == 0;
    };
    while (h != t) {
      const size_t queued = size_t(t - h);
      if (queued > kSlotAhead) __builtin_prefetch(slot_array + h[kSlotAhead]);
      if (queued > kAhead) prefetch_values(slot_array[h[kAhead]]);
      const uint32_t s = *h++;
      const HeapObject& o = slot_array[s];
      switch (o.kind()) {
        case ObjectKind::List: {
          const std::vector<Value>& items = o.list_items();
          for (const Value* v = items.data(), *e = v + items.size(); v != e; ++v) push(*v);
          break;
        }
        case ObjectKind::Tuple: {
          // A tuple of no references is a leaf from now on: its items never change.
          const std::span<const Value> items = o.tuple_items();
          bool refs = false;
          for (Value v : items) {
            if (v.is_ref()) {
              refs = true;
              push_ref(v);
            }
          }
          if (!refs) mk[s] = Heap::kMarked | Heap::kLeaf;
          break;
        }
        case ObjectKind::Dict:
        case ObjectKind::Set:
        case ObjectKind::FrozenSet:
          for (const DictEntry& e : o.dict().entries()) {
            push(e.key);
            push(e.value);
          }
          break;
        case ObjectKind::Instance: {
          const InstanceObject& inst = o.instance();
          push(inst.cls);
          if (inst.shape) {
            const Value* v = inst.values;
            const Value* const e = v + inst.shape->count;
            if (v == inst.inl) {
              for (; v != e; ++v) push_word(*v);
            } else {
              // Larger records are mostly of a few classes whose fields
              // keep to one pattern, which the branches learn.
              for (; v != e; ++v) push(*v);
            }
          } else {
            for (const DictEntry& e : inst.dict->entries()) {
              push(e.key);
              push(e.value);
            }
          }
          break;
        }
        default:
          if (!((kLeafKinds >> unsigned(o.kind())) & 1)) {
            top = t;
            trace(s, o);
            t = top;
          } else {
            mk[s] = Heap::kMarked | Heap::kLeaf;
          }
          break;
      }
    }
    top = t;
    head = h;
  }
};

// Kinds the sweep must look at before freeing them.
constexpr uint64_t kSweepNoticed = (uint64_t(1) << unsigned(ObjectKind::Dict)) |
                                   (uint64_t(1) << unsigned(ObjectKind::JsObject)) |
                                   (uint64_t(1) << unsigned(ObjectKind::Generator));

// A generator whose frame has started and not finished: its clean-up code
// (finally blocks, with exits) must run before it is freed.
bool is_suspended(const HeapObject& o) {
  if (!o.is(ObjectKind::Generator)) return false;
  const GeneratorObject& g = o.generator();
  return !g.running && !g.finished && g.frame && g.frame->pc != 0;
}

}  // namespace

// Runs the clean-up code of generators found unreachable. The list stays on
// the temporary roots meanwhile: a collection inside that code must not
// free the generators still waiting, nor the one running (it holds no
// frame while it runs). Such a nested collection closes nothing itself.
void Vm::close_unreachable(const std::vector<Value>& gens) {
  closing_generators = 1;
  TempRoots roots(temp_roots);
  roots.push(gens.begin(), gens.end());
  for (Value g : gens) {
    VmResult r = close_generator(*this, g);
    if (r.is_err())
      host->write_stderr("Exception ignored while closing a generator:\n" + format_exception(r.value));
  }
  closing_generators = 0;
}

void Vm::release_js_handles() {
  if (heap.js_release.empty()) return;
  std::vector<int32_t> handles;
  handles.swap(heap.js_release);
  if (js_host && js_host->release) js_host->release(handles.data(), handles.size());
}

uint64_t Vm::collect_garbage() {
  probe_memo.forget();  // the sweep may free the table or the key it names
  big_int_memo_.fill({});  // its ints are no roots
  heap.clear_marks();
  Marker m{heap, heap.mark_stack(), heap.marked_classes};
  m.classes.clear();
  m.add_all(heap.permanent_roots);
  m.add_all(stack);
  for (const auto& f : frames) m.add_frame(f);
  m.add(sys_modules);
  m.add(builtins);
  m.add_all(handled);
  m.add_all(temp_roots);
  ui.for_each_root([&](Value v) { m.add(v); });
  m.run();

  // Suspended generators found unreachable survive this collection, so
  // that their clean-up code can run once the sweep is done. The heap lists
  // every generator's slot, so finding them needs no pass over the heap.
  std::vector<Value> closing;
  const uint8_t* marks = heap.marks.data();
  for (uint32_t s : heap.generators) {
    if ((marks[s] & Heap::kMarked) || !is_suspended(heap.slot(s))) continue;
    closing.push_back(Value::ref(s));
  }
  if (!closing.empty()) {
    m.add_all(closing);
    m.run();
  }
  for (uint32_t c : m.classes) prune_class_cache(heap.marks, *heap.slot(c).cls());
  // Slots already free count as marked: a heap that has shrunk holds many,
  // and the sweep then reads none of them.
  for (uint8_t* mk = heap.marks.data(); uint32_t s : heap.free_list) mk[s] = Heap::kMarked;

  // One pass over the marks, eight at a time: a word's unmarked slots are
  // its zero bytes, visited in order, and a word of eight live slots costs
  // one test. Marked slots are not read. Slot 0 and the padding past the
  // last slot count as marked.
  heap.fit_spare_items();
  uint64_t freed = 0;
  bool freed_dict = false;
  const uint32_t n = heap.size();
  heap.marks[0] = Heap::kMarked;
  std::fill(heap.marks.begin() + n, heap.marks.begin() + ((n + 7) & ~7u), Heap::kMarked);
  constexpr uint64_t kLowBits = 0x0101010101010101ull * Heap::kMarked;
  uint8_t* const marks_out = heap.marks.data();
  // The freed slots are listed in the mark queue, done with and with room
  // for every slot, and join the free list in one copy: a push per slot
  // reloads and stores the list's end around every payload release.
  uint32_t* const freed_from = heap.mark_stack();
  uint32_t* freed_to = freed_from;
  for (uint32_t base = 0; base < n; base += 8) {
    uint64_t w;
    std::memcpy(&w, marks + base, 8);
    uint64_t dead = ~w & kLowBits;
    if (dead != 0) {
      // The freed slots' bytes become 0, as a free slot's must be.
      const uint64_t kept = w & ~(dead * 0xFF);
      std::memcpy(marks_out + base, &kept, 8);
    }
    while (dead != 0) {
      const uint32_t i = base + (unsigned(__builtin_ctzll(dead)) >> 3);
      dead &= dead - 1;
      const HeapObject& o = heap.slot_unchecked(i);
      if (o.is_free()) continue;
      if ((kSweepNoticed >> unsigned(o.kind())) & 1) [[unlikely]] {
        switch (o.kind()) {
          case ObjectKind::Dict: freed_dict = true; break;
          case ObjectKind::JsObject:
            if (o.js_handle() != 0) heap.js_release.push_back(o.js_handle());
            break;
          case ObjectKind::Generator:
            // Everything it reaches may be freed already: it must have been found above.
            if (is_suspended(o)) [[unlikely]] fatal("a suspended generator missing from the heap's list");
            break;
          default: break;
        }
      }
      heap.sweep_slot(i);
      *freed_to++ = i;
    }
  }
  freed = uint64_t(freed_to - freed_from);
  heap.free_list.insert(heap.free_list.end(), freed_from, freed_to);
  // The generators that remain (the closing ones among them).
  std::erase_if(heap.generators, [&](uint32_t s) { return !(marks[s] & Heap::kMarked); });
  // A freed dict's slot may come back as another dict with the same version.
  if (freed_dict) ++dict_cache_epoch;
  const uint64_t made = heap.allocations;
  heap.allocations = 0;
  ++heap.collections;
  uint64_t live = heap.size() - heap.free_list.size();
  // The next collection once half as many objects as are live have been
  // made: the heap peaks at one and a half times the live one. Marking then
  // costs two live objects per allocation, but every fresh page is dear (a
  // fault and its zeroing), and a threshold of one and a half times live
  // cost as much CPU time over bench/runtime for 6% more peak memory. Room
  // the heap's last huge page has already costs no page (see Heap::pace).
  const uint64_t allocated = thread_allocated_bytes();
  const uint64_t payload = allocated != 0 ? allocated - heap.allocated_at_collection : UINT64_MAX;
  heap.allocated_at_collection = allocated;
  heap.set_threshold(Heap::pace(live, made, payload, heap.backed_room()));
  pace_to_budget();
  if (!closing.empty() && !closing_generators) close_unreachable(closing);
  release_js_handles();
  return freed;
}

}  // namespace tessaran
