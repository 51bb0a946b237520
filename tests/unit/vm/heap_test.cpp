// Heap slots: slot 0, the LIFO free list, replace, stable addresses.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "test_host.h"
#include "tests/huge_pages.h"

namespace tessaran {
namespace {

TEST(Heap, NonReferencesReadSlotZero) {
  Heap heap;
  for (Value v : {kNone, Value::small_int(5), kTrue, kUndef, Value::number(2.5)}) {
    EXPECT_EQ(&heap.get(v), &heap.slot(0));
    EXPECT_TRUE(heap.get(v).is_free());
  }
}

TEST(Heap, FirstAllocationsAppendAfterSlotZero) {
  Heap heap;
  for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(heap.alloc(HeapObject::make_cell(kNone)).as_ref(), i);
  EXPECT_EQ(heap.allocations, 5u);
  EXPECT_EQ(heap.size(), 6u);
}

TEST(Heap, FreeListIsLastInFirstOut) {
  // Free the listed slots in order; the next allocations take them back reversed.
  struct Case {
    std::vector<uint32_t> freed;
    std::vector<uint32_t> next;
  } cases[] = {
      {{7, 9}, {9, 7, 11}},
      {{3}, {3, 11}},
      {{1, 2, 3}, {3, 2, 1, 11}},
  };
  for (const Case& c : cases) {
    Heap heap;
    for (int i = 0; i < 10; ++i) (void)heap.alloc(HeapObject::make_cell(kNone));
    for (uint32_t s : c.freed) heap.free_slot(s);
    for (uint32_t s : c.freed) EXPECT_TRUE(heap.slot(s).is_free());
    for (uint32_t want : c.next) EXPECT_EQ(heap.alloc(HeapObject::make_cell(kTrue)).as_ref(), want);
  }
}

TEST(Heap, ReplaceChangesKindInPlace) {
  Heap heap;
  Value v = heap.alloc(HeapObject::make_list({Value::small_int(1)}));
  heap.replace(v.as_ref(), HeapObject::make_str(StrObject::from_text("hello")));
  EXPECT_EQ(heap.as_str(v), "hello");
  heap.replace(v.as_ref(), HeapObject::make_range(0, 10, 2));
  EXPECT_EQ(heap.get(v).range().stop, 10);
}

TEST(Heap, SlotAddressesSurviveGrowth) {
  Heap heap;
  Value first = heap.alloc(HeapObject::make_list({Value::small_int(1)}));
  HeapObject* addr = &heap.get_mut(first);
  std::vector<Value>* items = &addr->list_items();
  for (int i = 0; i < 3 * int(Heap::kChunkSize); ++i) (void)heap.alloc(HeapObject::make_cell(kNone));
  EXPECT_GE(heap.capacity(), 3 * Heap::kChunkSize);
  EXPECT_EQ(&heap.get_mut(first), addr);
  items->push_back(Value::small_int(2));
  EXPECT_EQ(heap.get(first).items().size(), 2u);
}

TEST(Heap, OwnedRecordsAreReleasedWithTheirSlot) {
  static int released = 0;
  released = 0;
  Heap heap;
  Value v = heap.alloc(HeapObject::make_opaque(new int(3), [](void* p) {
    delete static_cast<int*>(p);
    ++released;
  }));
  EXPECT_EQ(released, 0);
  heap.free_slot(v.as_ref());
  EXPECT_EQ(released, 1);
  // A recycled slot holds only the new object.
  Value w = heap.alloc(HeapObject::make_cell(kTrue));
  EXPECT_EQ(w, v);
  EXPECT_EQ(released, 1);
}

// Slots are built only as they are handed out: whatever the heap's reach
// (within the first slots, their exact end, past the first huge page step),
// going away releases each live record once and nothing else.
TEST(Heap, TeardownReleasesExactlyTheSlotsHandedOut) {
  static int released = 0;
  const uint32_t counts[] = {1, Heap::kChunkSize - 1, Heap::kChunkSize, 9 * Heap::kChunkSize + 3};
  for (uint32_t n : counts) {
    released = 0;
    int freed = 0;
    {
      Heap heap;
      auto record = [] {
        return HeapObject::make_opaque(new int(7), [](void* p) {
          delete static_cast<int*>(p);
          ++released;
        });
      };
      std::vector<Value> made;
      for (uint32_t i = 0; i < n; ++i) made.push_back(heap.alloc(record()));
      EXPECT_EQ(heap.size(), n + 1) << n;
      EXPECT_GE(heap.capacity(), heap.size()) << n;
      for (size_t i = 0; i < made.size(); i += 3) {
        heap.free_slot(made[i].as_ref());
        ++freed;
      }
      EXPECT_EQ(released, freed) << n;
      // Freed slots come back first; the rest extend the heap.
      for (int i = 0; i < freed + 5; ++i) {
        Value v = heap.alloc(HeapObject::make_cell(Value::small_int(i)));
        EXPECT_EQ(heap.get(v).cell(), Value::small_int(i)) << n;
      }
      EXPECT_EQ(heap.size(), n + 6) << n;
      EXPECT_EQ(released, freed) << n;
    }
    EXPECT_EQ(released, int(n)) << n;
  }
}

// Whether a tuple's items lie inside its own slot.
bool items_in_slot(const HeapObject& o) {
  const char* p = reinterpret_cast<const char*>(o.items().data());
  const char* slot = reinterpret_cast<const char*>(&o);
  return p >= slot && p < slot + sizeof(HeapObject);
}

std::vector<Value> numbered(size_t n) {
  std::vector<Value> v;
  v.reserve(n);
  for (size_t k = 0; k < n; ++k) v.push_back(Value::small_int(int32_t(k) + 100));
  return v;
}

TEST(Heap, ShortTuplesHoldTheirItemsInTheirSlot) {
  // Every way a tuple is made, at each length around the inline limit.
  for (size_t n = 0; n <= TupleObject::kInline + 3; ++n) {
    Heap heap;
    const std::vector<Value> want = numbered(n);
    const bool inline_items = n <= TupleObject::kInline;
    const Value made[] = {heap.alloc(HeapObject::make_tuple(numbered(n))),
                          heap.alloc_tuple(numbered(n)),
                          n ? heap.alloc_tuple_of(want.data(), n) : heap.alloc_tuple(numbered(0))};
    for (Value t : made) {
      const HeapObject& o = heap.get(t);
      ASSERT_TRUE(o.is(ObjectKind::Tuple));
      EXPECT_EQ(o.items(), want) << n;
      EXPECT_EQ(o.tuple_items().size(), n);
      EXPECT_EQ(items_in_slot(o), inline_items) << n;
      EXPECT_EQ(o.cached_hash(), nullptr);
    }
    // Freed and made again in the same slot: only the new words show.
    for (Value t : made) heap.free_slot(t.as_ref());
    const std::vector<Value> other(n, kTrue);
    Value again = n ? heap.alloc_tuple_of(other.data(), n) : heap.alloc_tuple({});
    EXPECT_EQ(again, made[2]);
    EXPECT_EQ(heap.get(again).items(), other);
  }
}

TEST(Heap, MovedTuplesReadTheirItemsWhereTheyLand) {
  for (size_t n : {size_t(1), size_t(TupleObject::kInline), size_t(TupleObject::kInline + 1), size_t(12)}) {
    Heap heap;
    Value v = heap.alloc(HeapObject::make_cell(kNone));
    heap.replace(v.as_ref(), HeapObject::make_tuple(numbered(n)));
    const HeapObject& o = heap.get(v);
    EXPECT_EQ(o.items(), numbered(n));
    EXPECT_EQ(items_in_slot(o), n <= TupleObject::kInline);
    // One tuple over another, then a move out of a slot into a temporary.
    heap.get(v).cache_hash(99);
    heap.replace(v.as_ref(), HeapObject::make_tuple(std::vector<Value>(n, kFalse)));
    EXPECT_EQ(heap.get(v).items(), std::vector<Value>(n, kFalse));
    EXPECT_EQ(heap.get(v).cached_hash(), nullptr);
    HeapObject out = std::move(heap.get_mut(v));
    EXPECT_TRUE(heap.get(v).is_free());
    EXPECT_EQ(out.items(), std::vector<Value>(n, kFalse));
    EXPECT_EQ(items_in_slot(out), n <= TupleObject::kInline);
  }
}

TEST(Heap, ShortItemArraysAreKeptForTakeItems) {
  Heap heap;
  // An array a short tuple copied its items from comes back, emptied, for a
  // request of its capacity; a long tuple keeps the array it was given.
  for (size_t n = 1; n <= 4; ++n) {
    std::vector<Value> items = numbered(n);
    const Value* array = items.data();
    Value t = heap.alloc_tuple(std::move(items));
    EXPECT_TRUE(items_in_slot(heap.get(t)));
    EXPECT_NE(heap.take_items(n + 1).data(), array);  // another size: a fresh array
    std::vector<Value> again = heap.take_items(n);
    EXPECT_EQ(again.data(), array) << n;
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(again.capacity(), n);
  }
  std::vector<Value> long_items = numbered(9);
  const Value* long_array = long_items.data();
  Value long_tuple = heap.alloc_tuple(std::move(long_items));
  EXPECT_EQ(heap.get(long_tuple).items().data(), long_array);
  heap.free_slot(long_tuple.as_ref());
  std::vector<Value> fresh = heap.take_items(9);
  EXPECT_TRUE(fresh.empty());
  EXPECT_GE(fresh.capacity(), 9u);
  // A short list's array is kept too.
  Value list = heap.alloc(HeapObject::make_list(numbered(2)));
  const Value* list_array = heap.get(list).items().data();
  heap.free_slot(list.as_ref());
  EXPECT_EQ(heap.take_items(2).data(), list_array);
  EXPECT_EQ(heap.take_items(0).capacity(), 0u);
}

// Pages holding [p, p + bytes) that are in.
size_t resident_pages(const void* p, size_t bytes) {
  const auto from = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095);
  bytes += reinterpret_cast<uintptr_t>(p) - from;
  std::vector<unsigned char> in((bytes + 4095) / 4096);
  if (mincore(reinterpret_cast<void*>(from), bytes, in.data()) != 0) return 0;
  return size_t(std::count_if(in.begin(), in.end(), [](unsigned char b) { return b & 1; }));
}

// The room a heap has without a page it does not hold: its free slots and
// what is in of the step its last slot is in. Taking exactly that many
// slots brings in no page; with a huge page under the step, the room is the
// whole rest of the step, and the next slot starts a step.
TEST(Heap, BackedRoomTakesNoPageTheHeapDoesNotHold) {
  constexpr uint32_t kStep = uint32_t((size_t(2) << 20) / sizeof(HeapObject));
  struct Case {
    uint32_t size;  // slots present, slot 0 included
    uint32_t freed;
  };
  const Case cases[] = {
      {1, 0},
      {Heap::kChunkSize, 0},
      {Heap::kChunkSize + 1, 0},
      {Heap::kChunkSize + 1, 100},
      {Heap::kChunkSize + kStep, 0},
      {Heap::kChunkSize + kStep, 5000},
      {Heap::kChunkSize + kStep + 7, 0},
  };
  for (const Case& c : cases) {
    Heap heap;
    std::vector<Value> made;
    while (heap.size() < c.size) made.push_back(heap.alloc(HeapObject::make_cell(kNone)));
    for (uint32_t k = 0; k < c.freed; ++k) heap.free_slot(made[k].as_ref());
    const uint32_t step_end =
        c.size <= Heap::kChunkSize ? Heap::kChunkSize
                                   : Heap::kChunkSize + (c.size - Heap::kChunkSize + kStep - 1) / kStep * kStep;
    const uint64_t room = heap.backed_room();
    ASSERT_GE(room, c.freed) << c.size;
    ASSERT_LE(room, c.freed + (step_end - c.size)) << c.size;
    const size_t bytes = size_t(heap.capacity()) * sizeof(HeapObject);
    const size_t pages = resident_pages(heap.slots(), bytes);
    const bool whole = c.size > Heap::kChunkSize && resident_pages(heap.slots() + step_end - 1, 4096) == 1;
    if (whole) EXPECT_EQ(room, c.freed + (step_end - c.size)) << c.size;
    for (uint64_t k = 0; k < room; ++k) (void)heap.alloc(HeapObject::make_cell(kNone));
    EXPECT_EQ(resident_pages(heap.slots(), bytes), pages) << c.size;
    EXPECT_EQ(heap.backed_room(), 0u) << c.size;
    if (whole) EXPECT_EQ(heap.size(), step_end) << c.size;
  }
}

// The next threshold: half the live count (at least the floor), raised into
// the step's room, less the slack, up to twice the live count, only when the
// last cycle's garbage took no more payload than slots.
TEST(Heap, PaceTakesTheStepsRoomForGarbageOfSlotsOnly) {
  constexpr uint64_t kFloor = Heap::kInitialThreshold;
  constexpr uint64_t kSlack = Heap::kRoomSlack;
  constexpr uint64_t kUnknown = UINT64_MAX;
  struct Case {
    uint64_t live, made, payload, room, want;
  };
  const Case cases[] = {
      {1000, 50000, 0, 0, kFloor},
      {1000, 50000, 0, 30000, kFloor},  // at most twice the live count
      {15000, 50000, 0, 60000, 30000},
      {100000, 50000, 0, 0, 50000},
      {100000, 50000, 0, kSlack, 50000},
      {100000, 50000, 0, 90000, 90000 - kSlack},
      {100000, 50000, 50000 * 64, 90000, 90000 - kSlack},
      {100000, 50000, 0, 500000, 200000},
      {100000, 50000, 50000 * 64 + 1, 90000, 50000},  // payloads cost more than slots
      {100000, 50000, kUnknown, 90000, 50000},
      {100000, 0, 1, 90000, 50000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Heap::pace(c.live, c.made, c.payload, c.room), c.want)
        << c.live << " " << c.made << " " << c.payload << " " << c.room;
  }
}

TEST(Collector, SweepFreesExactlyTheUnreachableAmongLongLiveRuns) {
  auto vm = testing::make_vm();
  vm->collect_garbage();
  // Runs of live slots of every length around the sweep's eight-slot steps,
  // each followed by one or two dead ones.
  std::vector<Value> live, dead;
  TempRoots roots(vm->temp_roots);
  for (int run = 0; run < 40; ++run) {
    for (int k = 0; k < run; ++k) {
      Value v = vm->new_list({Value::small_int(run), Value::small_int(k)});
      roots.push(v);
      live.push_back(v);
    }
    for (int k = 0; k <= run % 2; ++k) dead.push_back(vm->new_list({kNone}));
  }
  EXPECT_GE(vm->collect_garbage(), dead.size());
  for (Value v : dead) EXPECT_TRUE(vm->heap.get(v).is_free());
  for (size_t i = 0; i < live.size(); ++i) {
    const HeapObject& o = vm->heap.get(live[i]);
    ASSERT_TRUE(o.is(ObjectKind::List)) << i;
    EXPECT_EQ(o.items().size(), 2u);
  }
  // Nothing new became garbage: a second collection frees nothing.
  EXPECT_EQ(vm->collect_garbage(), 0u);
}

// Marking reaches everything through each container kind, along chains
// far longer than any queue ahead of the tracing and fans far wider, with
// leaves (texts, big ints) hanging off every link; nothing unreachable
// beside them survives.
TEST(Collector, MarkingReachesLongChainsAndWideFansOfEveryContainer) {
  enum class Link { List, Tuple, Dict, Instance, Cell, Method };
  struct Case {
    Link link;
    int length;
  };
  const Case cases[] = {{Link::List, 1},      {Link::List, 5000},  {Link::Tuple, 3000},
                        {Link::Dict, 3000},   {Link::Instance, 9}, {Link::Instance, 4000},
                        {Link::Cell, 17},     {Link::Cell, 3000},  {Link::Method, 3000},
                        {Link::List, 12000},  {Link::Tuple, 7000}, {Link::Dict, 7000},
                        {Link::Instance, 7000}};
  for (const Case& k : cases) {
    auto vm = testing::make_vm();
    vm->collect_garbage();
    std::vector<Value> live, dead;
    Value next = kNone, first_text = kNone;
    for (int i = 0; i < k.length; ++i) {
      Value text = vm->new_str("t" + std::to_string(i));
      if (i == 0) first_text = text;
      Value big = vm->heap.alloc(HeapObject::make_int((int64_t(1) << 50) + i));
      dead.push_back(vm->new_str("dead" + std::to_string(i)));
      Value node;
      switch (k.link) {
        case Link::List: node = vm->new_list({text, next, big}); break;
        case Link::Tuple: node = vm->new_tuple({big, next, text}); break;
        case Link::Dict: {
          PyDict d;
          d.set(vm->heap, text, next);
          d.set(vm->heap, Value::small_int(i), big);
          node = vm->new_dict(std::move(d));
          break;
        }
        case Link::Instance: {
          PyDict attrs;
          attrs.set(vm->heap, text, big);
          attrs.set(vm->heap, Value::small_int(0), next);
          node = vm->heap.alloc_instance(std::move(attrs), kNone);
          break;
        }
        case Link::Cell:
          node = vm->heap.alloc(HeapObject::make_cell(vm->new_tuple({next, text, big})));
          live.push_back(vm->heap.get(node).wrapped());
          break;
        case Link::Method: node = vm->heap.alloc(HeapObject::make_method(vm->new_list({text, big}), next)); break;
      }
      if (k.link == Link::Method) live.push_back(vm->heap.get(node).method().function);
      live.insert(live.end(), {text, big, node});
      next = node;
    }
    // A wide fan on top: one list holding every link and leaf directly.
    Value fan = vm->new_list(live);
    TempRoots roots(vm->temp_roots);
    roots.push(fan);
    std::vector<ObjectKind> kinds;
    for (Value v : live) kinds.push_back(vm->heap.get(v).kind());
    EXPECT_EQ(vm->collect_garbage(), dead.size()) << k.length;
    for (Value v : dead) EXPECT_TRUE(vm->heap.get(v).is_free());
    for (size_t i = 0; i < live.size(); ++i) ASSERT_EQ(vm->heap.get(live[i]).kind(), kinds[i]) << i;
    // The chain alone, without the fan, keeps all of it too.
    vm->heap.get_mut(fan).list_items().clear();
    roots.push(next);
    EXPECT_EQ(vm->collect_garbage(), 0u) << k.length;
    for (size_t i = 0; i < live.size(); ++i) ASSERT_EQ(vm->heap.get(live[i]).kind(), kinds[i]) << i;
    EXPECT_EQ(vm->heap.as_str(first_text), std::optional<std::string_view>("t0"));
  }
}

// Many functions share each code object; code objects far outnumber the
// marker's memo of those it has traced, so holders of different codes
// collide there. Every value a code or its nested code lists stays alive
// while one holder does, whatever the order the holders are reached in, and
// goes with the last of them.
TEST(Collector, CodeListsStayAliveThroughEveryHolderOfTheirCode) {
  auto vm = testing::make_vm();
  vm->collect_garbage();
  constexpr int kCodes = 700, kHolders = 3;
  std::vector<Value> consts, nested_consts, fns;
  std::vector<CodeRef> codes;
  for (int c = 0; c < kCodes; ++c) {
    auto code = std::make_shared<CodeObject>();
    auto inner = std::make_shared<CodeObject>();
    consts.push_back(vm->new_str("const" + std::to_string(c)));
    nested_consts.push_back(vm->new_str("nested" + std::to_string(c)));
    code->constants = {Value::small_int(c), consts.back()};
    inner->names = {nested_consts.back()};
    code->nested.push_back(inner);
    codes.push_back(code);
  }
  TempRoots roots(vm->temp_roots);
  // Holders in turn: code 0, 1, ..., then again, so each code is met apart.
  for (int h = 0; h < kHolders; ++h) {
    for (int c = 0; c < kCodes; ++c) {
      Owned<FunctionObject> f = Owned<FunctionObject>::make();
      f->code = codes[c];
      fns.push_back(vm->heap.alloc(HeapObject::make_function(std::move(f))));
      roots.push(fns.back());
    }
  }
  codes.clear();  // the functions own their codes now
  auto text = [&](Value v) { return std::string(vm->heap.as_str(v).value_or("<freed>")); };
  EXPECT_EQ(vm->collect_garbage(), 0u);
  for (int c = 0; c < kCodes; ++c) {
    ASSERT_EQ(text(consts[c]), "const" + std::to_string(c));
    ASSERT_EQ(text(nested_consts[c]), "nested" + std::to_string(c));
  }
  // Only the last holder of each odd code stays: the even codes' values go
  // with their functions, in the same collection.
  vm->temp_roots.resize(vm->temp_roots.size() - fns.size());
  for (int c = 1; c < kCodes; c += 2) roots.push(fns[size_t(kHolders - 1) * kCodes + c]);
  EXPECT_EQ(vm->collect_garbage(), size_t(kHolders * kCodes - kCodes / 2 + kCodes));
  for (int c = 0; c < kCodes; ++c) {
    if (c % 2) {
      ASSERT_EQ(text(consts[c]), "const" + std::to_string(c));
      ASSERT_EQ(text(nested_consts[c]), "nested" + std::to_string(c));
    } else {
      ASSERT_TRUE(vm->heap.get(consts[c]).is_free()) << c;
      ASSERT_TRUE(vm->heap.get(nested_consts[c]).is_free()) << c;
    }
  }
}

// The sweep frees some kinds without a destructor call (plain words, inline
// texts, iterators without a zip/map list): every kind of garbage, owning or
// not, comes back free, and what owned memory released it (the leak checker
// of the sanitizer build sees any that did not).
TEST(Collector, SweepFreesEveryKindOfGarbage) {
  auto vm = testing::make_vm();
  vm->collect_garbage();
  std::vector<Value> dead;
  dead.push_back(vm->new_str("short"));
  dead.push_back(vm->new_str(std::string(200, 'x')));  // held in a buffer
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "a\xc3\xa9";
  Value indexed = vm->new_str(accents);  // non-ASCII: indexed on access
  EXPECT_EQ(vm->heap.get(indexed).str().char_at(151), std::optional<char32_t>(U'\u00e9'));
  EXPECT_NE(vm->heap.get(indexed).str().index(), nullptr);
  dead.push_back(indexed);
  IteratorObject zip;
  zip.cursor = IterCursor::Zip;
  zip.iters = std::make_unique<std::vector<Value>>(std::vector<Value>{dead[0], dead[1]});
  dead.push_back(vm->heap.alloc(HeapObject::make_iterator(std::move(zip))));
  IteratorObject plain;
  plain.cursor = IterCursor::List;
  plain.obj = vm->new_list({kNone});
  dead.push_back(vm->heap.alloc(HeapObject::make_iterator(std::move(plain))));
  dead.push_back(vm->heap.alloc(HeapObject::make_cell(dead[0])));
  dead.push_back(vm->heap.alloc(HeapObject::make_range(0, 10, 1)));
  dead.push_back(vm->heap.alloc(HeapObject::make_slice(kNone, Value::small_int(3), kNone)));
  dead.push_back(vm->heap.alloc(HeapObject::make_int(int64_t(1) << 40)));
  dead.push_back(vm->new_tuple({dead[0], dead[1], dead[2], dead[3], dead[4], dead[5], dead[6]}));
  dead.push_back(vm->heap.alloc(HeapObject::make_bytes(std::vector<uint8_t>(100, 7))));
  PyDict d;
  d.set(vm->heap, dead[0], dead[1]);
  dead.push_back(vm->new_dict(std::move(d)));
  dead.push_back(vm->heap.alloc(HeapObject::make_method(dead[3], dead[4])));
  Value kept = vm->new_str("kept");
  TempRoots roots(vm->temp_roots);
  roots.push(kept);
  EXPECT_GE(vm->collect_garbage(), dead.size());
  for (size_t i = 0; i < dead.size(); ++i) EXPECT_TRUE(vm->heap.get(dead[i]).is_free()) << i;
  EXPECT_EQ(vm->heap.as_str(kept), std::optional<std::string_view>("kept"));
  // The freed slots are handed out again and hold new objects properly.
  Value s = vm->new_str(std::string(300, 'y'));
  EXPECT_EQ(vm->heap.as_str(s)->size(), 300u);
}

// A short list freed by the sweep leaves its item array in its slot, for
// the next list or take_items; a tuple made there holds its items inline
// and sends the array to the kept arrays, so none is lost or handed out
// twice. A dead tuple leaves nothing behind: no array, no old hash.
TEST(Collector, SweptSlotsTakeTuplesOfAnyLength) {
  const Value words[] = {Value::small_int(7), kTrue, kNone, Value::number(1.5), kFalse,
                         Value::small_int(-3), Value::small_int(8)};
  struct Case {
    bool list;
    size_t capacity;  // of the dead object's items
    size_t fresh;     // items of the next tuple
  };
  const Case cases[] = {
      {true, 1, 1}, {true, 2, 2}, {true, 3, 1}, {true, 4, 5}, {true, 4, 7}, {true, 9, 2},
      {false, 1, 1}, {false, 2, 3}, {false, 5, 5}, {false, 6, 2}, {false, 2, 7}, {false, 9, 6},
  };
  for (const Case& k : cases) {
    auto vm = testing::make_vm();
    vm->collect_garbage();
    std::vector<Value> old(k.capacity, kFalse);
    Value dead = k.list ? vm->new_list(std::move(old)) : vm->new_tuple(std::move(old));
    if (!k.list) {
      vm->heap.get(dead).cache_hash(12345);
      ASSERT_NE(vm->heap.get(dead).cached_hash(), nullptr);
    }
    const Value* array = vm->heap.get(dead).items().data();
    EXPECT_EQ(vm->collect_garbage(), 1u);
    ASSERT_TRUE(vm->heap.get(dead).is_free());
    const bool keeps = k.list && k.capacity <= 4;
    EXPECT_EQ(vm->heap.get(dead).kept_capacity(), keeps ? k.capacity : 0u);
    ASSERT_EQ(vm->heap.free_list.back(), dead.as_ref());
    Value t = vm->new_tuple_of(words, k.fresh);
    EXPECT_EQ(t, dead);  // the same slot
    const HeapObject& o = vm->heap.get(t);
    ASSERT_TRUE(o.is(ObjectKind::Tuple));
    EXPECT_EQ(o.items(), std::vector<Value>(words, words + k.fresh));
    EXPECT_EQ(o.cached_hash(), nullptr);
    EXPECT_EQ(o.kept_capacity(), 0u);
    EXPECT_EQ(items_in_slot(o), k.fresh <= TupleObject::kInline);
    if (k.list) {
      EXPECT_NE(o.items().data(), array);  // a dead tuple's slot is reused as it was
    }
    if (keeps) {
      // The dead array went to the kept arrays of its size.
      EXPECT_EQ(vm->heap.take_items(k.capacity).data(), array) << k.capacity;
    }
  }
  // Another kind made in a slot keeping an array: the array is kept apart.
  auto vm = testing::make_vm();
  vm->collect_garbage();
  Value dead = vm->new_list({kTrue, kFalse});
  const Value* array = vm->heap.get(dead).items().data();
  EXPECT_EQ(vm->collect_garbage(), 1u);
  Value s = vm->new_str(std::string(100, 'z'));
  EXPECT_EQ(s, dead);
  EXPECT_EQ(vm->heap.as_str(s)->size(), 100u);
  EXPECT_EQ(vm->heap.get(s).kept_capacity(), 0u);
  EXPECT_EQ(vm->heap.take_items(2).data(), array);
  // Slots still keeping arrays when the heap goes are released with it.
  for (int i = 0; i < 100; ++i) (void)vm->new_list({kTrue, kNone, kFalse});
  EXPECT_GE(vm->collect_garbage(), 100u);
}

// Objects that refer to nothing (texts, big ints, bytes, ranges, tuples of
// numbers) are marked without being traced. Their slots, once freed, must
// take objects that do refer to others: a container made in a dead leaf's
// slot keeps the only reference to a child made in another dead leaf's
// slot, through every way of making either.
TEST(Collector, FreedLeafSlotsTakeObjectsThatReferToOthers) {
  using Make = Value (*)(Vm&, Value);
  const std::pair<const char*, Make> leaves[] = {
      {"str", [](Vm& vm, Value) { return vm.new_str("a leaf text"); }},
      {"int", [](Vm& vm, Value) { return vm.heap.alloc(HeapObject::make_int(int64_t(1) << 44)); }},
      {"bytes", [](Vm& vm, Value) { return vm.heap.alloc(HeapObject::make_bytes({1, 2, 3})); }},
      {"range", [](Vm& vm, Value) { return vm.heap.alloc(HeapObject::make_range(0, 9, 3)); }},
      {"pair", [](Vm& vm, Value) { return vm.new_pair(Value::small_int(1), kNone); }},
      {"tuple", [](Vm& vm, Value) { return vm.new_tuple({kTrue, Value::number(0.5)}); }},
      {"long tuple",
       [](Vm& vm, Value) {
         const Value six[] = {kNone, kNone, kTrue, kFalse, Value::small_int(4), Value::small_int(5)};
         return vm.new_tuple_of(six, 6);
       }},
  };
  const std::pair<const char*, Make> holders[] = {
      {"list", [](Vm& vm, Value c) { return vm.new_list({kNone, c}); }},
      {"pair", [](Vm& vm, Value c) { return vm.new_pair(kNone, c); }},
      {"tuple", [](Vm& vm, Value c) { return vm.new_tuple({c}); }},
      {"long tuple",
       [](Vm& vm, Value c) {
         const Value five[] = {kNone, kNone, kNone, kNone, c};
         return vm.new_tuple_of(five, 5);
       }},
      {"tuple object", [](Vm& vm, Value c) { return vm.heap.alloc(HeapObject::make_tuple({c, kTrue})); }},
      {"cell", [](Vm& vm, Value c) { return vm.heap.alloc_cell(c); }},
      {"method", [](Vm& vm, Value c) { return vm.heap.alloc(HeapObject::make_method(c, kNone)); }},
      {"instance",
       [](Vm& vm, Value c) {
         PyDict attrs;
         attrs.set(vm.heap, Value::small_int(1), c);
         return vm.heap.alloc_instance(std::move(attrs), kNone);
       }},
  };
  for (const auto& [leaf_name, leaf] : leaves) {
    for (const auto& [holder_name, holder] : holders) {
      SCOPED_TRACE(std::string(holder_name) + " in a " + leaf_name + "'s slot");
      auto vm = testing::make_vm();
      vm->collect_garbage();
      const Value first = leaf(*vm, kNone), second = leaf(*vm, kNone);
      ASSERT_EQ(vm->collect_garbage(), 2u);
      auto either = [&](Value v) { return v == first || v == second; };
      Value child = vm->new_str("the only reference is in the holder");
      Value h = holder(*vm, child);
      ASSERT_TRUE(either(child) && either(h) && child != h);
      TempRoots roots(vm->temp_roots);
      roots.push(h);
      EXPECT_EQ(vm->collect_garbage(), 0u);
      EXPECT_EQ(vm->heap.as_str(child), std::optional<std::string_view>("the only reference is in the holder"));
      // Unreachable, both go; a leaf made there again goes too.
      vm->temp_roots.pop_back();
      EXPECT_EQ(vm->collect_garbage(), 2u);
      EXPECT_TRUE(either(leaf(*vm, kNone)));
      EXPECT_EQ(vm->collect_garbage(), 1u);
    }
  }
  // A leaf given another object in place that refers to something.
  auto vm = testing::make_vm();
  Value v = vm->new_str("replaced");
  TempRoots roots(vm->temp_roots);
  roots.push(v);
  vm->collect_garbage();
  Value child = vm->heap.alloc(HeapObject::make_int(int64_t(3) << 40));
  vm->heap.replace(v.as_ref(), HeapObject::make_list({child}));
  EXPECT_EQ(vm->collect_garbage(), 0u);
  EXPECT_EQ(vm->heap.get(child).big_int(), int64_t(3) << 40);
}

// Leaves reached only through containers survive, whatever holds them, and
// go with their last holder. A heap that has shrunk keeps its free slots
// free: later collections neither count nor reorder them, and the slot freed
// last (the highest) is handed out first.
TEST(Collector, LeavesLiveThroughTheirHoldersAndShrunkHeapsKeepTheirFreeSlots) {
  auto vm = testing::make_vm();
  vm->collect_garbage();
  std::vector<Value> items, leaves;
  for (int i = 0; i < 3000; ++i) {
    Value text = vm->new_str("leaf" + std::to_string(i));
    Value numbers = vm->new_pair(Value::small_int(i), Value::number(i * 0.5));
    Value big = vm->heap.alloc(HeapObject::make_int((int64_t(1) << 40) + i));
    leaves.insert(leaves.end(), {text, numbers, big});
    items.push_back(i % 2 ? vm->new_tuple({text, numbers, big}) : vm->new_list({big, text, numbers}));
  }
  Value all = vm->new_list(items);
  TempRoots roots(vm->temp_roots);
  roots.push(all);
  EXPECT_EQ(vm->collect_garbage(), 0u);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(vm->heap.as_str(leaves[3 * i]), std::optional<std::string_view>("leaf" + std::to_string(i)));
    ASSERT_EQ(vm->heap.get(leaves[3 * i + 1]).items()[0], Value::small_int(i));
    ASSERT_EQ(vm->heap.get(leaves[3 * i + 2]).big_int(), (int64_t(1) << 40) + i);
  }
  vm->temp_roots.pop_back();
  EXPECT_EQ(vm->collect_garbage(), 4u * 3000 + 1);
  const std::vector<uint32_t> free_after = vm->heap.free_list;
  EXPECT_EQ(vm->collect_garbage(), 0u);
  EXPECT_EQ(vm->heap.free_list, free_after);
  const uint32_t highest = *std::max_element(free_after.begin(), free_after.end());
  EXPECT_EQ(vm->new_str("reused").as_ref(), highest);
  EXPECT_EQ(vm->heap.free_list.size(), free_after.size() - 1);
}

