// HeapObject: one heap slot, an ObjectKind and a payload of at most eight
// 64-bit words. Records too big for a slot (functions, classes, exceptions,
// reactive nodes, opaque natives) are held through an owned pointer and freed
// with the slot; code is shared by reference count.
//
// Invariant: the active payload member is the one the kind names (see the
// table in kind_name's order below); kind Free has no payload. Only the slot's
// own move/destroy switch touches the union.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "vm/dict.h"
#include "vm/owned.h"
#include "vm/result.h"
#include "vm/shape.h"
#include "vm/str.h"
#include "vm/value.h"

namespace tessaran {

class Heap;
class Vm;
struct Frame;
struct CodeObject;
struct FunctionObject;
struct ClassObject;
struct ExceptionObject;
struct ReactiveNode;

// The kinds, numbered as every part of the runtime uses them.
enum class ObjectKind : uint8_t {
  Free = 0,
  Str = 1,
  Int = 2,
  List = 3,
  Tuple = 4,
  Dict = 5,
  Set = 6,
  FrozenSet = 7,
  Bytes = 8,
  ByteArray = 9,
  Function = 10,
  BuiltinFunction = 11,
  Method = 12,
  Type = 13,
  Instance = 14,
  Module = 15,
  Exception = 16,
  Cell = 17,
  Range = 18,
  Slice = 19,
  Property = 20,
  StaticMethod = 21,
  ClassMethod = 22,
  Iterator = 23,
  Generator = 24,
  Template = 25,
  Interpolation = 26,
  Code = 27,
  Super = 28,
  JsObject = 29,
  ReactiveNode = 30,
  Opaque = 31,
  NotImplemented = 32,
  Ellipsis = 33,
};
inline constexpr int kObjectKindCount = 34;

// The script type name of a kind ("str", "builtin_function_or_method", ...;
// "free" for a free slot).
std::string_view kind_name(ObjectKind k);

// Kinds whose payload owns memory or a native resource; the others are
// plain words, and freeing them only changes the kind.
constexpr bool kind_owns_resources(ObjectKind k) {
  switch (k) {
    case ObjectKind::Str:
    case ObjectKind::List:
    case ObjectKind::Tuple:
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet:
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray:
    case ObjectKind::Function:
    case ObjectKind::Type:
    case ObjectKind::Instance:
    case ObjectKind::Exception:
    case ObjectKind::Iterator:
    case ObjectKind::Generator:
    case ObjectKind::Code:
    case ObjectKind::ReactiveNode:
    case ObjectKind::Opaque: return true;
    default: return false;
  }
}
inline constexpr uint64_t kOwningKinds = [] {
  uint64_t m = 0;
  for (int k = 0; k < kObjectKindCount; ++k)
    if (kind_owns_resources(ObjectKind(k))) m |= uint64_t(1) << k;
  return m;
}();
static_assert(kObjectKindCount <= 64, "one mask bit per kind");

// One keyword argument: a str name and its value.
struct KwArg {
  Value name;
  Value value;
};

// Every native function: positional arguments (the receiver first for
// methods) and keyword pairs in call order; an error result carries the
// raised exception. Never unwinds.
using NativeFn = VmResult (*)(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);

// Natives whose common case quick_native_call (vm/subscr.h) answers in
// place of a call.
enum class NativeQuick : uint8_t { None, DictGet, SetAdd, ListAppend };

struct NativeFunctionObject {
  const char* name;  // static text, never freed
  uint32_t name_len;
  // The native may be handed its arguments where the caller holds them (the
  // value stack, for a call from the loop), which moves when script code
  // runs: it reads none of them after running script code, or first copies
  // them (StableArgs).
  bool args_in_place;
  NativeFn fn;
  // A form the method-call instruction tries before calling fn at all
  // (quick_native_call): the common receivers and arguments, no frame.
  NativeQuick quick = NativeQuick::None;
  std::string_view name_view() const { return {name, size_t(name_len)}; }
};

struct BoundMethodObject {
  Value function;
  Value self;
};

// An instance's own attributes. With a shape, values[i] holds the value of
// shape->names[i]: up to kInline of them in the slot itself (most instances
// are small: no array to allocate, chase when marking, or free), more in a
// malloc'd array of capacity() values. Without one, dict holds them all, in
// order. See vm/shape.h.
struct InstanceObject {
  static constexpr uint32_t kInline = 4;  // keeps the slot at 64 bytes

