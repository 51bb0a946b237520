// Vm: one complete instance of the runtime: heap, stacks, interned names,
// modules, built-in types and exception classes, flags, and the Host through
// which it reaches the outside world. Used by one thread only; nothing of one
// Vm is visible to another, and no Value crosses between them.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/dict.h"
#include "vm/engine.h"
#include "vm/frame.h"
#include "vm/heap.h"
#include "vm/host.h"
#include "vm/intern.h"
#include "vm/names.h"
#include "vm/native_stack.h"
#include "vm/object.h"
#include "vm/owned.h"
#include "vm/result.h"
#include "vm/sequence.h"
#include "vm/value.h"
#include "vm/value_stack.h"
#include "vm/ui_state.h"

namespace tessaran {

struct JsHost;
struct Profiler;

// Builds one module; may read Vm::initialising_module.
using ModuleInit = VmResult (*)(Vm& vm);
using ModuleRegistry = std::unordered_map<std::string, ModuleInit>;

// Compiles module source text: the code object, or an error text.
using CompilerHook = std::expected<std::shared_ptr<CodeObject>, std::string> (*)(
    Vm& vm, std::string_view source, std::string_view file_name);

// The 126 static names as interned str values, one member per name.
struct StaticNames {
#define TESSARAN_FIELD(m, t) Value m;
  TESSARAN_STATIC_NAMES(TESSARAN_FIELD)
#undef TESSARAN_FIELD
  // Every name in interning order.
  std::span<Value, kStaticNameCount> as_span() { return std::span<Value, kStaticNameCount>(reinterpret_cast<Value*>(this), kStaticNameCount); }
};
static_assert(sizeof(StaticNames) == kStaticNameCount * sizeof(Value));

// What the user hashing protocol found on a value's class: the script
// functions defining __hash__ and __eq__, undef where none.
struct UserHashEq {
  Value hash_fn;
  Value eq_fn;
};

// Entry points the semantics layer installs; null means "not yet available",
// and the runtime falls back to the built-in behaviour named on each.
struct RuntimeHooks {
  // A new exception of class cls with one str argument. Null: the error
  // value is the message str itself.
  Value (*new_exception)(Vm& vm, Value cls, std::string_view message) = nullptr;
  // The user __hash__/__eq__ script functions on the class of an instance or
  // exception (MRO lookup). Null: no value has any.
  UserHashEq (*find_user_hash_eq)(Vm& vm, Value v) = nullptr;
  // Calls fn(arg). Needed once find_user_hash_eq can find something.
  VmResult (*call1)(Vm& vm, Value fn, Value arg) = nullptr;
  // The truth of a == b (rich comparison, then truth), as a bool Value.
  VmResult (*eq_truth)(Vm& vm, Value a, Value b) = nullptr;
  // The bare __name__ of a value's type. Null: the kind's script name.
  std::string (*type_name)(Vm& vm, Value v) = nullptr;
  // Calls __index__ on an instance when its class has one; undef when it has
  // none. Null: instances have no __index__.
  VmResult (*call_index)(Vm& vm, Value v) = nullptr;
  // The (key, value) pairs of a mapping that is not a dict (keys() and
  // subscripts). Null: only dicts are mappings.
  std::expected<std::vector<std::pair<Value, Value>>, Value> (*mapping_items)(Vm& vm, Value v) = nullptr;
};

// What the core calls of the runtime library (lib/), filled by its installer
// before any code runs; the library's declarations say what each does.
struct LibraryHooks {
  // A call of a built-in class, or of a subclass of one (cls is the class
  // called), by its tag.
  VmResult (*call_builtin_type)(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                                std::span<const KwArg> kwargs) = nullptr;
  // One step of the cursor of an iteration built-in (enumerate, zip, map,
  // filter, iter(callable, sentinel)).
  IterStep (*step_builtin_cursor)(Vm& vm, Value it, Value& item) = nullptr;
  // The native of the bound accessors of a property (fget, setter, ...).
  NativeFn property_accessor = nullptr;
  // The built-in function len (permanent): the call instruction answers it
  // for a built-in container itself.
  Value len_function = Value::undef();
  // The built-in function next and the native of generator.send: the call
  // instructions resume a generator's frame in place for them.
  Value next_function = Value::undef();
  NativeFn generator_send = nullptr;
};

// Fills a new Vm with the runtime library: built-in types, builtins module,
// module registry, LibraryHooks.
using VmInstaller = void (*)(Vm& vm);

// A native consumer of a generator's items (list(), sum(), any(), ...),
// handed each yielded item while the generator runs on: true when it took
// the item, false to have the generator suspend and give it the usual way.
// It runs no script code and never raises.
using YieldTake = bool (*)(Vm& vm, void* ctx, Value item);
struct YieldSink {
  const Frame* frame = nullptr;  // the generator frame whose yields it takes
  YieldTake take = nullptr;
  void* ctx = nullptr;
};

// Answers of the full-protocol dictionary look-ups.
struct [[nodiscard]] DictFound {
  enum Kind : uint8_t { Absent, Found, Error } kind = Absent;
  size_t pos = 0;  // Found: the entry position
  Value value;     // Found (dict_lookup, dict_remove): the value; Error: the exception
};

class Vm {
 public:
  // Builds the record: heap, stacks, intern table, static names, sys.modules,
  // then runs install (the library's install_runtime). Fails only by running
  // out of memory, which ends the process.
  Vm(std::unique_ptr<Host> host, VmInstaller install);
  static std::unique_ptr<Vm> create(std::unique_ptr<Host> host, VmInstaller install) {
    return std::make_unique<Vm>(std::move(host), install);
  }
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  // --- Values, heap and strings -------------------------------------------
  // alloc, then a permanent root.
  Value alloc_permanent(HeapObject&& obj);
  // A small int when i fits in 32 bits, else a boxed int.
  Value new_int(int64_t i) {
    return Value::fits_small(i) ? Value::small_int(int32_t(i)) : alloc_big_int(i);
  }
  // new_int for an operator's result: a boxed int made lately by one with
  // the same value is given again (ints never change, and a program that
  // remakes one, 1 << 60 as a bound in a loop, then takes no slot per result).
  Value int_result(int64_t i) {
    return Value::fits_small(i) ? Value::small_int(int32_t(i)) : remembered_big_int(i);
  }
  // Texts of 0 or 1 bytes are interned; longer ones get a fresh str (copied,
  // or taken without a copy for new_str_owned).
  Value new_str(std::string_view text);
  Value new_str_owned(std::string text);
  // new_str of a text whose ASCII flag and character count are known: not
  // scanned again.
  Value new_str_counted(std::string_view text, bool ascii, uint32_t chars);
  // new_str of piece, a part of whole's text cut at character bounds: its
  // count comes from whole's, scanning the shorter of it and the rest.
  Value new_str_piece(const StrObject& whole, std::string_view piece);
  // The one interned str for text, made (and rooted) on first use.
  Value intern(std::string_view text);
  Value new_builtin_function(std::string_view static_name, NativeFn fn, bool args_in_place = false);
  Value new_dict(PyDict d) { return heap.alloc(HeapObject::make_dict(std::move(d))); }
  // Long item arrays count by their bytes too (see Heap::charge_bytes).
  Value new_list(std::vector<Value> items) {
    heap.charge_bytes(items.capacity() * sizeof(Value));
    return heap.alloc(HeapObject::make_list(std::move(items)));
  }
  Value new_tuple(std::vector<Value> items) {
    heap.charge_bytes(items.capacity() * sizeof(Value));
    return heap.alloc_tuple(std::move(items));
  }
  // A tuple of the n values at first, in an item array the heap kept (the
  // heap charges the bytes of arrays too long to keep).
  Value new_tuple_of(const Value* first, size_t n) { return heap.alloc_tuple_of(first, n); }
  Value new_pair(Value a, Value b) {
    const Value items[2] = {a, b};
    return new_tuple_of(items, 2);
  }