#if !defined(__SANITIZE_ADDRESS__)
// The address space the process maps now, in bytes.
uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit the heap reserves at most a quarter of it,
// and less when even that does not fit in what is left; it then holds
// exactly its reservation, refuses the next slot with bad_alloc (which a
// run turns into MemoryError) leaving every slot intact, and takes a freed
// slot again.
std::string fill_under_limit(uint64_t headroom) {
  const uint64_t limit = mapped_bytes() + headroom;
  const struct rlimit as = {limit, limit};
  if (::setrlimit(RLIMIT_AS, &as) != 0) return "setrlimit failed";
  Heap heap;
  const uint64_t bytes = uint64_t(heap.reserved()) * sizeof(HeapObject);
  if (bytes > limit / 4) return "reserved " + std::to_string(bytes) + " of a limit of " + std::to_string(limit);
  if (bytes + (2u << 20) > headroom) return "reserved " + std::to_string(bytes) + " with room for less";
  if (heap.reserved() < Heap::kChunkSize) return "no room for the first slots";
  uint32_t made = 0;
  try {
    for (;;) {
      (void)heap.alloc(HeapObject::make_cell(Value::small_int(int32_t(made))));
      ++made;
    }
  } catch (const std::bad_alloc&) {
  }
  if (made != heap.reserved() - 1 || heap.size() != heap.reserved()) {
    return "made " + std::to_string(made) + " of " + std::to_string(heap.reserved());
  }
  for (uint32_t i = 1; i < heap.size(); ++i) {
    if (heap.slot(i).cell() != Value::small_int(int32_t(i - 1))) return "slot " + std::to_string(i) + " lost";
  }
  heap.free_slot(made / 2);
  if (heap.alloc(HeapObject::make_cell(kTrue)).as_ref() != made / 2) return "the freed slot was not taken";
  return "";
}
#endif

