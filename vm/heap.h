// Heap: the Vm's array of fixed-size object slots.
//
// Slots live in one flat array at a fixed address: the heap reserves address
// space for as many slots as it may ever hold and makes pages usable as it
// grows, so a slot is one indexed load and a HeapObject& stays valid across
// any allocation (growth never moves slots). Slot 0 is reserved: it is
// always free and is what every non-reference word reads. Freed slots are
// reused last-in-first-out. alloc never collects; collections happen only
// at the interpreter's safe points.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/fatal.h"
#include "vm/object.h"
#include "vm/value.h"

namespace tessaran {

class Heap {
 public:
  // Slots usable from the start; growth then adds 2 MiB of slots at a time.
  static constexpr uint32_t kChunkSize = 4096;
  static constexpr uint64_t kInitialThreshold = 20000;

  // A program that runs one heap on its main thread (tpy) may set this
  // before it makes one: the first heap of the process then hands what lies
  // below its first slots in their 2 MiB page, made writable, to the
  // function (for the allocator's first blocks), and the page may be backed
  // by one huge page that both share, where the first slots would otherwise
  // take small pages of their own, each a fault. The function returns
  // whether it took the room; a refused room is given up again.
  static inline bool (*lend_first_page)(void* room, size_t bytes) = nullptr;

  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Large payloads count as one allocation per 256 bytes (four slots' worth),
  // so that making big texts and item arrays in a loop brings the next
  // collection closer, not only their slots: their garbage is then reused
  // before the process has to touch fresh memory, which costs far more.
  void charge_bytes(size_t n) { allocations += n >> 8; }

  // Stores obj in the most recently freed slot, else in a new slot at the end.
  // Counts one allocation. Never collects.
  Value alloc(HeapObject&& obj) {
    uint32_t i = take_slot();
    if (obj.is(ObjectKind::Generator)) [[unlikely]] generators.push_back(i);
    slot_ref(i) = std::move(obj);
    return Value::ref(i);
  }

  // alloc of an instance, built in its slot.
  Value alloc_instance(PyDict attrs, Value cls) {
    uint32_t i = take_slot();
    slot_ref(i).emplace_instance(std::move(attrs), cls);
    return Value::ref(i);
  }

  // alloc of an instance of the empty layout s with room for n values.
  Value alloc_instance_shaped(const Shape* s, Value cls, uint32_t n) {
    uint32_t i = take_slot();
    slot_ref(i).emplace_instance_shaped(s, cls, n);
    return Value::ref(i);
  }

  // alloc of an int outside 32 bits, made in its slot: no object moved in
  // and none destroyed, which arithmetic past 32 bits pays per result.
  TESSARAN_HOT Value alloc_int(int64_t i) {
    const uint32_t slot = take_slot();
    slot_ref(slot).emplace_int(i);
    return Value::ref(slot);
  }

  // alloc of an empty dict with room for n entries, made in its slot: no
  // table moved in (a dict display's usual cost past its stores).
  Value alloc_dict(size_t n) {
    uint32_t i = take_slot();
    slot_ref(i).emplace_dict(ObjectKind::Dict).presize(n);
    return Value::ref(i);
  }

  // alloc of a cell holding v, made in its slot.
  Value alloc_cell(Value v) {
    uint32_t i = take_slot();
    slot_ref(i).emplace_cell(v);
    return Value::ref(i);
  }

  // alloc of a tuple of items' values, built in its slot. A short tuple
  // holds its items inline, and items' array goes back to the shelves for
  // the next take_items.
  Value alloc_tuple(std::vector<Value>&& items) {
    uint32_t i = take_slot();
    const size_t c = items.capacity();
    slot_ref(i).emplace_tuple(std::move(items));
    if (c - 1 < kSpareCapacities && spare_items_[c - 1].size() < spare_limit_[c - 1]) {
      spare_items_[c - 1].push_back(std::move(items));  // its stale words are no roots
    }
    return Value::ref(i);
  }

  // alloc of a list of n items that fill(std::vector<Value>&) appends to
  // the empty array given, which has room for them (fill must not allocate
  // slots). A short list's array is one the heap kept: the one in the free
  // slot taken when it has room (at most kSpareCapacities), else one from
  // the shelf of its size; a longer one's bytes are charged.
  template <typename Fill>
  TESSARAN_HOT Value alloc_list(size_t n, Fill&& fill) {
    if (!free_list.empty()) [[likely]] {
      const uint32_t i = free_list.back();
      HeapObject& o = slot_ref(i);
      if (n != 0 && o.kept_capacity() >= n) {
        free_list.pop_back();
        ++allocations;
        fill(o.revive_kept_list());
        return Value::ref(i);
      }
    }
    std::vector<Value> items = take_items(n);
    if (n > kSpareCapacities) charge_bytes(n * sizeof(Value));
    fill(items);
    const uint32_t i = take_slot();
    slot_ref(i).emplace_list(std::move(items));
    return Value::ref(i);
  }
  // alloc_list of n values from first on, step apart (step may be negative).
  TESSARAN_HOT Value alloc_list_of(const Value* first, size_t n, ptrdiff_t step = 1) {
    return alloc_list(n, [first, n, step](std::vector<Value>& to) __attribute__((always_inline)) {
      if (step == 1) {
        to.assign(first, first + n);
      } else {
        for (size_t k = 0; k < n; ++k) to.push_back(first[ptrdiff_t(k) * step]);
      }
    });
  }

  // alloc of a tuple of the n values at first, made and filled in its
  // slot; a short one calls nothing.
  TESSARAN_HOT Value alloc_tuple_of(const Value* first, size_t n) {
    if (n <= TupleObject::kInline) [[likely]] {
      const uint32_t i = take_slot();
      Value* to = slot_ref(i).emplace_tuple(n);
      static_assert(TupleObject::kInline == 4, "one case per inline length");
      switch (n) {
        case 4: to[3] = first[3]; [[fallthrough]];
        case 3: to[2] = first[2]; [[fallthrough]];
        case 2: to[1] = first[1]; [[fallthrough]];
        case 1: to[0] = first[0]; [[fallthrough]];
        default: break;
      }
      return Value::ref(i);
    }
    return alloc_tuple_of_slow(first, n);
  }

  // alloc of a str, built in its slot: init(StrObject&) writes the text into
  // the empty payload. Should init throw, the slot holds an unreferenced
  // empty str that the next collection frees.
  template <typename Init>
  Value alloc_str(Init&& init) {
    uint32_t i = take_slot();
    init(slot_ref(i).emplace_str());
    return Value::ref(i);
  }

  // alloc of a generator holding frame, built in its slot (no payload
  // moves) and listed among the generators.
  TESSARAN_HOT Value alloc_generator(Owned<Frame>&& frame, Value name, bool coroutine, bool async_gen) {
    const uint32_t i = take_slot();
    generators.push_back(i);
    GeneratorObject& g = slot_ref(i).emplace_generator();
    g.frame = std::move(frame);
    g.name = name;
    g.is_coroutine = coroutine;
    g.is_async_generator = async_gen;
    return Value::ref(i);
  }

  // alloc of a function holding f, built in its slot (no payload moves).
  TESSARAN_HOT Value alloc_function(Owned<FunctionObject>&& f) {
    const uint32_t i = take_slot();
    slot_ref(i).emplace_function(std::move(f));
    return Value::ref(i);
  }

  // alloc of an iterator over obj, built in its slot (no payload moves).
  TESSARAN_HOT Value alloc_iterator(IterCursor c, Value obj, int64_t pos) {
    uint32_t i = take_slot();
    IteratorObject& it = slot_ref(i).emplace_iterator();
    it.cursor = c;
    it.obj = obj;
    it.pos = pos;
    return Value::ref(i);
  }

  // The slot a word refers to; slot 0 (free) for a non-reference. A reference
  // beyond the slot array is a fatal internal error.
  TESSARAN_HOT const HeapObject& get(Value v) const {
    uint32_t i = v.slot_or_zero();
    if (i >= size_) [[unlikely]] out_of_range(i);
    return slot_ref(i);
  }
  TESSARAN_HOT HeapObject& get_mut(Value v) {
    uint32_t i = v.slot_or_zero();
    if (i >= size_) [[unlikely]] out_of_range(i);
    return slot_ref(i);
  }
  TESSARAN_HOT const HeapObject& slot(uint32_t i) const {
    if (i >= size_) [[unlikely]] out_of_range(i);
    return slot_ref(i);
  }
  HeapObject& slot(uint32_t i) {
    if (i >= size_) [[unlikely]] out_of_range(i);
    return slot_ref(i);
  }
  // The kind in slot i, which the caller has checked is below size().
  TESSARAN_HOT ObjectKind kind_at(uint32_t i) const { return slot_ref(i).kind(); }
  // Slot i, which the caller has checked is below size().
  TESSARAN_HOT const HeapObject& slot_unchecked(uint32_t i) const { return slot_ref(i); }
  TESSARAN_HOT HeapObject& slot_unchecked_mut(uint32_t i) { return slot_ref(i); }
  // Releases the slot's old object and stores obj (changing an object in
  // place); an index beyond the array is fatal.
  void replace(uint32_t i, HeapObject&& obj) {
    probe_memo.forget();  // the table there may go
    HeapObject& o = slot(i);
    if (obj.is(ObjectKind::Generator) && !o.is(ObjectKind::Generator)) generators.push_back(i);
    marks[i] = 0;  // no longer known to be a leaf
    o = std::move(obj);
  }
  // For the collector's sweep: releases the payload and pushes the index on
  // the free list. The item array of a short list is kept for take_items
  // instead of going back to the allocator.
  [[gnu::always_inline]] void free_slot(uint32_t i) {
    if (i == 0) return;
    probe_memo.forget();  // the slot may come back as another table or key
    HeapObject& o = slot(i);
    marks[i] = 0;
    if (o.is(ObjectKind::List)) {
      size_t c = o.list_items().capacity();
      if (c - 1 < kSpareCapacities && spare_items_[c - 1].size() < spare_limit_[c - 1]) {
        std::vector<std::vector<Value>>& shelf = spare_items_[c - 1];
        shelf.push_back(o.release_items());  // its stale words are no roots
        free_list.push_back(i);
        return;
      }
    }
    o.reset_swept();
    free_list.push_back(i);
  }
  // The sweep's free_slot for slot i (1 <= i < size()), unmarked and not
  // free, but for the push on the free list, which the sweep makes: a short
  // list keeps its item array in the slot, where the next short list or
  // take_items finds it; anything else is released.
  [[gnu::always_inline]] void sweep_slot(uint32_t i) {
    HeapObject& o = slot_ref(i);
    if (o.kind() == ObjectKind::List &&
        std::as_const(o).list_items().capacity() - 1 < kSpareCapacities) {
      o.free_keeping_items();
    } else {
      o.reset_swept();
    }
  }
  // An empty item array with room for n items: a kept one of exactly that
  // capacity when there is one (most tuples are short and short-lived).
  TESSARAN_HOT std::vector<Value> take_items(size_t n) {
    std::vector<Value> v;
    if (take_spare(n, v)) {
      v.clear();
      return v;
    }
    v.reserve(n);
    return v;
  }

  // For the collector, before its sweep: each size keeps as many arrays as
  // were asked for since the last collection (within the limits), and gives
  // back the rest.
  void fit_spare_items();

  // The kind of the object a word refers to; Free for non-references.
  ObjectKind kind_of(Value v) const { return get(v).kind(); }
  TESSARAN_HOT bool is_kind(Value v, ObjectKind k) const { return v.is_ref() && get(v).kind() == k; }
  // The str payload, or null when v is not a str.
  const StrObject* str_of(Value v) const {
    if (!v.is_ref()) return nullptr;
    const HeapObject& o = get(v);
    return o.is(ObjectKind::Str) ? &o.str() : nullptr;
  }
  // The text of a str; none otherwise.
  std::optional<std::string_view> as_str(Value v) const {
    if (const StrObject* s = str_of(v)) return s->view();
    return std::nullopt;
  }

  // The slot array, for the collector: slot i is slots()[i]. It never moves.
  HeapObject* slots() const { return base_; }

  // Slots present, slot 0 included.
  uint32_t size() const { return size_; }
  // Slots usable without growing; reserved(): the most the heap can hold.
  uint32_t capacity() const { return capacity_; }
  uint32_t reserved() const { return reserved_; }

  // The record's remaining fields, used by the collector.
  //
  // One byte per usable slot (whole words of them): kMarked during a
  // collection, and kLeaf, kept from one collection to the next, for a live
  // object that marking found to refer to nothing (a text, a big int, bytes,
  // a range, a built-in function, a tuple of no references: none of these
  // changes in place). Later markings set kMarked on a leaf without queueing
  // it or reading its slot: most of a large live heap is texts and tuples of
  // numbers, re-marked at every collection. Freeing or replacing an object
  // clears its byte, so making one costs nothing here.
  static constexpr uint8_t kMarked = 1;
  static constexpr uint8_t kLeaf = 2;
  std::vector<uint8_t> marks;
  // For the collector: clears every kMarked, keeping the kLeaf bits.
  void clear_marks();
  std::vector<uint32_t> free_list;
  std::vector<Value> permanent_roots;
  // The collector's mark stack, with room for every slot (its pages are
  // touched only as deep as a marking goes). Nothing may allocate a slot
  // while it is in use.
  uint32_t* mark_stack() {
    if (mark_room_ < size_) {
      mark_room_ = capacity_;
      mark_stack_ = std::make_unique_for_overwrite<uint32_t[]>(mark_room_);
    }
    return mark_stack_.get();
  }
  std::vector<uint32_t> marked_classes;  // classes reached by the last marking
  // The slot of every generator (alloc and replace list them), pruned by
  // each collection.
  std::vector<uint32_t> generators;
  std::vector<int32_t> js_release;
  uint64_t allocations = 0;
  // The allocation count at which the next safe point takes its slow path:
  // the threshold, 0 under stress or while attention is asked, never while
  // disabled. One compare at every safe point instead of four fields. Only
  // ask_attention writes it from another thread; every store is ordered
  // against the attention bits so that no request is lost.
  std::atomic<uint64_t> collect_at{kInitialThreshold};
  // Work asked of the safe points besides collecting (Vm::kAttention* bits).
  std::atomic<uint32_t> attention{0};
  uint64_t collections = 0;
  // The thread's allocated bytes at the last collection (for pace).
  uint64_t allocated_at_collection = 0;

  // Slots the heap can hand out without a page it does not hold yet: the
  // free ones and those left in the step of the last slot whose pages are
  // in (all of them when a huge page backs the step).
  uint64_t backed_room() const;
  // Room left unclaimed below the step's end: safe points come some
  // allocations after the threshold is passed.
  static constexpr uint64_t kRoomSlack = 8192;
  // The threshold after a collection that left live objects, when the
  // cycle before made `made` allocations and `payload` bytes besides the
  // slots (UINT64_MAX: not known). Half as many as are live, and more
  // when the step the heap is in has room for them: up to twice as many as
  // are live, which cuts the marking by up to four, for no new page, as
  // long as the garbage's payloads take no more than its slots (one slot's
  // worth per allocation), which is what the extra room costs. Past twice,
  // small heaps in a large step held more payloads than that saved.
  static uint64_t pace(uint64_t live, uint64_t made, uint64_t payload, uint64_t room);
  uint64_t threshold() const { return threshold_; }
  bool stress() const { return stress_ != 0; }
  bool enabled() const { return enabled_ != 0; }
  void set_threshold(uint64_t n) {
    threshold_ = n;
    rearm();
  }
  // Stress: a collection at every safe point.
  void set_stress(bool on) {
    stress_ = on;
    rearm();
  }
  void set_enabled(bool on) {
    enabled_ = on;
    rearm();
  }
  // Whether the slow path of a safe point should collect.
  bool collection_due() const { return enabled_ && (stress_ || allocations >= threshold_); }
  // Sets attention bits and sends the next safe point to its slow path;
  // callable from any thread while the heap lives.
  void ask_attention(uint32_t bits) {
    attention.fetch_or(bits);
    collect_at.store(0);
  }
  // Takes the attention bits (clearing them) and rearms the safe points.
  uint32_t take_attention_bits() {
    const uint32_t bits = attention.exchange(0);
    rearm();
    return bits;
  }

 private:
  void rearm() {
    collect_at.store(!enabled_ ? UINT64_MAX : stress_ ? 0 : threshold_);
    if (attention.load() != 0) collect_at.store(0);  // asked meanwhile
  }

  uint64_t threshold_ = kInitialThreshold;
  uint8_t stress_ = 0;
  uint8_t enabled_ = 1;

  TESSARAN_HOT HeapObject& slot_ref(uint32_t i) const { return base_[i]; }
  // The most recently freed slot, else a new one at the end; counts one
  // allocation.
  TESSARAN_HOT uint32_t take_slot() {
    ++allocations;
    if (!free_list.empty()) [[likely]] {
      uint32_t i = free_list.back();
      if (slot_ref(i).kept_capacity() == 0) [[likely]] {
        free_list.pop_back();
        return i;
      }
    }
    return take_slot_slow();
  }
  // take_slot when the slot on top keeps an array (released first) or no
  // slot is free: one call site for both keeps the inlined path short.
  [[gnu::noinline]] uint32_t take_slot_slow();
  void reserve();
  void grow();
  // Moves a free slot's kept array to the shelf of its size, or frees it
  // when that shelf is full.
  [[gnu::noinline]] void shelve_kept(HeapObject& o);
  [[noreturn]] void out_of_range(uint32_t i) const;
  // alloc_tuple_of of a tuple too long to hold its items inline; charges
  // the items' bytes.
  [[gnu::noinline]] Value alloc_tuple_of_slow(const Value* first, size_t n);
  // Counts a request for an array of capacity n and moves a kept one of
  // that size into out (old words still in it) when there is one.
  TESSARAN_HOT bool take_spare(size_t n, std::vector<Value>& out) {
    if (n - 1 >= kSpareCapacities) return false;
    ++spare_wanted_[n - 1];
    std::vector<std::vector<Value>>& shelf = spare_items_[n - 1];
    if (shelf.empty()) return false;
    out.swap(shelf.back());
    shelf.pop_back();
    return true;
  }
  // Kept item arrays (their old words left in place) by capacity 1 to
  // kSpareCapacities. A collection frees the short lists of a whole cycle
  // at once, and a cycle that makes as many again finds their arrays here
  // instead of returning them to malloc only to ask for them again. Each
  // size keeps at most what the last cycle asked for, between kSpareFloor
  // and kSpareCeiling, so arrays nobody asks for do not pile up.
  static constexpr size_t kSpareCapacities = 8;  // spare_limit_ has one floor each
  static constexpr uint32_t kSpareFloor = 4096;
  static constexpr uint32_t kSpareCeiling = 1 << 16;
  uint32_t spare_wanted_[kSpareCapacities] = {};
  uint32_t spare_limit_[kSpareCapacities] = {kSpareFloor, kSpareFloor, kSpareFloor, kSpareFloor,
                                             kSpareFloor, kSpareFloor, kSpareFloor, kSpareFloor};
  std::vector<std::vector<Value>> spare_items_[kSpareCapacities];

  // The slots, constructed below size_ only. The first kChunkSize sit in
  // small pages (all most programs need: no huge page to clear); from there
  // on the array is 2 MiB aligned and the kernel may back it with huge
  // pages, so a growing heap takes one page fault per 2 MiB instead of one
  // per 4 KiB. Pages are usable below capacity_ and reserved, inaccessible,
  // up to reserved_.
  HeapObject* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint32_t reserved_ = 0;
  void* mapping_ = nullptr;  // the reservation, as mapped (less a lent page)
  size_t mapping_bytes_ = 0;
  std::unique_ptr<uint32_t[]> mark_stack_;
  uint32_t mark_room_ = 0;
};

}  // namespace tessaran