  // A double, small int, bool or boxed int.
  bool is_number(Value v) const {
    return v.is_double() || v.is_small_int() || v.is_bool() || heap.is_kind(v, ObjectKind::Int);
  }
  // The integer of a small int, bool or boxed int.
  std::optional<int64_t> as_i64(Value v) const {
    if (v.is_small_int()) return v.as_small_int();
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (heap.is_kind(v, ObjectKind::Int)) return heap.get(v).big_int();
    return std::nullopt;
  }
  // For native functions: an integer argument (small int, bool, boxed int,
  // or an instance's __index__ result), else TypeError
  // "{name} must be an integer, not {type}".
  std::expected<int64_t, Value> expect_int(Value v, std::string_view arg_name);
  // A copy of a str argument's text, else TypeError "{name} must be str, not {type}".
  std::expected<std::string, Value> expect_str(Value v, std::string_view arg_name);

  // --- Hashing and dictionaries, built-in level (no script code) ----------
  std::optional<uint64_t> hash_value(Value v) const { return tessaran::hash_value(heap, v); }
  bool keys_equal(Value a, Value b) const { return tessaran::keys_equal(heap, a, b); }
  // The value under key in a dict (kind dict only); none otherwise.
  std::optional<Value> dict_get(Value dict, Value key) const;
  // PyDict::set on the dict in the slot; nothing when it holds no dict.
  void dict_set(Value dict, Value key, Value value);
  std::optional<Value> dict_pop(Value dict, Value key);
  std::optional<Value> dict_get_text(Value dict, std::string_view key);
  void dict_set_text(Value dict, std::string_view key, Value value);

