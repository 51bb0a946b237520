// Calls of the built-in value classes (and of classes that inherit their
// tags): each builds the plain built-in value, whatever subclass was called.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lib/builtins/codec.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/lib_values.h"
#include "lib/builtins/native_fn.h"
#include "lib/builtins/number_text.h"
#include "vm/dict_store.h"
#include "vm/repr.h"
#include "vm/sequence.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// bytes(n) and the like beyond this many bytes are refused instead of
// exhausting memory.
constexpr uint64_t kMaxByteCount = std::numeric_limits<uint32_t>::max();

VmResult fail(Vm& vm, ExceptionClass cls, std::string message) {
  return VmResult::err(vm.new_exception_owned(vm.exc_class(cls), std::move(message)));
}

bool is_bytes_like(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Bytes) || vm.heap.is_kind(v, ObjectKind::ByteArray);
}

std::string decoded_bytes(const Vm& vm, Value v) { return decode_utf8_replace(vm.heap.get(v).bytes()); }

// A call's result computed by the value's own special method, or undef when
// its class has none.
VmResult call_special(Vm& vm, Value x, Value name) {
  Value fn = vm.lookup_special(x, name);
  if (fn.is_undef()) return VmResult::ok(kUndef);
  TempRoots roots(vm.temp_roots);
  roots.push(fn);
  return vm.call(fn, std::span(&x, 1), {});
}

VmResult int_from_text(Vm& vm, std::string_view text, int64_t base) {
  if (!int_base_ok(base)) return fail(vm, ExceptionClass::value_error, "int() base must be >= 2 and <= 36, or 0");
  IntText r = parse_int_text(text, int(base));
  if (r.value) return VmResult::ok(vm.new_int(*r.value));
  return fail(vm, ExceptionClass::value_error,
              fmt::format("invalid literal for int() with base {}: {}", r.base, string_repr(text)));
}

VmResult construct_int(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (args.empty()) return VmResult::ok(Value::small_int(0));
  Value x = args[0];
  int64_t base = 10;
  std::optional<Value> base_arg = args.size() >= 2 ? std::optional(args[1]) : find_kwarg(vm, kwargs, "base");
  if (base_arg) {
    std::expected<int64_t, Value> b = vm.expect_int(*base_arg, "base");
    if (!b) return VmResult::err(b.error());
    base = *b;
  }
  if (std::optional<std::string_view> s = vm.heap.as_str(x)) return int_from_text(vm, *s, base);
  if (x.is_double()) {
    double d = x.as_double();
    if (std::isnan(d)) return fail(vm, ExceptionClass::value_error, "cannot convert float NaN to integer");
    if (std::isinf(d)) return fail(vm, ExceptionClass::overflow_error, "cannot convert float infinity to integer");
    double t = std::trunc(d);
    // 2^63 is exactly representable; everything at or above it saturates.
    if (t >= 9223372036854775808.0) return VmResult::ok(vm.new_int(std::numeric_limits<int64_t>::max()));
    if (t < -9223372036854775808.0) return VmResult::ok(vm.new_int(std::numeric_limits<int64_t>::min()));
    return VmResult::ok(vm.new_int(int64_t(t)));
  }
  if (std::optional<int64_t> i = vm.as_i64(x)) return VmResult::ok(vm.new_int(*i));
  if (is_bytes_like(vm, x)) return int_from_text(vm, decoded_bytes(vm, x), base);
  for (Value name : {vm.names.int_, vm.names.index}) {
    VmResult r = call_special(vm, x, name);
    if (r.is_err() || !r.value.is_undef()) return r;
  }
  return fail(vm, ExceptionClass::type_error,
              fmt::format("int() argument must be a string, a bytes-like object or a real number, not '{}'",
                          vm.type_name(x)));
}