TEST(HeapDeath, ReservationFitsAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow mappings leave no room under a limit";
#else
  // A quarter of the limit fits; then a headroom smaller than that quarter.
  for (uint64_t headroom : {uint64_t(256) << 20, uint64_t(12) << 20}) {
    EXPECT_EXIT(
        {
          const std::string fault = fill_under_limit(headroom);
          std::fprintf(stderr, "%s\n", fault.c_str());
          std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << headroom;
  }
#endif
}

// The rest of the first slots' page, as lent.
struct Lent {
  char* room = nullptr;
  size_t bytes = 0;
  int asked = 0;
};
Lent lent;

bool take_room(void* room, size_t bytes) {
  ++lent.asked;
  lent.room = static_cast<char*>(room);
  lent.bytes = bytes;
  return true;
}

bool refuse_room(void* room, size_t bytes) {
  ++lent.asked;
  lent.room = static_cast<char*>(room);
  lent.bytes = bytes;
  return false;
}

constexpr size_t kPage = size_t(2) << 20;

// In a child of its own: only the first heap of a process lends.
TEST(HeapDeath, FirstHeapLendsTheRestOfItsFirstPage) {
  EXPECT_EXIT(
      {
        Heap::lend_first_page = take_room;
        std::string fault;
        {
          Heap heap;
          const auto at = reinterpret_cast<uintptr_t>(lent.room);
          if (lent.asked != 1) fault = "asked " + std::to_string(lent.asked) + " times";
          else if (at % kPage != 0) fault = "the room does not start a 2 MiB page";
          else if (lent.room + lent.bytes != reinterpret_cast<char*>(heap.slots())) fault = "not below the slots";
          else if (lent.bytes + Heap::kChunkSize * sizeof(HeapObject) != kPage) fault = "not the page's rest";
          if (fault.empty()) {
            std::memset(lent.room, 0x5a, lent.bytes);
            // Past the first slots, into the next step of the reservation.
            for (uint32_t i = 1; i < 3 * Heap::kChunkSize; ++i) {
              (void)heap.alloc(HeapObject::make_cell(Value::small_int(int32_t(i))));
            }
            for (uint32_t i = 1; i < 3 * Heap::kChunkSize && fault.empty(); ++i) {
              if (heap.slot(i).cell() != Value::small_int(int32_t(i))) fault = "slot " + std::to_string(i);
            }
            for (size_t k = 0; k < lent.bytes && fault.empty(); ++k) {
              if (static_cast<unsigned char>(lent.room[k]) != 0x5a) fault = "room byte " + std::to_string(k);
            }
          }
          Heap second;
          (void)second.alloc(HeapObject::make_cell(kNone));
          if (fault.empty() && lent.asked != 1) fault = "a second heap lent too";
        }
        // Blocks cut from the room outlive the heap.
        if (fault.empty()) {
          lent.room[0] = 1;
          lent.room[lent.bytes - 1] = 2;
        }
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A refused room is made inaccessible again: a write there faults, and the
// heap works as without it.
TEST(HeapDeath, RefusedRoomIsGivenUp) {
  EXPECT_EXIT(
      {
        Heap::lend_first_page = refuse_room;
        Heap heap;
        for (uint32_t i = 1; i < 2 * Heap::kChunkSize; ++i) {
          (void)heap.alloc(HeapObject::make_cell(Value::small_int(int32_t(i))));
        }
        if (lent.asked != 1 || !lent.room || heap.slot(5).cell() != Value::small_int(5)) std::_Exit(3);
        *static_cast<volatile char*>(lent.room) = 1;
        std::_Exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)); },
      "");
}

// The first chunk of slots keeps to small pages, held only as far as they
// are touched; past it the kernel may use huge pages.
TEST(Heap, SlotsTakeHugePagesOnlyPastTheFirstChunk) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages here";
  Heap heap;
  constexpr uint32_t kStep = uint32_t((size_t(2) << 20) / sizeof(HeapObject));
  if (heap.reserved() < Heap::kChunkSize + 3 * kStep) GTEST_SKIP() << "a reservation too small to tell";
  const struct {
    uint32_t slot;
    bool huge;
  } cases[] = {
      {1, false},
      {Heap::kChunkSize - 1, false},
      {Heap::kChunkSize, true},
      {Heap::kChunkSize + kStep - 1, true},
      {Heap::kChunkSize + 2 * kStep + 17, true},
  };
  for (const auto& c : cases) {
    const std::optional<bool> huge = testing::marked_huge(heap.slots() + c.slot);
    ASSERT_TRUE(huge.has_value()) << "slot " << c.slot << " is not mapped";
    EXPECT_EQ(*huge, c.huge) << "slot " << c.slot;
  }
}

TEST(HeapDeath, ReferenceBeyondTheArrayIsFatal) {
  Heap heap;
  EXPECT_DEATH((void)heap.get(Value::ref(5000)), "heap reference beyond the slot array");
}

TEST(Heap, AllocPermanentRoots) {
  auto vm = testing::make_vm();
  size_t before = vm->heap.permanent_roots.size();
  Value v = vm->alloc_permanent(HeapObject::make_cell(kNone));
  ASSERT_EQ(vm->heap.permanent_roots.size(), before + 1);
  EXPECT_EQ(vm->heap.permanent_roots.back(), v);
}

}  // namespace
}  // namespace tessaran