  // --- Hashing and dictionaries, full protocol (may run script code) ------
  // The hash of v, honouring a user __hash__; TypeError "unhashable type: '{}'".
  std::expected<uint64_t, Value> hash(Value v);
  // hash, with a built-in unhashable key's message rewritten for the container.
  std::expected<uint64_t, Value> hash_key(Value container, Value key);
  DictFound dict_find(Value container, Value key);
  DictFound dict_lookup(Value container, Value key);
  // The entry's value; none when removed or past the end; NotContainer when
  // the value is no dict, set or frozenset.
  struct EntryValue {
    enum Kind : uint8_t { Present, Missing, NotContainer } kind;
    Value value;
  };
  EntryValue dict_entry_value(Value container, size_t pos) const;
  // Inserts or replaces; the table is unchanged on error.
  VmResult dict_set_item(Value container, Value key, Value value);
  // dict_set_item for a key the built-in hash and matching decide (no user
  // __hash__ or __eq__ can be consulted, so no script code runs and nothing
  // is allocated on the heap); false, with nothing changed, for any other key
  // or a container that is no dict, set or frozenset.
  bool dict_store_plain(Value container, Value key, Value value);
  // Every pair of mapping source stored into target, in order, as
  // mapping_pairs followed by dict_set_item for each would.
  VmResult dict_merge(Value target, Value source);
  DictFound dict_remove(Value container, Value key);

  // --- Modules, classes, lists ---------------------------------------------
  // A module whose globals hold __name__, __doc__ = None and __builtins__; not
  // entered in sys.modules.
  Value new_module(std::string_view name);
  // The module's globals dict; undef when v is not a module.
  Value module_dict(Value v) const;
  void list_append(Value list, Value item) {
    if (!heap.is_kind(list, ObjectKind::List)) return;
    std::vector<Value>& items = heap.get_mut(list).list_items();
    // Said in pointers, push_back's own test of room: its growth path folds away.
    if (items.data() + items.size() != items.data() + items.capacity()) [[likely]] {
      items.push_back(item);
      return;
    }
    append_growing(items, item);
  }
  // An append that needs room: a short list's first growth goes straight to
  // a few items (not 1, 2, 4), later ones double. Growth counts its bytes,
  // so that long lists bring the next collection closer and their garbage
  // is reused rather than piling up.
  [[gnu::noinline]] void append_growing(std::vector<Value>& items, Value item) {
    constexpr size_t kFirstRoom = 4;
    items.reserve(std::max(kFirstRoom, 2 * items.capacity()));
    heap.charge_bytes(items.capacity() * sizeof(Value));
    items.push_back(item);
  }
  // The live (key, value) pairs of a dict in insertion order.
  std::expected<std::vector<std::pair<Value, Value>>, Value> mapping_pairs(Value v);
  // Adds 1 to the class version (invalidating attribute caches).
  void bump_class_version() {
    ++class_generation;
    if (++class_version == 0) [[unlikely]] clear_class_caches();
  }

  // --- Errors ----------------------------------------------------------------
  static constexpr uint32_t kAttentionInterrupt = 1;
  static constexpr uint32_t kAttentionMemory = 2;
  // Has the running code raise TimeoutError at its next check; callable
  // from any thread while the Vm lives.
  void interrupt() { heap.ask_attention(kAttentionInterrupt); }
  // The exception the safe points raise for the heap's attention bits,
  // which it clears; undef when there is nothing to raise.
  [[gnu::noinline]] Value take_attention();
  // The slow path of a safe point that can raise (a backward jump, a bound
  // call): collects when due, then take_attention.
  [[gnu::noinline]] Value safe_point_slow();
  // MemoryError for an allocation the budget refused or the system failed.
  Value memory_error();
  // Whether n more bytes stay within the heap budget (always, with none).
  bool budget_allows(uint64_t n) const;
  // After a collection: MemoryError due when the thread holds more than
  // the budget, else the next collection brought close enough that the
  // room left cannot be overrun between two of them.
  void pace_to_budget();
  // A new exception of one of the Vm's classes with one str argument.
  Value new_error(ExceptionClass cls, std::string_view message);
  // The bare type name of a value for messages.
  std::string type_name(Value v);

  Value type(BuiltinType t) const { return types[size_t(t)]; }
  Value exception_class(ExceptionClass c) const { return exceptions[size_t(c)]; }