VmResult construct_float(Vm& vm, std::span<const Value> args) {
  if (args.empty()) return VmResult::ok(Value::number(0.0));
  Value x = args[0];
  if (x.is_double()) return VmResult::ok(Value::number(x.as_double()));
  if (std::optional<int64_t> i = vm.as_i64(x)) return VmResult::ok(Value::number(double(*i)));
  if (std::optional<std::string_view> s = vm.heap.as_str(x)) {
    if (std::optional<double> d = parse_float_text(*s)) return VmResult::ok(Value::number(*d));
    return fail(vm, ExceptionClass::value_error,
                fmt::format("could not convert string to float: {}", string_repr(*s)));
  }
  VmResult r = call_special(vm, x, vm.names.float_);
  if (r.is_err() || !r.value.is_undef()) return r;
  return fail(vm, ExceptionClass::type_error,
              fmt::format("float() argument must be a string or a real number, not '{}'", vm.type_name(x)));
}

// Whether a str or bytes call asks for a codec: a second positional
// argument, or the keyword encoding or errors.
bool codec_form(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  return args.size() >= 2 || find_kwarg(vm, kwargs, "encoding") || find_kwarg(vm, kwargs, "errors");
}

VmResult construct_str(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (args.empty()) return VmResult::ok(vm.names.empty);
  Value x = args[0];
  if (x.is_small_int()) {
    fmt::format_int digits(x.as_small_int());
    return VmResult::ok(vm.new_str(std::string_view(digits.data(), digits.size())));
  }
  // str of a str is that str, as CPython gives it: no copy, no new slot.
  if (args.size() == 1 && kwargs.empty() && vm.heap.str_of(x)) return VmResult::ok(x);
  if (is_bytes_like(vm, x) && codec_form(vm, args, kwargs)) return VmResult::ok(vm.new_str_owned(decoded_bytes(vm, x)));
  std::expected<std::string, Value> text = vm.to_str(x);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult construct_bytes(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs, ObjectKind kind) {
  auto make = [&](std::vector<uint8_t> b) { return VmResult::ok(vm.heap.alloc(HeapObject::make_bytes(std::move(b), kind))); };
  if (args.empty()) return make({});
  Value x = args[0];
  if (std::optional<std::string_view> s = vm.heap.as_str(x)) {
    if (!codec_form(vm, args, kwargs)) return fail(vm, ExceptionClass::type_error, "string argument without an encoding");
    return make(std::vector<uint8_t>(s->begin(), s->end()));
  }
  if (std::optional<int64_t> n = vm.as_i64(x)) {
    if (*n > 0 && uint64_t(*n) > kMaxByteCount)
      return fail(vm, ExceptionClass::overflow_error, "byte count too large for this runtime");
    return make(std::vector<uint8_t>(*n > 0 ? size_t(*n) : 0, 0));
  }
  if (is_bytes_like(vm, x)) return make(vm.heap.get(x).bytes());
  VmResult items = vm.collect_iterable(x);
  if (items.is_err()) return items;
  std::vector<uint8_t> out;
  for (Value item : vm.heap.get(items.value).items()) {
    std::optional<int64_t> b = vm.as_i64(item);
    if (!b || *b < 0 || *b > 255) return fail(vm, ExceptionClass::value_error, "bytes must be in range(0, 256)");
    out.push_back(uint8_t(*b));
  }
  return make(std::move(out));
}

VmResult construct_sequence(Vm& vm, std::span<const Value> args, bool tuple) {
  std::vector<Value> items;
  if (!args.empty() && args[0].is_ref()) {
    // A list or tuple is copied straight into the new value's items, not
    // collected into a list first and moved; the result is always new.
    const HeapObject& o = vm.heap.get(args[0]);
    if (o.is(ObjectKind::Tuple) || o.is(ObjectKind::List)) {
      const SeqItems from = o.items();
      return VmResult::ok(tuple ? vm.new_tuple_of(from.data(), from.size())
                                : vm.heap.alloc_list_of(from.data(), from.size()));
    }
  }
  if (!args.empty()) {
    VmResult r = vm.collect_iterable(args[0]);
    // The collected list is new and seen by nobody else: it is list()'s
    // answer as it stands, and tuple() takes its items.
    if (r.is_err() || !tuple) return r;
    items = std::move(vm.heap.get_mut(r.value).list_items());
  }
  return VmResult::ok(tuple ? vm.new_tuple(std::move(items)) : vm.new_list(std::move(items)));
}

VmResult construct_dict(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  // dict(d) of a dict whose keys hash and compare with no script code gets
  // the table that inserting them one by one would give: d's, copied.
  if (args.size() == 1 && kwargs.empty() && vm.heap.is_kind(args[0], ObjectKind::Dict)) {
    const PyDict& src = vm.heap.get(args[0]).dict();
    bool plain = true;
    for (const DictEntry& e : src.entries()) {
      const Value k = e.key;
      if (!(k.is_undef() || k.is_small_int() || k.is_double() || k.is_bool() || k.is_none() ||
            vm.heap.is_kind(k, ObjectKind::Str))) {
        plain = false;
        break;
      }
    }
    if (plain) return VmResult::ok(vm.new_dict(src.clone()));
  }
  TempRoots roots(vm.temp_roots);
  Value d = vm.new_dict_value();
  roots.push(d);
  VmResult r = dict_update(vm, d, args.empty() ? nullptr : &args[0], kwargs);
  if (r.is_err()) return r;
  return VmResult::ok(d);
}

// A generator's yields stored in place into the new set of construct_set
// when their hash and equality run no script code; any other comes back to
// the caller the usual way.
bool add_yielded_to_set(Vm& vm, void* set, Value item) {
  const Value s = *static_cast<const Value*>(set);
  if (vm.heap.get(s).dict().len() >= kMaxSequenceItems) return false;
  return vm.dict_store_plain(s, item, kNone);
}

VmResult construct_set(Vm& vm, std::span<const Value> args, ObjectKind kind) {
  TempRoots roots(vm.temp_roots);
  Value s = vm.heap.alloc(HeapObject::make_dict(PyDict(), kind));
  roots.push(s);
  if (args.empty()) return VmResult::ok(s);
  if (vm.heap.is_kind(args[0], ObjectKind::Generator)) {
    // set(x for ...): the items go into the set as they are yielded, with
    // no list collected first.
    for (Value item;;) {
      const IterStep st = vm.generator_next_into(args[0], item, add_yielded_to_set, &s);
      if (st == IterStep::Done) return VmResult::ok(s);
      if (st == IterStep::Raised) return VmResult::err(item);
      if (vm.heap.get(s).dict().len() >= kMaxSequenceItems) [[unlikely]]
        return VmResult::err(sequence_too_large(vm));
      VmResult r = vm.dict_set_item(s, item, kNone);
      if (r.is_err()) return r;
    }
  }
  // A list or tuple is read in place; anything else is collected first.
  Value items = args[0];
  if (!vm.heap.is_kind(items, ObjectKind::List) && !vm.heap.is_kind(items, ObjectKind::Tuple)) {
    VmResult collected = vm.collect_iterable(args[0]);
    if (collected.is_err()) return collected;
    items = collected.value;
    roots.push(items);
  }
  // Sized once for every item; a table left mostly empty by duplicates is
  // sized down to its elements after.
  const size_t n = vm.heap.get(items).items().size();
  vm.heap.get_mut(s).dict().presize(n);
  // User __eq__ may run between reads, and may change a list given.
  for (size_t i = 0; i < vm.heap.get(items).items().size(); ++i) {
    VmResult r = vm.dict_set_item(s, vm.heap.get(items).items()[i], kNone);
    if (r.is_err()) return r;
  }
  if (PyDict& table = vm.heap.get_mut(s).dict(); n >= 32 && table.len() * 4 < n) table.compact();
  return VmResult::ok(s);
}

VmResult construct_module(Vm& vm, std::span<const Value> args) {
  if (auto e = check_min_args(vm, "module", args, 1)) return VmResult::err(*e);
  std::expected<std::string, Value> name = vm.expect_str(args[0], "module name");
  if (!name) return VmResult::err(name.error());
  return VmResult::ok(vm.new_module(*name));
}

VmResult construct_range(Vm& vm, std::span<const Value> args) {
  if (auto e = check_arg_range(vm, "range", args, 1, 3)) return VmResult::err(*e);
  int64_t parts[3] = {0, 0, 1};
  for (size_t i = 0; i < args.size(); ++i) {
    std::expected<int64_t, Value> v = vm.expect_int(args[i], "range");
    if (!v) return VmResult::err(v.error());
    parts[i] = *v;
  }
  if (args.size() == 1) {
    parts[1] = parts[0];
    parts[0] = 0;
  }
  if (parts[2] == 0) return fail(vm, ExceptionClass::value_error, "range() arg 3 must not be zero");
  return VmResult::ok(vm.new_range(parts[0], parts[1], parts[2]));
}

VmResult construct_slice(Vm& vm, std::span<const Value> args) {
  if (auto e = check_arg_range(vm, "slice", args, 1, 3)) return VmResult::err(*e);
  if (args.size() == 1) return VmResult::ok(vm.new_slice(kNone, args[0], kNone));
  return VmResult::ok(vm.new_slice(args[0], args[1], args.size() == 3 ? args[2] : kNone));
}

VmResult construct_template(Vm& vm, std::span<const Value> args) {
  std::vector<Value> strings, interpolations;
  bool last_was_str = false;
  for (Value a : args) {
    if (std::optional<std::string_view> s = vm.heap.as_str(a)) {
      if (last_was_str) {
        std::string joined(*vm.heap.as_str(strings.back()));
        joined += *s;
        strings.back() = vm.new_str_owned(std::move(joined));
      } else {
        strings.push_back(a);
      }
      last_was_str = true;
    } else {
      if (!last_was_str) strings.push_back(vm.names.empty);
      interpolations.push_back(a);
      last_was_str = false;
    }
  }
  if (!last_was_str) strings.push_back(vm.names.empty);
  Value st = vm.new_tuple(std::move(strings));
  Value it = vm.new_tuple(std::move(interpolations));
  return VmResult::ok(vm.new_template(st, it));
}

VmResult construct_interpolation(Vm& vm, std::span<const Value> args) {
  if (auto e = check_min_args(vm, "Interpolation", args, 1)) return VmResult::err(*e);
  auto at = [&](size_t i, Value fallback) { return args.size() > i ? args[i] : fallback; };
  return VmResult::ok(vm.heap.alloc(HeapObject::make_interpolation(args[0], at(1, vm.names.empty), at(2, kNone),
                                                                   at(3, vm.names.empty))));
}

}  // namespace