  const Shape* shape = nullptr;
  Value cls;
  Value* values = nullptr;  // inl or a malloc'd array; shape only
  union {
    Value inl[kInline];  // the values while values == inl
    uint32_t cap;        // the malloc'd array's room
    // No shape only. A unique_ptr rather than a plain pointer: the
    // interpreter loop, which inlines the reads, keeps its registers then.
    std::unique_ptr<PyDict> dict;
  };

  InstanceObject(PyDict attrs, Value c) : cls(c) { new (&dict) std::unique_ptr<PyDict>(new PyDict(std::move(attrs))); }
  // An instance of the empty layout s with room for n values.
  InstanceObject(const Shape* s, Value c, uint32_t n) : shape(s), cls(c), values(inl) {
    if (n > kInline) [[unlikely]] {
      values = static_cast<Value*>(std::malloc(n * sizeof(Value)));
      if (!values) throw std::bad_alloc();
      cap = n;
    }
  }
  InstanceObject(InstanceObject&& o) noexcept : shape(o.shape), cls(o.cls), values(o.values) {
    if (!shape) {
      new (&dict) std::unique_ptr<PyDict>(std::move(o.dict));
    } else if (o.values == o.inl) {
      for (uint32_t k = 0; k < shape->count; ++k) inl[k] = o.inl[k];
      values = inl;  // the values moved with the slot
    } else {
      cap = o.cap;
      o.values = o.inl;  // o now owns nothing
    }
  }
  InstanceObject& operator=(InstanceObject&&) = delete;
  ~InstanceObject() {
    if (!shape)
      dict.~unique_ptr();
    else if (values != inl)
      std::free(values);
  }
  // Nothing outside the slot to release.
  bool owns_nothing() const { return shape && values == inl; }
  // The room for values (shape only).
  uint32_t capacity() const { return values == inl ? kInline : cap; }

  size_t len() const { return shape ? shape->count : dict->len(); }
  // The own attribute name (any key for a dict) or nothing.
  std::optional<Value> get(const Heap& heap, Value name) const;
  // A new dict of the attributes in order.
  PyDict to_dict() const;
  // Leaves the shape, if any: the attributes move into dict, which is returned.
  PyDict& make_dict();
  // Room for n values (n > capacity()), keeping those held.
  void grow(uint32_t n);
};

struct ModuleObject {
  Value name;     // str
  Value globals;  // dict
};

struct RangeObject {
  int64_t start, stop, step;
};

struct SliceObject {
  Value start, stop, step;  // None where omitted
};

struct PropertyObject {
  Value fget, fset, fdel;  // None where absent
};

struct TemplateObject {
  Value strings;
  Value interpolations;  // tuple of Interpolation objects
};

struct InterpolationObject {
  Value value, expression, conversion, format_spec;
};

struct SuperObject {
  Value start_class;
  Value object;
};

// The cursors of an iterator object; which fields are used depends on the
// cursor (range: pos = next value, stop, step; containers: obj and pos;
// enumerate: obj = inner, pos = count; filter: aux = function, obj = inner;
// callable: obj = callable, aux = sentinel; zip and map: iters, map's
// function in aux).
enum class IterCursor : uint8_t {
  List, Tuple, Str, Bytes, Range, DictKeys, Set, Enumerate, Zip, Map, Filter,
  Sequence, Callable, Finished,
};

struct IteratorObject {
  IterCursor cursor = IterCursor::Finished;
  Value obj;
  Value aux;
  int64_t pos = 0;
  int64_t stop = 0;
  int64_t step = 0;
  std::unique_ptr<std::vector<Value>> iters;  // zip and map only
};

struct GeneratorObject {
  Owned<Frame> frame;  // kept until it finishes; pointed to while running
  Value name;
  uint8_t running = 0;
  uint8_t finished = 0;
  // The four bytes from here are what keeps a for loop from resuming the
  // generator in place, read as one word (for_loop_refusals).
  uint8_t is_coroutine = 0;
  uint8_t is_async_generator = 0;
  // Set when its frame suspended at a yield from stepping a list or tuple
  // cursor: the loop's slow path then takes the cursor's items without the
  // frame. Only a hint (that path checks the frame itself); a resumption
  // off the loop's in-place paths clears it.
  uint8_t seq_wait = 0;
  uint8_t refusal_pad = 0;  // always zero
  uint8_t yielded_directly = 0;
  uint8_t word_pad = 0;  // always zero: the last byte for_loop_blocked reads

