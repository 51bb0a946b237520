// Collections of the young objects only: old objects keep their marks, the
// write barrier remembers the old ones that are changed, objects stay young
// until they have survived Heap::kOldAge collections, and full collections
// still free everything unreachable.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_host.h"
#include "vm/memory_budget.h"

namespace tessaran {
namespace {

// A young list of two small ints: what a store hands an old container.
Value young_payload(Vm& vm, int64_t n) { return vm.new_list({Value::small_int(n), Value::small_int(n + 1)}); }

bool holds_payload(Vm& vm, Value v, int64_t n) {
  if (!v.is_ref()) return false;
  const HeapObject& o = vm.heap.get(v);
  return o.is(ObjectKind::List) && o.items().size() == 2 && o.items()[0] == Value::small_int(n);
}

bool is_old(Vm& vm, Value v) { return (vm.heap.marks[v.as_ref()] & Heap::kOld) != 0; }

// Full collections until v is old (v must be rooted), and one more, after
// which nothing is counted as made old since.
void make_old(Vm& vm, Value v) {
  for (unsigned k = 0; k < Heap::kOldAge; ++k) vm.collect_garbage();
  ASSERT_TRUE(is_old(vm, v));
  vm.collect_garbage();
  ASSERT_EQ(vm.heap.promoted, 0u);
}

// Each way of storing into an old object keeps the young object it stores
// alive through the young collections that follow, with nothing else
// referring to it, until it is old itself; then the next store again.
TEST(YoungCollection, StoresIntoOldObjectsKeepTheYoungAlive) {
  struct Case {
    const char* what;
    std::function<Value(Vm&)> make;                // the old container
    std::function<void(Vm&, Value, Value)> store;  // container, young value
    std::function<Value(Vm&, Value)> load;         // the value back
  } cases[] = {
      {"list append", [](Vm& vm) { return vm.new_list({}); },
       [](Vm& vm, Value c, Value v) { vm.list_append(c, v); },
       [](Vm& vm, Value c) { return Value(vm.heap.get(c).items().back()); }},
      {"dict set", [](Vm& vm) { return vm.new_dict_value(); },
       [](Vm& vm, Value c, Value v) { vm.dict_set(c, vm.intern("k"), v); },
       [](Vm& vm, Value c) { return vm.dict_value(c, vm.intern("k")); }},
      {"cell set", [](Vm& vm) { return vm.new_cell(kNone); },
       [](Vm& vm, Value c, Value v) { ASSERT_TRUE(vm.cell_set(c, v)); },
       [](Vm& vm, Value c) { return vm.cell_get(c); }},
      {"instance attribute", [](Vm& vm) { return vm.new_instance(vm.new_class("Box", {})); },
       [](Vm& vm, Value c, Value v) { ASSERT_FALSE(vm.setattr(c, vm.intern("item"), v).is_err()); },
       [](Vm& vm, Value c) { return vm.getattr(c, vm.intern("item")).value; }},
      {"class attribute", [](Vm& vm) { return vm.new_class("Holder", {}); },
       [](Vm& vm, Value c, Value v) { ASSERT_FALSE(vm.setattr(c, vm.intern("item"), v).is_err()); },
       [](Vm& vm, Value c) { return vm.getattr(c, vm.intern("item")).value; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto vm = testing::make_vm();
    TempRoots roots(vm->temp_roots);
    Value box = c.make(*vm);
    roots.push(box);
    make_old(*vm, box);
    for (int64_t round = 0; round < 4; ++round) {
      c.store(*vm, box, young_payload(*vm, round));
      // Until the payload is old, and once more.
      for (unsigned k = 0; k <= Heap::kOldAge; ++k) {
        for (int i = 0; i < 100; ++i) (void)young_payload(*vm, -1);  // young garbage
        EXPECT_GE(vm->collect_at_safe_point(), 100u);
        Value got = c.load(*vm, box);
        ASSERT_TRUE(holds_payload(*vm, got, round)) << "round " << round << " collection " << k;
      }
      EXPECT_TRUE(is_old(*vm, c.load(*vm, box)));
    }
  }
}

// A young object stored, with no barrier, into an object that is young
// then and made old by the next collection: the new old object is traced
// by the collections after it until its referent is old as well.
TEST(YoungCollection, ObjectsMadeOldAreTracedUntilWhatTheyHoldIsOld) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "made old by a full collection" : "made old by a young collection");
    auto vm = testing::make_vm();
    TempRoots roots(vm->temp_roots);
    Value outer = vm->new_list({});
    roots.push(outer);
    for (unsigned k = 1; k < Heap::kOldAge; ++k) (void)vm->collect_at_safe_point();
    ASSERT_FALSE(is_old(*vm, outer));
    vm->list_append(outer, young_payload(*vm, 5));  // no barrier: outer is young
    if (full) {
      vm->collect_garbage();
    } else {
      (void)vm->collect_at_safe_point();
    }
    ASSERT_TRUE(is_old(*vm, outer));
    Value inner = vm->heap.get(outer).items()[0];
    EXPECT_EQ(vm->heap.marks[inner.as_ref()], Heap::kSurvivor);
    for (unsigned k = 0; k <= Heap::kOldAge; ++k) {
      for (int i = 0; i < 50; ++i) (void)young_payload(*vm, -1);
      (void)vm->collect_at_safe_point();
      ASSERT_TRUE(holds_payload(*vm, vm->heap.get(outer).items()[0], 5)) << k;
    }
    EXPECT_TRUE(is_old(*vm, inner));
  }
}

// What lives across fewer collections than make an object old dies young,
// freed by the next young collection once dropped, whether the collections
// it survived were young or full.
TEST(YoungCollection, ShortLivedObjectsDieYoung) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "young");
    auto vm = testing::make_vm();
    std::vector<Value> made;
    {
      TempRoots roots(vm->temp_roots);
      for (int i = 0; i < 300; ++i) {
        made.push_back(young_payload(*vm, i));
        roots.push(made.back());
      }
      for (unsigned k = 1; k < Heap::kOldAge; ++k) {
        if (full) {
          vm->collect_garbage();
        } else {
          (void)vm->collect_at_safe_point();
        }
      }
      for (Value v : made) ASSERT_TRUE(vm->heap.marks[v.as_ref()] & Heap::kSurvivor);
    }
    EXPECT_GE(vm->collect_at_safe_point(), made.size());
    for (Value v : made) EXPECT_TRUE(vm->heap.get(v).is_free());
  }
}