namespace {

// Built-in kinds that have no keys() method, so that dict(x) and update(x)
// need not look one up (a failed lookup makes an AttributeError).
bool has_no_keys_method(const Vm& vm, Value v) {
  if (!v.is_ref()) return false;
  switch (vm.heap.get(v).kind()) {
    case ObjectKind::List:
    case ObjectKind::Tuple:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet:
    case ObjectKind::Str:
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray:
    case ObjectKind::Range:
    case ObjectKind::Iterator:
    case ObjectKind::Generator: return true;
    default: return false;
  }
}

bool is_item_array(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Tuple) || vm.heap.is_kind(v, ObjectKind::List);
}

bool is_zip_of_two(const Vm& vm, Value v) {
  if (!vm.heap.is_kind(v, ObjectKind::Iterator)) return false;
  const IteratorObject& it = vm.heap.get(v).iter();
  return it.cursor == IterCursor::Zip && it.iters && it.iters->size() == 2;
}

// The pairs of a two-way zip, drawn in the order its own steps draw them
// (first iterator, then second, until either ends) but without a tuple per
// pair or a list of them all.
std::expected<std::vector<std::pair<Value, Value>>, Value> zip_pairs(Vm& vm, Value zip) {
  TempRoots roots(vm.temp_roots);
  roots.push(zip);
  std::vector<std::pair<Value, Value>> pairs;
  for (;;) {
    Value kv[2];
    for (int i = 0; i < 2; ++i) {
      // Re-read each step: script code in an inner step may run a collection.
      Value inner = (*vm.heap.get(zip).iter().iters)[i];
      IterStep s = vm.iter_next(inner, kv[i]);
      if (s == IterStep::Raised) return std::unexpected(kv[i]);
      if (s != IterStep::Item) return pairs;
      roots.push(kv[i]);
    }
    pairs.emplace_back(kv[0], kv[1]);
  }
}

}  // namespace