  uint32_t for_loop_refusals() const {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + offsetof(GeneratorObject, is_coroutine), 4);
    return w;
  }
  // running and finished, read as one word: nonzero when no resumption may
  // start now.
  uint16_t busy_or_done() const {
    uint16_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + offsetof(GeneratorObject, running), 2);
    return w;
  }
  // busy_or_done and the for loop's refusals in one read: the six bytes
  // from running up (the word's last two, yielded_directly and word_pad,
  // masked off).
  uint64_t for_loop_blocked() const {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + offsetof(GeneratorObject, running), 8);
    return std::endian::native == std::endian::little ? w & 0xFFFF'FFFF'FFFFull : w >> 16;
  }
};
static_assert(offsetof(GeneratorObject, finished) == offsetof(GeneratorObject, running) + 1 &&
              offsetof(GeneratorObject, is_coroutine) == offsetof(GeneratorObject, running) + 2 &&
              offsetof(GeneratorObject, word_pad) == offsetof(GeneratorObject, running) + 7);
static_assert(offsetof(GeneratorObject, is_async_generator) == offsetof(GeneratorObject, is_coroutine) + 1 &&
              offsetof(GeneratorObject, seq_wait) == offsetof(GeneratorObject, is_coroutine) + 2 &&
              offsetof(GeneratorObject, refusal_pad) == offsetof(GeneratorObject, is_coroutine) + 3);

// The payload of a list.
struct SeqObject {
  std::vector<Value> items;
};

// The payload of a tuple. Its items never change once it is built, so its
// built-in hash is kept after the first computation. Most tuples are pairs
// and triples: up to kInline items live in the slot itself, with no array
// to allocate, chase or free; longer ones own a vector.
struct TupleObject {
  // Four items keep the slot at 64 bytes.
  static constexpr uint32_t kInline = 4;

  // n items, to be written through data (inline ones are not initialised).
  explicit TupleObject(size_t n) : size(uint32_t(n)) {
    if (n <= kInline) {
      data = inl;
    } else {
      new (&spill) std::vector<Value>(n);
      data = spill.data();
    }
  }
  // The items of v; a long v's array is taken, a short one's copied.
  explicit TupleObject(std::vector<Value>&& v) : size(uint32_t(v.size())) {
    if (size <= kInline) {
      for (uint32_t k = 0; k < size; ++k) inl[k] = v[k];
      data = inl;
    } else {
      new (&spill) std::vector<Value>(std::move(v));
      data = spill.data();
    }
  }
  TupleObject(TupleObject&& o) noexcept : size(o.size), hashed(o.hashed), hash(o.hash) {
    if (size <= kInline) {
      for (uint32_t k = 0; k < size; ++k) inl[k] = o.inl[k];
      data = inl;  // the items moved with the slot
    } else {
      new (&spill) std::vector<Value>(std::move(o.spill));
      data = spill.data();
    }
  }
  TupleObject(const TupleObject&) = delete;
  TupleObject& operator=(const TupleObject&) = delete;
  ~TupleObject() {
    if (size > kInline) spill.~vector();
  }
  bool owns_nothing() const { return size <= kInline; }

  Value* data;  // inl, or spill's array
  uint32_t size;
  mutable bool hashed = false;
  mutable uint64_t hash = 0;
  union {
    Value inl[kInline];
    std::vector<Value> spill;
  };
};

// An owned native object with its own release operation; opaque to scripts.
struct OpaqueObject {
  void* ptr = nullptr;
  void (*release)(void*) = nullptr;
};

class HeapObject;

// A read-only view of a list's or a tuple's items that reads the object at
// each use, as a reference to the list's own vector would: code that runs
// script code between reads sees the list as it is then.
class SeqItems {
 public:
  explicit SeqItems(const HeapObject& o) : o_(&o) {}
  inline std::span<const Value> now() const;
  size_t size() const { return now().size(); }
  bool empty() const { return now().empty(); }
  const Value* data() const { return now().data(); }
  const Value& operator[](size_t i) const { return now()[i]; }
  const Value& front() const { return now().front(); }
  const Value& back() const { return now().back(); }
  const Value* begin() const { return now().data(); }
  const Value* end() const {
    std::span<const Value> s = now();
    return s.data() + s.size();
  }
  operator std::span<const Value>() const { return now(); }
  // Word by word, as two item vectors compare.
  friend bool operator==(const SeqItems& a, std::span<const Value> b) {
    std::span<const Value> s = a.now();
    return std::equal(s.begin(), s.end(), b.begin(), b.end());
  }
  friend bool operator==(const SeqItems& a, const std::vector<Value>& b) { return a == std::span<const Value>(b); }
  friend bool operator==(const SeqItems& a, const SeqItems& b) { return a == b.now(); }
  // A copy of the items.
  operator std::vector<Value>() const {
    std::span<const Value> s = now();
    return std::vector<Value>(s.begin(), s.end());
  }

