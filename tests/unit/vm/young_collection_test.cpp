// Collections of the young objects only: old objects keep their marks, the
// write barrier remembers the old ones that are changed, and full
// collections still free everything unreachable.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_host.h"

namespace tessaran {
namespace {

// A young list of two small ints: what a store hands an old container.
Value young_payload(Vm& vm, int64_t n) { return vm.new_list({Value::small_int(n), Value::small_int(n + 1)}); }

bool holds_payload(Vm& vm, Value v, int64_t n) {
  const HeapObject& o = vm.heap.get(v);
  return o.is(ObjectKind::List) && o.items().size() == 2 && o.items()[0] == Value::small_int(n);
}

// Each way of storing into an old object keeps the young object it stores
// alive through a young collection, with nothing else referring to it.
TEST(YoungCollection, StoresIntoOldObjectsKeepTheYoungAlive) {
  struct Case {
    const char* what;
    std::function<Value(Vm&)> make;                    // the old container
    std::function<void(Vm&, Value, Value)> store;      // container, young value
    std::function<Value(Vm&, Value)> load;             // the value back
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
      {"instance attribute",
       [](Vm& vm) { return vm.new_instance(vm.new_class("Box", {})); },
       [](Vm& vm, Value c, Value v) { ASSERT_FALSE(vm.setattr(c, vm.intern("item"), v).is_err()); },
       [](Vm& vm, Value c) { return vm.getattr(c, vm.intern("item")).value; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto vm = testing::make_vm();
    TempRoots roots(vm->temp_roots);
    Value box = c.make(*vm);
    roots.push(box);
    vm->collect_garbage();  // box is old from here on
    ASSERT_EQ(vm->heap.marks[box.as_ref()], Heap::kOld);
    for (int64_t round = 0; round < 3; ++round) {
      c.store(*vm, box, young_payload(*vm, round));
      for (int i = 0; i < 100; ++i) (void)young_payload(*vm, -1);  // young garbage
      EXPECT_GE(vm->collect_at_safe_point(), 100u);
      Value got = c.load(*vm, box);
      ASSERT_TRUE(holds_payload(*vm, got, round)) << "round " << round;
      EXPECT_NE(vm->heap.marks[got.as_ref()], Heap::kYoung);
    }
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
    vm->collect_garbage();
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

// Native code may hold a mutable reference across a nested run and store
// through it afterwards: a collection inside the run keeps the object, and
// every object it makes old, remembered for the next one.
TEST(YoungCollection, CollectionInsideANestedRunKeepsHeldObjectsRemembered) {
  for (bool made_old_first : {true, false}) {
    SCOPED_TRACE(made_old_first ? "old list" : "young list");
    auto vm = testing::make_vm();
    TempRoots roots(vm->temp_roots);
    Value list = vm->new_list({});
    roots.push(list);
    if (made_old_first) vm->collect_garbage();
    std::vector<Value>& items = vm->heap.get_mut(list).list_items();
    const uint32_t depth = vm->native_depth;
    vm->native_depth = depth + 2;  // as inside a script call made by native code
    (void)vm->collect_at_safe_point();
    vm->native_depth = depth;
    EXPECT_EQ(vm->heap.marks[list.as_ref()], Heap::kRemembered);
    items.push_back(young_payload(*vm, 7));  // no new barrier
    (void)vm->collect_at_safe_point();
    ASSERT_TRUE(holds_payload(*vm, vm->heap.get(list).items()[0], 7));
    EXPECT_EQ(vm->heap.marks[list.as_ref()], Heap::kOld);
  }
}

// A slot freed by hand while old (and remembered) comes back young and off
// the remembered list.
TEST(YoungCollection, HandFreedOldSlotComesBackYoung) {
  auto vm = testing::make_vm();
  Value cell;
  {
    TempRoots roots(vm->temp_roots);
    cell = vm->new_cell(kNone);
    roots.push(cell);
    vm->collect_garbage();
    (void)vm->heap.get_mut(cell);
    ASSERT_EQ(vm->heap.marks[cell.as_ref()], Heap::kRemembered);
  }
  vm->heap.free_slot(cell.as_ref());
  EXPECT_EQ(vm->heap.marks[cell.as_ref()], Heap::kYoung);
  for (uint32_t s : vm->heap.remembered) EXPECT_NE(s, cell.as_ref());
  Value again = young_payload(*vm, 3);
  ASSERT_EQ(again.as_ref(), cell.as_ref());
  EXPECT_GE(vm->collect_at_safe_point(), 1u);  // unreachable, and young: freed
  EXPECT_TRUE(vm->heap.get(again).is_free());
}

}  // namespace
}  // namespace tessaran