namespace {

// A list or tuple cursor: its items are its array from pos on.
bool is_array_cursor(const Vm& vm, Value v) {
  if (!vm.heap.is_kind(v, ObjectKind::Iterator)) return false;
  IterCursor c = vm.heap.get(v).iter().cursor;
  return c == IterCursor::List || c == IterCursor::Tuple;
}

// Items left to a list or tuple cursor (none once its position is past the end).
size_t cursor_left(const Vm& vm, const IteratorObject& it) {
  const size_t size = vm.heap.get(it.obj).items().size();
  return static_cast<uint64_t>(it.pos) < size ? size - size_t(it.pos) : 0;
}

// dict_update's source stored without copying its pairs out first, when it
// is a dict, a zip of two distinct list or tuple cursors, or a list or tuple
// whose every element is a list or tuple of two; none for any other source.
std::optional<VmResult> update_from_arrays(Vm& vm, Value d, Value other) {
  if (!other.is_ref()) return std::nullopt;
  const HeapObject& o = vm.heap.get(other);
  if (o.is(ObjectKind::Dict)) return vm.dict_merge(d, other);
  if (is_zip_of_two(vm, other)) {
    const Value a = (*o.iter().iters)[0], b = (*o.iter().iters)[1];
    if (a == b || !is_array_cursor(vm, a) || !is_array_cursor(vm, b)) return std::nullopt;
    // Both cursors end where drawing pairs one by one leaves them: past the
    // pairs taken, and the first one past the item it drew when the second
    // ran out first.
    IteratorObject& ia = vm.heap.get_mut(a).iter();
    IteratorObject& ib = vm.heap.get_mut(b).iter();
    const size_t left_a = cursor_left(vm, ia), left_b = cursor_left(vm, ib);
    const size_t n = std::min(left_a, left_b);
    const Value ka = ia.obj, vb = ib.obj;
    const size_t pa = n ? size_t(ia.pos) : 0, pb = n ? size_t(ib.pos) : 0;
    ia.pos += int64_t(n + (left_a > n ? 1 : 0));
    ib.pos += int64_t(n);
    presize_if_empty(vm.heap, d, n);
    // Read once: the arrays cannot change before dict_store_pairs has taken
    // every pair it stores or copies out.
    const Value* const keys = vm.heap.get(ka).items().data() + pa;
    const Value* const values = vm.heap.get(vb).items().data() + pb;
    return dict_store_pairs(vm, d, n, [keys, values](size_t i) { return std::pair{keys[i], values[i]}; });
  }
  if (!is_item_array(vm, other)) return std::nullopt;
  const SeqItems items = o.items();
  for (Value e : items)
    if (!is_item_array(vm, e) || vm.heap.get(e).items().size() != 2) return std::nullopt;
  presize_if_empty(vm.heap, d, items.size());
  return dict_store_pairs(vm, d, items.size(), [&](size_t i) {
    const SeqItems kv = vm.heap.get(vm.heap.get(other).items()[i]).items();
    return std::pair{kv[0], kv[1]};
  });
}

}  // namespace