 private:
  const HeapObject* o_;
};

class HeapObject {
 public:
  HeapObject() : kind_(ObjectKind::Free) {}
  HeapObject(HeapObject&& o) noexcept { move_from(o); }
  HeapObject& operator=(HeapObject&& o) noexcept {
    if (this != &o) {
      destroy();
      move_from(o);
    }
    return *this;
  }
  HeapObject(const HeapObject&) = delete;
  HeapObject& operator=(const HeapObject&) = delete;
  ~HeapObject() { destroy(); }

  static HeapObject make_str(StrObject s);
  static HeapObject make_int(int64_t i);  // only for values outside 32 bits
  static HeapObject make_list(std::vector<Value> items);
  static HeapObject make_tuple(std::vector<Value> items);
  // kind is Dict, Set or FrozenSet.
  static HeapObject make_dict(PyDict d, ObjectKind kind = ObjectKind::Dict);
  // kind is Bytes or ByteArray.
  static HeapObject make_bytes(std::vector<uint8_t> b, ObjectKind kind = ObjectKind::Bytes);
  static HeapObject make_function(Owned<FunctionObject> f);
  static HeapObject make_native(std::string_view static_name, NativeFn fn, bool args_in_place = false);
  static HeapObject make_method(Value function, Value self);
  static HeapObject make_class(Owned<ClassObject> c);
  static HeapObject make_instance(PyDict attrs, Value cls);
  static HeapObject make_module(Value name, Value globals);
  static HeapObject make_exception(Owned<ExceptionObject> e);
  static HeapObject make_cell(Value v);
  static HeapObject make_range(int64_t start, int64_t stop, int64_t step);
  static HeapObject make_slice(Value start, Value stop, Value step);
  static HeapObject make_property(Value fget, Value fset, Value fdel);
  static HeapObject make_staticmethod(Value wrapped);
  static HeapObject make_classmethod(Value wrapped);
  static HeapObject make_iterator(IteratorObject it);
  static HeapObject make_generator(GeneratorObject g);
  static HeapObject make_template(Value strings, Value interpolations);
  static HeapObject make_interpolation(Value value, Value expression, Value conversion,
                                       Value format_spec);
  static HeapObject make_code(std::shared_ptr<CodeObject> code);
  static HeapObject make_super(Value start_class, Value object);
  static HeapObject make_js_object(int32_t handle);
  static HeapObject make_reactive_node(Owned<tessaran::ReactiveNode> node);
  static HeapObject make_opaque(void* ptr, void (*release)(void*));
  // NotImplemented and Ellipsis.
  static HeapObject make_singleton(ObjectKind kind);

  ObjectKind kind() const { return kind_; }
  bool is(ObjectKind k) const { return kind_ == k; }
  bool is_free() const { return kind_ == ObjectKind::Free; }
  // A free slot may still hold the item array of the short tuple or list
  // that died in it, for the next tuple made there: its capacity, else 0.
  uint8_t kept_capacity() const { return kept_; }
  // Frees the payload; the slot becomes Free.
  void reset() { destroy(); }
  // reset for the collector's sweep, which frees whole cycles of garbage:
  // plain words, short texts, small instances and most iterators need no call.
  void reset_swept() noexcept {
    if ((kOwningKinds >> unsigned(kind_)) & 1) {
      if ((kind_ == ObjectKind::Str && u_.str.owns_nothing()) ||
          (kind_ == ObjectKind::Tuple && u_.tuple.owns_nothing()) ||
          (kind_ == ObjectKind::Instance && u_.instance.owns_nothing()) ||
          (kind_ == ObjectKind::Iterator && !u_.iter.iters)) {
        kind_ = ObjectKind::Free;  // their destructors would do nothing
        return;
      }
      destroy_slow();
    } else {
      kind_ = ObjectKind::Free;
    }
  }
  // For the sweep: frees this list (capacity 1 to 255) but keeps its item
  // array, old words and all, in the free slot. No call, no move.
  void free_keeping_items() noexcept {
    kept_ = uint8_t(u_.seq.items.capacity());
    kind_ = ObjectKind::Free;
  }
  // The kept array of this free slot, in place.
  std::vector<Value>& kept_items() noexcept { return u_.seq.items; }
  // The kept array of this free slot, moved out; the slot keeps nothing.
  std::vector<Value> take_kept_items() noexcept {
    std::vector<Value> items = std::move(u_.seq.items);
    u_.seq.~SeqObject();
    kept_ = 0;
    return items;
  }
  // Makes this free slot an instance in place, with no temporary to move.
  void emplace_instance(PyDict attrs, Value cls) noexcept {
    kind_ = ObjectKind::Instance;
    new (&u_.instance) InstanceObject(std::move(attrs), cls);
  }
  // An instance of the empty layout s with room for n values, made in place.
  void emplace_instance_shaped(const Shape* s, Value cls, uint32_t n) {
    new (&u_.instance) InstanceObject(s, cls, n);  // should it throw, the slot is left free
    kind_ = ObjectKind::Instance;
  }