  // --- Comparison and text (compare.cpp, repr.cpp) ------------------------
  enum class EqOutcome : uint8_t { Equal, NotEqual, Undecided };
  // Equality decided without user code where the kinds allow it.
  std::expected<EqOutcome, Value> builtin_eq(Value a, Value b);
  // a == b as a bool Value; the same word is equal without a call.
  [[nodiscard]] VmResult eq_bool(Value a, Value b);
  // Reprs: a value reached at level 21 or deeper renders as "...".
  std::expected<std::string, Value> repr(Value v, uint32_t depth = 0);
  std::expected<std::string, Value> to_str(Value v);
  // A value formatted by a spec text: an instance's own __format__, else the
  // built-in formatting of ints, floats, bools and strs (format.cpp).
  std::expected<std::string, Value> format(Value v, std::string_view spec);
  std::expected<std::string, Value> format_builtin(Value v, std::string_view spec);

  // --- The record, in order ----------------------------------------------------
  Heap heap;
  FrameStack frames;
  ValueStack stack;
  std::vector<Value> handled;      // exceptions being handled, innermost last
  std::vector<Value> temp_roots;   // pushed before, truncated back after
  UiState ui;
  std::optional<std::string> initialising_module;
  std::unique_ptr<Host> host;
  InternTable interned;
  ModuleRegistry modules;
  Value sys_modules;
  Value builtins;
  std::array<Value, kBuiltinTypeCount> types{};
  std::array<Value, kExceptionClassCount> exceptions{};
  StaticNames names;
  CompilerHook compiler_hook = nullptr;
  // The argument list sys.argv is copied from when sys is built; the
  // embedder fills it after construction.
  std::vector<std::string> argv;
  Value delegate_result = kNone;
  // The JavaScript host hooks; null in both programs.
  const JsHost* js_host = nullptr;
  Owned<Profiler> profiler;
  uint32_t native_depth = 0;
  uint32_t recursion_limit = 600;
  // Bytes this Vm's thread may hold (vm/memory_budget.h); 0: no budget.
  // A collection that leaves more live raises MemoryError at the safe
  // point that ran it, and near the budget collections come sooner.
  uint64_t heap_budget = 0;
  // The TimeoutError message an interrupt raises.
  std::string interrupt_message = "the code ran past its time-out";
  uint32_t class_version = 1;
  // Moves with class_version but never wraps: the stamp of the per-instruction
  // attribute caches, which no wrap could reach to clear.
  uint64_t class_generation = 1;
  // Moves on every store that only swapped a class attribute's inert value
  // (Vm::setattr): the stamp of the attribute sites' class-value entries.
  uint64_t class_value_epoch = 0;
  // Every instance layout made (vm/shape.h); kept for the Vm's lifetime.
  std::vector<std::unique_ptr<Shape>> shapes;
  uint8_t last_suspension = 0;
  uint8_t keep_docstrings = 1;
  uint8_t browser = 0;
  uint8_t closing_generators = 0;
  uint8_t custom_getattribute = 0;
  uint8_t dict_scratch = 0;
  YieldSink yield_sink;
  RuntimeHooks hooks;
  LibraryHooks library;

  // The execution engine's operations (interp, call, exceptions, gc).
#include "vm/vm_engine.inc"
#include "vm/vm_arith.inc"

 private:
  // dict_find for a key whose hash_key is already known; the container is a
  // dict, set or frozenset.
  DictFound dict_find_hashed(Value container, Value key, uint64_t h);
  // The full hash of a tuple or frozenset holding instances or exceptions:
  // the built-in combination of its items' full hashes.
  std::expected<uint64_t, Value> hash_holding_objects(Value v, unsigned depth);
  // Whether such a tuple or frozenset holds an object whose class brings a
  // __hash__ or __eq__; when none does, the built-in hash and matching are
  // exactly the full protocol's.
  bool objects_take_part(Value v, unsigned depth);

  Value alloc_big_int(int64_t i);
  // alloc_big_int through big_int_memo_.
  Value remembered_big_int(int64_t i);
  // The boxed ints operators made lately, by value, for int_result.
  // Emptied before each collection, so it roots nothing.
  struct BigIntMemo {
    int64_t value = 0;  // 0 (a small int, never made here): no entry
    Value ref;
  };
  static constexpr unsigned kBigIntMemoBits = 6;
  std::array<BigIntMemo, size_t(1) << kBigIntMemoBits> big_int_memo_{};
  // The user __hash__/__eq__ of an instance or exception; undef otherwise.
  UserHashEq user_hash_eq(Value v);
};

// The hooks that make runtime errors exception objects and name instance
// types by class, where the semantics layer has not installed its own.
void install_engine_hooks(Vm& vm);

}  // namespace tessaran