VmResult dict_update(Vm& vm, Value d, const Value* other, std::span<const KwArg> kwargs) {
  if (other) {
    if (std::optional<VmResult> r = update_from_arrays(vm, d, *other)) {
      if (r->is_err()) return *r;
      for (const KwArg& kw : kwargs) vm.dict_set(d, kw.name, kw.value);
      return VmResult::ok(kNone);
    }
    std::expected<std::vector<std::pair<Value, Value>>, Value> pairs = dict_update_pairs(vm, *other);
    if (!pairs) return VmResult::err(pairs.error());
    TempRoots roots(vm.temp_roots);
    for (auto [k, v] : *pairs) {
      roots.push(k);
      roots.push(v);
    }
    for (auto [k, v] : *pairs) {
      VmResult r = vm.dict_set_item(d, k, v);
      if (r.is_err()) return r;
    }
  }
  for (const KwArg& kw : kwargs) vm.dict_set(d, kw.name, kw.value);
  return VmResult::ok(kNone);
}

std::expected<std::vector<std::pair<Value, Value>>, Value> dict_update_pairs(Vm& vm, Value other) {
  if (vm.heap.is_kind(other, ObjectKind::Dict)) return vm.mapping_pairs(other);
  TempRoots roots(vm.temp_roots);
  VmResult keys = has_no_keys_method(vm, other) ? VmResult::err(kNone) : vm.getattr(other, vm.names.keys);
  if (!keys.is_err()) {
    // A mapping: its keys(), then other[key] for each.
    roots.push(keys.value);
    VmResult listed = vm.call(keys.value, {}, {});
    if (listed.is_err()) return std::unexpected(listed.value);
    roots.push(listed.value);
    VmResult ks = vm.collect_iterable(listed.value);
    if (ks.is_err()) return std::unexpected(ks.value);
    roots.push(ks.value);
    std::vector<std::pair<Value, Value>> pairs;
    for (size_t i = 0; i < vm.heap.get(ks.value).items().size(); ++i) {
      Value k = vm.heap.get(ks.value).items()[i];
      VmResult v = vm.getitem(other, k);
      if (v.is_err()) return std::unexpected(v.value);
      roots.push(v.value);
      pairs.emplace_back(k, v.value);
    }
    return pairs;
  }
  if (is_zip_of_two(vm, other)) return zip_pairs(vm, other);
  VmResult items = vm.collect_iterable(other);
  if (items.is_err()) return std::unexpected(items.value);
  roots.push(items.value);
  std::vector<std::pair<Value, Value>> pairs;
  for (size_t i = 0; i < vm.heap.get(items.value).items().size(); ++i) {
    Value element = vm.heap.get(items.value).items()[i];
    // A tuple or list element is its own item array; others are drawn out.
    if (!is_item_array(vm, element)) {
      VmResult pair = vm.collect_iterable(element);
      if (pair.is_err()) return std::unexpected(pair.value);
      element = pair.value;
    }
    const SeqItems kv = vm.heap.get(element).items();
    if (kv.size() != 2)
      return std::unexpected(
          vm.new_error(ExceptionClass::value_error, "dictionary update sequence element has wrong length"));
    pairs.emplace_back(kv[0], kv[1]);
    // The pair's items stay reachable until the caller roots them.
    roots.push(kv[0]);
    roots.push(kv[1]);
  }
  return pairs;
}