  // Makes this free slot a tuple of n items in place; they are written
  // through the pointer returned.
  Value* emplace_tuple(size_t n) {
    Value* d = (new (&u_.tuple) TupleObject(n))->data;
    kind_ = ObjectKind::Tuple;
    return d;
  }
  // Makes this free slot a tuple in place of items' values.
  void emplace_tuple(std::vector<Value>&& items) noexcept {
    new (&u_.tuple) TupleObject(std::move(items));
    kind_ = ObjectKind::Tuple;
  }

  // Makes this free slot (keeping no array) a list in place of items.
  void emplace_list(std::vector<Value>&& items) noexcept {
    new (&u_.seq) SeqObject{std::move(items)};
    kind_ = ObjectKind::List;
  }
  // Makes this free slot an empty list in place of the array it keeps, for
  // the caller to fill up to its capacity: no allocation.
  std::vector<Value>& revive_kept_list() noexcept {
    kind_ = ObjectKind::List;
    kept_ = 0;
    u_.seq.items.clear();
    return u_.seq.items;
  }

  // A list's item array, moved out; the slot becomes Free.
  std::vector<Value> release_items() noexcept {
    std::vector<Value> items = std::move(u_.seq.items);
    u_.seq.~SeqObject();
    kind_ = ObjectKind::Free;
    return items;
  }

  // Makes this free slot an empty str in place, for its text to be written
  // there (StrObject::assign_*).
  StrObject& emplace_str() noexcept {
    kind_ = ObjectKind::Str;
    return *new (&u_.str) StrObject();
  }

  // Makes this free slot an empty dict, set or frozenset in place.
  PyDict& emplace_dict(ObjectKind kind) noexcept {
    kind_ = kind;
    return *new (&u_.dict) PyDict();
  }

  // Makes this free slot an int of 64 bits (outside 32), in place.
  void emplace_int(int64_t i) noexcept {
    kind_ = ObjectKind::Int;
    u_.big_int = i;
  }

  // Makes this free slot a cell holding v, in place.
  void emplace_cell(Value v) noexcept {
    kind_ = ObjectKind::Cell;
    u_.one = v;
  }

  // Makes this free slot a function holding f, in place.
  void emplace_function(Owned<FunctionObject>&& f) noexcept {
    kind_ = ObjectKind::Function;
    new (&u_.function) Owned<FunctionObject>(std::move(f));
  }

  // Makes this free slot an iterator in place.
  IteratorObject& emplace_iterator() noexcept {
    kind_ = ObjectKind::Iterator;
    return *new (&u_.iter) IteratorObject();
  }
  // Makes this free slot a new generator (every flag clear), in place.
  GeneratorObject& emplace_generator() noexcept {
    kind_ = ObjectKind::Generator;
    return *new (&u_.generator) GeneratorObject();
  }