// Old garbage outlives young collections and goes at the next full one,
// which reports it in its count.
TEST(YoungCollection, OldGarbageWaitsForTheFullCollection) {
  auto vm = testing::make_vm();
  std::vector<Value> made;
  {
    TempRoots roots(vm->temp_roots);
    for (int i = 0; i < 500; ++i) {
      made.push_back(young_payload(*vm, i));
      roots.push(made.back());
    }
    make_old(*vm, made.back());
  }
  for (int i = 0; i < 3; ++i) {
    (void)young_payload(*vm, -1);
    EXPECT_GE(vm->collect_at_safe_point(), 1u);
    for (Value v : made) ASSERT_FALSE(vm->heap.get(v).is_free());
  }
  EXPECT_GE(vm->collect_garbage(), made.size());
  for (Value v : made) EXPECT_TRUE(vm->heap.get(v).is_free());
  EXPECT_EQ(vm->collect_garbage(), 0u);
}

// Once enough objects have been made old since the last full collection,
// a safe point collects in full: old garbage goes without any explicit
// request, and the count of objects made old starts again.
TEST(YoungCollection, SafePointCollectsInFullOnceEnoughIsMadeOld) {
  auto vm = testing::make_vm();
  std::vector<Value> made;
  {
    TempRoots roots(vm->temp_roots);
    Value keep = vm->new_list({});
    roots.push(keep);
    for (int i = 0; i < 60000; ++i) vm->list_append(keep, young_payload(*vm, i));
    for (unsigned k = 0; k < Heap::kOldAge; ++k) (void)vm->collect_at_safe_point();
    ASSERT_TRUE(is_old(*vm, keep));
    for (Value v : vm->heap.get(keep).items()) made.push_back(v);
  }
  // keep and its items are garbage now, old: some safe point soon frees them.
  bool freed = false;
  for (int k = 0; k < 4 && !freed; ++k) {
    (void)young_payload(*vm, -1);
    (void)vm->collect_at_safe_point();
    freed = vm->heap.get(made.front()).is_free();
  }
  ASSERT_TRUE(freed);
  for (Value v : made) EXPECT_TRUE(vm->heap.get(v).is_free());
  EXPECT_LT(vm->heap.promoted, made.size());
}