VmResult construct_value_kind(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                              std::span<const KwArg> kwargs) {
  switch (tag) {
    case BuiltinTypeTag::int_: return construct_int(vm, args, kwargs);
    case BuiltinTypeTag::bool_: {
      if (args.empty()) return VmResult::ok(Value::boolean(false));
      return vm.truth(args[0]);
    }
    case BuiltinTypeTag::float_: return construct_float(vm, args);
    case BuiltinTypeTag::str: return construct_str(vm, args, kwargs);
    case BuiltinTypeTag::bytes: return construct_bytes(vm, args, kwargs, ObjectKind::Bytes);
    case BuiltinTypeTag::bytearray: return construct_bytes(vm, args, kwargs, ObjectKind::ByteArray);
    case BuiltinTypeTag::list: return construct_sequence(vm, args, false);
    case BuiltinTypeTag::tuple: return construct_sequence(vm, args, true);
    case BuiltinTypeTag::dict: return construct_dict(vm, args, kwargs);
    case BuiltinTypeTag::set: return construct_set(vm, args, ObjectKind::Set);
    case BuiltinTypeTag::frozenset: return construct_set(vm, args, ObjectKind::FrozenSet);
    case BuiltinTypeTag::none_type: return VmResult::ok(kNone);
    case BuiltinTypeTag::module: return construct_module(vm, args);
    case BuiltinTypeTag::range: return construct_range(vm, args);
    case BuiltinTypeTag::slice: return construct_slice(vm, args);
    case BuiltinTypeTag::template_: return construct_template(vm, args);
    case BuiltinTypeTag::interpolation: return construct_interpolation(vm, args);
    case BuiltinTypeTag::owner:
    case BuiltinTypeTag::signal:
    case BuiltinTypeTag::memo:
    case BuiltinTypeTag::effect:
    case BuiltinTypeTag::render_effect:
      if (vm.ui.hooks.node_construct) return vm.ui.hooks.node_construct(vm, cls, tag, args, kwargs);
      return fail(vm, ExceptionClass::runtime_error,
                  fmt::format("cannot create '{}' instances: the reactive runtime is not available",
                              vm.class_name(cls)));
    default: break;
  }
  return fail(vm, ExceptionClass::type_error, fmt::format("cannot create '{}' instances", vm.class_name(cls)));
}

}  // namespace tessaran