  // Payload access; the kind must match (unchecked, like a union read).
  const StrObject& str() const { return u_.str; }
  StrObject& str() { return u_.str; }
  int64_t big_int() const { return u_.big_int; }
  // list or tuple: the items, read-only, re-read at each use (a list may
  // change while they are read)
  SeqItems items() const;
  // list or tuple: the items as they are now
  std::span<const Value> items_now() const {
    if (kind_ == ObjectKind::Tuple) return {u_.tuple.data, u_.tuple.size};
    return {u_.seq.items.data(), u_.seq.items.size()};
  }
  // tuple only
  std::span<const Value> tuple_items() const { return {u_.tuple.data, u_.tuple.size}; }
  // tuple only: its items to write while it is being built
  std::span<Value> tuple_items_mut() {
    u_.tuple.hashed = false;
    return {u_.tuple.data, u_.tuple.size};
  }
  // list only
  const std::vector<Value>& list_items() const { return u_.seq.items; }
  std::vector<Value>& list_items() { return u_.seq.items; }
  // tuple: the built-in hash once computed
  const uint64_t* cached_hash() const { return u_.tuple.hashed ? &u_.tuple.hash : nullptr; }
  void cache_hash(uint64_t h) const {
    u_.tuple.hash = h;
    u_.tuple.hashed = true;
  }
  // dict, set and frozenset
  const PyDict& dict() const { return u_.dict; }
  PyDict& dict() { return u_.dict; }
  // bytes and bytearray
  const std::vector<uint8_t>& bytes() const { return u_.bytes; }
  std::vector<uint8_t>& bytes() { return u_.bytes; }
  // A const object gives const records: stores go through Heap::get_mut.
  const FunctionObject* function() const { return u_.function.get(); }
  FunctionObject* function() { return u_.function.get(); }
  const NativeFunctionObject& native() const { return u_.native; }
  NativeFunctionObject& native() { return u_.native; }
  const BoundMethodObject& method() const { return u_.method; }
  BoundMethodObject& method() { return u_.method; }
  const ClassObject* cls() const { return u_.cls.get(); }
  ClassObject* cls() { return u_.cls.get(); }
  const InstanceObject& instance() const { return u_.instance; }
  InstanceObject& instance() { return u_.instance; }
  const ModuleObject& module() const { return u_.module; }
  ModuleObject& module() { return u_.module; }
  const ExceptionObject* exception() const { return u_.exception.get(); }
  ExceptionObject* exception() { return u_.exception.get(); }
  // cell, staticmethod and classmethod: the one value
  Value cell() const { return u_.one; }
  Value& cell() { return u_.one; }
  Value wrapped() const { return u_.one; }
  const RangeObject& range() const { return u_.range; }
  const SliceObject& slice() const { return u_.slice; }
  const PropertyObject& property() const { return u_.property; }
  const IteratorObject& iter() const { return u_.iter; }
  IteratorObject& iter() { return u_.iter; }
  const GeneratorObject& generator() const { return u_.generator; }
  GeneratorObject& generator() { return u_.generator; }
  const TemplateObject& template_() const { return u_.template_; }
  const InterpolationObject& interpolation() const { return u_.interpolation; }
  const std::shared_ptr<CodeObject>& code() const { return u_.code; }
  const SuperObject& super() const { return u_.super; }
  int32_t js_handle() const { return u_.js_handle; }
  const tessaran::ReactiveNode* node() const { return u_.node.get(); }
  tessaran::ReactiveNode* node() { return u_.node.get(); }
  const OpaqueObject& opaque() const { return u_.opaque; }

 private:
  union Payload {
    Payload() {}
    ~Payload() {}
    StrObject str;
    int64_t big_int;
    SeqObject seq;
    TupleObject tuple;
    PyDict dict;
    std::vector<uint8_t> bytes;
    Owned<FunctionObject> function;
    NativeFunctionObject native;
    BoundMethodObject method;
    Owned<ClassObject> cls;
    InstanceObject instance;
    ModuleObject module;
    Owned<ExceptionObject> exception;
    Value one;
    RangeObject range;
    SliceObject slice;
    PropertyObject property;
    IteratorObject iter;
    GeneratorObject generator;
    TemplateObject template_;
    InterpolationObject interpolation;
    std::shared_ptr<CodeObject> code;
    SuperObject super;
    int32_t js_handle;
    Owned<tessaran::ReactiveNode> node;
    OpaqueObject opaque;
  };

  explicit HeapObject(ObjectKind k) : kind_(k) {}
  void move_from(HeapObject& o) noexcept;
  void destroy() noexcept {
    if (kind_ != ObjectKind::Free) {
      destroy_slow();
    } else if (kept_) [[unlikely]] {
      drop_kept();
    }
  }
  void drop_kept() noexcept;
  void destroy_slow() noexcept;

  ObjectKind kind_;
  uint8_t kept_ = 0;  // see kept_capacity
  Payload u_;
};

inline SeqItems HeapObject::items() const { return SeqItems(*this); }
inline std::span<const Value> SeqItems::now() const { return o_->items_now(); }

// A slot of 64 bytes fills the heap's 2 MiB slabs exactly; any other size
// leaves a slab short of a whole huge page, and every 4 KiB page of the
// heap is then faulted in apart.
static_assert(sizeof(HeapObject) == 8 * 8, "a slot is a kind word and seven payload words");

}  // namespace tessaran