// Large payloads that die old (one object each, so few made old) still
// bring a full collection: the bytes held grow past a quarter more than the
// last full collection left (or a megabyte), and the next safe point frees
// them.
TEST(YoungCollection, LargePayloadsDyingOldBringAFullCollection) {
  auto vm = testing::make_vm();
  vm->collect_garbage();
  // Each list's items are more than half of what the thread holds (the
  // whole test program's, under glibc's malloc).
  const uint64_t start = thread_live_bytes();
  const size_t items = std::max<uint64_t>(start / 2, 2 << 20) / sizeof(Value);
  for (int round = 0; round < 5; ++round) {
    TempRoots roots(vm->temp_roots);
    Value big = vm->new_list({});
    roots.push(big);
    vm->heap.get_mut(big).list_items().assign(items, Value::small_int(round));
    for (unsigned k = 0; k < Heap::kOldAge; ++k) (void)vm->collect_at_safe_point();
    ASSERT_TRUE(is_old(*vm, big)) << round;
  }
  // The lists' slots are reused by the next ones: their bytes tell what is
  // held. At most the newest two lists can be held still, not all five.
  EXPECT_LT(thread_live_bytes(), start + 3 * items * sizeof(Value));
}

// Native code may hold a mutable reference across a nested run and store
// through it afterwards: collections inside the run, young or full, keep
// the object, and every object they make old, remembered for the next one
// outside it.
TEST(YoungCollection, CollectionsInsideANestedRunKeepHeldObjectsRemembered) {
  for (bool old_first : {true, false}) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(std::string(old_first ? "old list" : "young list") + (full ? ", full" : ", young"));
      auto vm = testing::make_vm();
      TempRoots roots(vm->temp_roots);
      Value list = vm->new_list({});
      roots.push(list);
      if (old_first) make_old(*vm, list);
      std::vector<Value>& items = vm->heap.get_mut(list).list_items();
      const uint32_t depth = vm->native_depth;
      vm->native_depth = depth + 2;  // as inside a script call made by native code
      for (unsigned k = 0; k <= Heap::kOldAge; ++k) {
        if (full) {
          vm->collect_garbage();
        } else {
          (void)vm->collect_at_safe_point();
        }
      }
      vm->native_depth = depth;
      ASSERT_TRUE(is_old(*vm, list));
      EXPECT_NE(vm->heap.marks[list.as_ref()] & Heap::kRemembered, 0);
      items.push_back(young_payload(*vm, 7));  // no new barrier
      for (unsigned k = 0; k <= Heap::kOldAge; ++k) {
        (void)vm->collect_at_safe_point();
        ASSERT_TRUE(holds_payload(*vm, vm->heap.get(list).items()[0], 7)) << k;
      }
    }
  }
}

// A slot freed by hand while old (and remembered) comes back young and off
// the lists.
TEST(YoungCollection, HandFreedOldSlotComesBackYoung) {
  auto vm = testing::make_vm();
  Value cell;
  {
    TempRoots roots(vm->temp_roots);
    cell = vm->new_cell(kNone);
    roots.push(cell);
    make_old(*vm, cell);
    (void)vm->heap.get_mut(cell);
    ASSERT_NE(vm->heap.marks[cell.as_ref()] & Heap::kRemembered, 0);
  }
  vm->heap.free_slot(cell.as_ref());
  EXPECT_EQ(vm->heap.marks[cell.as_ref()], 0);
  for (uint32_t s : vm->heap.remembered) EXPECT_NE(s, cell.as_ref());
  for (const auto& l : vm->heap.retraced)
    for (uint32_t s : l) EXPECT_NE(s, cell.as_ref());
  Value again = young_payload(*vm, 3);
  ASSERT_EQ(again.as_ref(), cell.as_ref());
  EXPECT_GE(vm->collect_at_safe_point(), 1u);  // unreachable, and young: freed
  EXPECT_TRUE(vm->heap.get(again).is_free());
}

// The collection threshold keeps its rule after young collections: half the
// slots in use (old garbage included), at least the initial threshold.
TEST(YoungCollection, ThresholdIsHalfTheSlotsInUse) {
  auto vm = testing::make_vm();
  TempRoots roots(vm->temp_roots);
  Value keep = vm->new_list({});
  roots.push(keep);
  for (int i = 0; i < 100000; ++i) vm->list_append(keep, young_payload(*vm, i));
  for (unsigned k = 0; k <= Heap::kOldAge; ++k) {
    (void)vm->collect_at_safe_point();
    const uint64_t live = vm->heap.size() - vm->heap.free_list.size();
    EXPECT_EQ(vm->heap.threshold(), std::max<uint64_t>(Heap::kInitialThreshold, live / 2)) << k;
    EXPECT_GE(vm->heap.threshold(), 50000u);
  }
}

}  // namespace
}  // namespace tessaran
