// Vm construction and the small operations native code uses everywhere:
// allocation helpers, strings and interning, modules, lists, the built-in
// dictionary conveniences and argument conversions.
#include "vm/vm.h"

#include <fmt/format.h>

namespace tessaran {

// The order matters: interning allocates on the heap, and install runs last so that library code
// finds the static names and sys_modules already in place.
Vm::Vm(std::unique_ptr<Host> h, VmInstaller install) : host(std::move(h)) {
  native_stack_init();
  frames.reserve(64);
  // Room for 4096 values of 8 bytes, 32 KiB, before the first reallocation.
  stack.reserve(4096);
  {
    std::span<Value, kStaticNameCount> all = names.as_span();
    // The span writes straight into the members of names, so the texts must be in the same order
    // as those members.
    for (size_t i = 0; i < kStaticNameCount; ++i) all[i] = intern(kStaticNameTexts[i]);
  }
  sys_modules = alloc_permanent(HeapObject::make_dict(PyDict()));
  install(*this);
}

Vm::~Vm() = default;

// The root is pushed at once and nothing here takes it off again, so use this only for objects
// meant to live as long as the Vm.
Value Vm::alloc_permanent(HeapObject&& obj) {
  Value v = heap.alloc(std::move(obj));
  heap.permanent_roots.push_back(v);
  return v;
}

Value Vm::alloc_big_int(int64_t i) { return heap.alloc_int(i); }

Value Vm::remembered_big_int(int64_t i) {
  // The top 6 bits of the product pick one of 64 entries: for 1 << 60 the product is 0x5 followed
  // by fifteen zero digits, which gives entry 20. Values that share an entry simply replace each
  // other, which costs a new box but never gives a wrong answer.
  BigIntMemo& m = big_int_memo_[(uint64_t(i) * 0x9E3779B97F4A7C15ull) >> (64 - kBigIntMemoBits)];
  if (m.value == i) return m.ref;  // an empty entry's 0 is never asked for
  const Value v = heap.alloc_int(i);
  m = {i, v};
  return v;
}

// Each new text becomes a permanent root, so memory grows with the number of distinct texts
// interned.
Value Vm::intern(std::string_view text) {
  if (std::optional<Value> hit = interned.find(text)) return *hit;
  Value v = alloc_permanent(HeapObject::make_str(StrObject::from_text(text)));
  interned.insert(text, v);
  return v;
}

Value Vm::new_str(std::string_view text) {
  if (text.size() <= 1) {
    const Value v = interned.short_text(text);
    // Undef means the table has no str for this short text yet; intern makes it.
    return v.is_undef() ? intern(text) : v;
  }
  // A short text is made here, without a call (and weighs no more than its slot).
  if (text.size() <= StrObject::kInlineBytes) [[likely]]
    return heap.alloc_str([text](StrObject& s) __attribute__((always_inline)) { s.assign_short_text(text); });
  heap.charge_bytes(text.size());
  return heap.alloc_str([text](StrObject& s) { s.assign_text(text); });
}

Value Vm::new_str_counted(std::string_view text, bool ascii, uint32_t chars) {
  if (text.size() <= 1) {
    const Value v = interned.short_text(text);
    return v.is_undef() ? intern(text) : v;
  }
  if (text.size() <= StrObject::kInlineBytes) [[likely]]
    return heap.alloc_str([&](StrObject& s) __attribute__((always_inline)) {
      s.assign_short_counted(text, ascii, chars);
    });
  heap.charge_bytes(text.size());
  return heap.alloc_str([&](StrObject& s) { s.assign_counted(text, ascii, chars); });
}

// The piece must view whole's own bytes, since its offset comes from pointer subtraction. For
// whole "éabcdefg" (9 bytes, 8 characters) and piece "abcdefg", 7 bytes exceed half, so only the 2
// bytes before it are scanned: 8 - 1 - 0 = 7 characters.
Value Vm::new_str_piece(const StrObject& whole, std::string_view piece) {
  if (whole.ascii) return new_str_counted(piece, true, uint32_t(piece.size()));
  const std::string_view text = whole.view();
  uint32_t chars;
  if (piece.size() <= text.size() / 2) {
    chars = StrObject::count_scalars(piece);
  } else {
    const size_t head = size_t(piece.data() - text.data());
    chars = whole.chars - StrObject::count_scalars(text.substr(0, head)) -
            StrObject::count_scalars(text.substr(head + piece.size()));
  }
  // Only ASCII characters take a single byte in UTF-8, so equal counts mean the piece is ASCII
  // even though whole is not.
  return new_str_counted(piece, chars == piece.size(), chars);
}

Value Vm::new_str_owned(std::string text) {
  if (text.size() <= 1) return intern(text);
  if (text.size() <= StrObject::kInlineBytes) [[likely]]
    return heap.alloc_str([&text](StrObject& s) __attribute__((always_inline)) { s.assign_short_text(text); });
  heap.charge_bytes(text.size());
  return heap.alloc_str([&text](StrObject& s) { s.assign_text(text); });
}

Value Vm::new_builtin_function(std::string_view static_name, NativeFn fn, bool args_in_place) {
  return alloc_permanent(HeapObject::make_native(static_name, fn, args_in_place));
}

// Built-in integers are answered first, without running script code. An error raised by the hook
// is passed on unchanged, while an undef or non-integer result falls through to the TypeError,
// which names the type of v, not of the result.
std::expected<int64_t, Value> Vm::expect_int(Value v, std::string_view arg_name) {
  if (std::optional<int64_t> i = as_i64(v)) return *i;
  if (heap.is_kind(v, ObjectKind::Instance) && hooks.call_index) {
    VmResult r = hooks.call_index(*this, v);
    if (r.error) return std::unexpected(r.value);
    if (!r.value.is_undef())
      if (std::optional<int64_t> i = as_i64(r.value)) return *i;
  }
  return std::unexpected(new_error(ExceptionClass::type_error,
                                   fmt::format("{} must be an integer, not {}", arg_name, type_name(v))));
}

std::expected<std::string, Value> Vm::expect_str(Value v, std::string_view arg_name) {
  if (std::optional<std::string_view> s = heap.as_str(v)) return std::string(*s);
  return std::unexpected(
      new_error(ExceptionClass::type_error, fmt::format("{} must be str, not {}", arg_name, type_name(v))));
}

std::optional<Value> Vm::dict_get(Value dict, Value key) const {
  if (!heap.is_kind(dict, ObjectKind::Dict)) return std::nullopt;
  return heap.get(dict).dict().get(heap, key);
}

void Vm::dict_set(Value dict, Value key, Value value) {
  if (!heap.is_kind(dict, ObjectKind::Dict)) return;
  (void)heap.get_mut(dict).dict().set(heap, key, value);
}

std::optional<Value> Vm::dict_pop(Value dict, Value key) {
  if (!heap.is_kind(dict, ObjectKind::Dict)) return std::nullopt;
  return heap.get_mut(dict).dict().remove(heap, key);
}

// The key is interned even when the look-up misses, leaving a permanent str behind, so this suits
// a fixed set of names rather than arbitrary input.
std::optional<Value> Vm::dict_get_text(Value dict, std::string_view key) {
  return dict_get(dict, intern(key));
}

void Vm::dict_set_text(Value dict, std::string_view key, Value value) { dict_set(dict, intern(key), value); }

Value Vm::new_module(std::string_view name) {
  Value name_str = new_str(name);
  PyDict g = PyDict::with_capacity(3);
  (void)g.set(heap, names.name, name_str);
  (void)g.set(heap, names.doc, kNone);
  (void)g.set(heap, names.builtins, builtins);
  Value globals = new_dict(std::move(g));
  return heap.alloc(HeapObject::make_module(name_str, globals));
}

Value Vm::module_dict(Value v) const {
  if (!heap.is_kind(v, ObjectKind::Module)) return kUndef;
  return heap.get(v).module().globals;
}

std::expected<std::vector<std::pair<Value, Value>>, Value> Vm::mapping_pairs(Value v) {
  if (heap.is_kind(v, ObjectKind::Dict)) {
    std::vector<std::pair<Value, Value>> out;
    const PyDict& d = heap.get(v).dict();
    out.reserve(d.len());
    // Removed entries stay in the array with an undef key and are skipped; len sizes the result.
    // The pairs are copied out, so the caller can change the dict while walking them.
    for (const DictEntry& e : d.entries())
      if (!e.key.is_undef()) out.emplace_back(e.key, e.value);
    return out;
  }
  if (hooks.mapping_items) return hooks.mapping_items(*this, v);
  return std::unexpected(
      new_error(ExceptionClass::type_error, fmt::format("'{}' object is not a mapping", type_name(v))));
}

// Without the hook the class is dropped, so callers must not assume that an error value is an
// exception object.
Value Vm::new_error(ExceptionClass cls, std::string_view message) {
  if (hooks.new_exception) return hooks.new_exception(*this, exception_class(cls), message);
  return new_str(message);
}

std::string Vm::type_name(Value v) {
  if (hooks.type_name) return hooks.type_name(*this, v);
  if (v.is_double()) return "float";
  if (v.is_small_int()) return "int";
  if (v.is_bool()) return "bool";
  if (v.is_none()) return "NoneType";
  // Undef ends here, so only references reach the heap look-up below.
  if (!v.is_ref()) return "?";
  ObjectKind k = heap.get(v).kind();
  // An instance's kind says nothing about its class, so without the hook it has no better name.
  if (k == ObjectKind::Instance || k == ObjectKind::Free) return "?";
  return std::string(kind_name(k));
}

}  // namespace tessaran
