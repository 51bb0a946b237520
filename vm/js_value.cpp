// Values across the JavaScript host boundary: the exported-values table,
// value_to_js (containers serialised, at most 64 levels deep) and
// value_from_js. Nothing reaches the host when a value cannot cross.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vm/js_host.h"
#include "vm/unicode.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Carries values both ways between the runtime and a host. Going out, value_to_js puts scalars in
// the record itself, points at the storage of texts and bytes, and has write_js_value flatten a
// container into a buffer that the caller's arena keeps. Functions, methods and instances are not
// copied: export_to_js gives them an index in vm.ui.exported, and value_from_js resolves such an
// index through the same table. Failures come back as exception values for the caller to raise.
constexpr uint32_t kMaxDepth = 64;

Value cannot_pass(Vm& vm, Value v) {
  return vm.new_error(ExceptionClass::type_error, fmt::format("cannot pass a '{}' to JavaScript", vm.type_name(v)));
}

// The bytes as UTF-8, each byte of an ill-formed sequence read as U+FFFD.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // next_char moves pos forward itself, so the loop has no step. U+FFFD takes three bytes, so the
  // result can outgrow the reserved size.
  for (size_t pos = 0; pos < in.size();) unicode::append_utf8(out, unicode::next_char(in, pos));
  return out;
}

// Low byte first whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t u) {
  uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  out.insert(out.end(), b, b + 4);
}

void put_f64(std::vector<uint8_t>& out, double d) {
  uint64_t u = std::bit_cast<uint64_t>(d);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(u >> (8 * i)));
}

// The length counts bytes, not characters, and no terminator follows the text.
void put_text(std::vector<uint8_t>& out, std::string_view t) {
  put_u32(out, uint32_t(t.size()));
  out.insert(out.end(), t.begin(), t.end());
}

bool is_exportable(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Function) || vm.heap.is_kind(v, ObjectKind::BuiltinFunction) ||
         vm.heap.is_kind(v, ObjectKind::Method) || vm.heap.is_kind(v, ObjectKind::Instance);
}

// Writes one value of a serialisation; the first exception ends it.
std::optional<Value> write_js_value(Vm& vm, Value v, std::vector<uint8_t>& out, uint32_t depth) {
  // The outermost container is depth 0 and each nesting adds one, so a value at depth 64 is still
  // written and one at 65 raises ValueError. This is also what ends the walk of a list that
  // contains itself.
  if (depth > kMaxDepth) return vm.new_error(ExceptionClass::value_error, "object too deeply nested for JavaScript");
  if (v.is_none() || v.is_undef()) {
    // These leading bytes are a numbering of their own, not JsTag: a text is 3 here, while
    // kJsString is 4.
    out.push_back(0);
    return std::nullopt;
  }
  if (v.is_bool()) {
    out.push_back(1);
    out.push_back(v.as_bool() ? 1 : 0);
    return std::nullopt;
  }
  if (v.is_double()) {
    out.push_back(2);
    put_f64(out, v.as_double());
    return std::nullopt;
  }
  if (std::optional<int64_t> i = vm.as_i64(v)) {
    out.push_back(2);
    // Integers travel as doubles, so beyond 2^53 they round: 9007199254740993 is written as
    // 9007199254740992.
    put_f64(out, double(*i));
    return std::nullopt;
  }
  if (std::optional<std::string_view> s = vm.heap.as_str(v)) {
    out.push_back(3);
    put_text(out, *s);
    return std::nullopt;
  }
  int32_t handle = 0;
  if (as_js_object(vm, v, &handle)) {
    out.push_back(4);
    put_u32(out, uint32_t(handle));
    return std::nullopt;
  }
  if (vm.heap.is_kind(v, ObjectKind::List) || vm.heap.is_kind(v, ObjectKind::Tuple)) {
    out.push_back(5);
    // A copy, so that the count written first matches the elements that follow even if the list
    // changes during the walk.
    std::vector<Value> items = vm.heap.get(v).items();
    put_u32(out, uint32_t(items.size()));
    for (Value item : items)
      if (auto e = write_js_value(vm, item, out, depth + 1)) return e;
    return std::nullopt;
  }
  if (vm.heap.is_kind(v, ObjectKind::Dict)) {
    out.push_back(6);
    // The count precedes the entries, so cells with an undef key are filtered out first: three
    // cells with one such key give a count of 2.
    std::vector<std::pair<Value, Value>> entries;
    for (const auto& e : vm.heap.get(v).dict().entries())
      if (!e.key.is_undef()) entries.emplace_back(e.key, e.value);
    put_u32(out, uint32_t(entries.size()));
    for (auto [key, value] : entries) {
      // Keys are written as bare text without a tag byte, so 1 and "1" both become the text 1. An
      // exception from to_str ends the whole serialisation.
      auto text = vm.to_str(key);
      if (!text) return text.error();
      put_text(out, *text);
      if (auto e = write_js_value(vm, value, out, depth + 1)) return e;
    }
    return std::nullopt;
  }
  if (is_exportable(vm, v)) {
    out.push_back(7);
    put_u32(out, export_to_js(vm, v));
    return std::nullopt;
  }
  return cannot_pass(vm, v);
}

}  // namespace

const JsHost* js_host(Vm& vm, Value* error) {
  // A caller that passes a null error gets only the null host, and no exception is built.
  if (!vm.js_host && error) *error = no_js_host_error(vm);
  return vm.js_host;
}

Value no_js_host_error(Vm& vm) { return vm.new_error(ExceptionClass::runtime_error, "no JavaScript host in this runtime"); }

bool as_js_object(const Vm& vm, Value v, int32_t* handle) {
  if (!vm.heap.is_kind(v, ObjectKind::JsObject)) return false;
  // A null handle asks only about the kind. On false the caller's variable is left untouched,
  // which is why handle_of can preset it to 0.
  if (handle) *handle = vm.heap.get(v).js_handle();
  return true;
}

Value new_js_object(Vm& vm, int32_t handle) { return vm.heap.alloc(HeapObject::make_js_object(handle)); }

uint32_t export_to_js(Vm& vm, Value v) {
  std::vector<Value>& table = vm.ui.exported;
  // The whole table is searched for v before an empty slot is taken, or a value could hold two
  // indexes: with [undef, v], v answers 1, not 0.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == v) return uint32_t(i);
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].is_undef()) {
      table[i] = v;
      return uint32_t(i);
    }
  table.push_back(v);
  return uint32_t(table.size() - 1);
}

std::expected<JsValue, Value> value_to_js(Vm& vm, Value v, JsArena& arena) {
  JsValue js;
  if (v.is_none() || v.is_undef()) return js;
  if (v.is_bool()) return JsValue{kJsBool, 0, v.as_bool() ? 1u : 0u};
  if (v.is_double()) return JsValue{kJsNumber, 0, std::bit_cast<uint64_t>(v.as_double())};
  if (std::optional<int64_t> i = vm.as_i64(v)) return JsValue{kJsNumber, 0, std::bit_cast<uint64_t>(double(*i))};
  if (const StrObject* s = vm.heap.str_of(v)) {
    std::string_view t = s->view();
    // The payload points into the string object itself, with no copy in the arena, so it is good
    // only while that object lives.
    return JsValue{kJsString, uint32_t(t.size()), uint64_t(uintptr_t(t.data()))};
  }
  if (vm.heap.is_kind(v, ObjectKind::Bytes) || vm.heap.is_kind(v, ObjectKind::ByteArray)) {
    const std::vector<uint8_t>& b = vm.heap.get(v).bytes();
    return JsValue{kJsString, uint32_t(b.size()) | kJsBytesFlag, uint64_t(uintptr_t(b.data()))};
  }
  if (vm.heap.is_kind(v, ObjectKind::List) || vm.heap.is_kind(v, ObjectKind::Tuple) ||
      vm.heap.is_kind(v, ObjectKind::Dict)) {
    auto buf = std::make_unique<std::vector<uint8_t>>();
    buf->reserve(256);
    // Writing can allocate, for instance in to_str, so the container is kept as a root meanwhile.
    TempRoots roots(vm.temp_roots);
    roots.push(v);
    if (std::optional<Value> e = write_js_value(vm, v, *buf, 0)) return std::unexpected(*e);
    // Taken before buf is moved from. The move, and later growth of the arena, shift only the
    // pointer to the vector, so this address holds until the arena is dropped.
    JsValue out{kJsSerialised, uint32_t(buf->size()), uint64_t(uintptr_t(buf->data()))};
    arena.push_back(std::move(buf));
    return out;
  }
  int32_t handle = 0;
  // Going through uint32_t stops sign extension: handle -1 becomes payload 0xFFFFFFFF, which
  // value_from_js turns back into -1.
  if (as_js_object(vm, v, &handle)) return JsValue{kJsObject, 0, uint64_t(uint32_t(handle))};
  // A host function read as an attribute arrives bound to its object; it is unwrapped to the
  // function's handle. This must precede is_exportable, which accepts every Method. The bound
  // "new" has a built-in function inside, so it fails the test and is exported.
  if (vm.heap.is_kind(v, ObjectKind::Method)) {
    const BoundMethodObject& m = vm.heap.get(v).method();
    int32_t fn = 0, self = 0;
    if (as_js_object(vm, m.function, &fn) && as_js_object(vm, m.self, &self))
      return JsValue{kJsObject, 0, uint64_t(uint32_t(fn))};
  }
  if (is_exportable(vm, v)) return JsValue{kJsExported, 0, export_to_js(vm, v)};
  return std::unexpected(cannot_pass(vm, v));
}

Value value_from_js(Vm& vm, const JsValue& js) {
  switch (js.tag) {
    case kJsBool: return Value::boolean(js.payload & 1);
    case kJsNumber: {
      double x = std::bit_cast<double>(js.payload);
      // Whole numbers below 2^31 in magnitude become small ints: 3.0 gives 3, while 2.5 and
      // 2147483648.0 stay floats. NaN fails the first comparison, so it never reaches the int32_t
      // cast.
      if (std::fabs(x) < 2147483648.0 && x == std::trunc(x)) return Value::small_int(int32_t(x));
      return Value::number(x);
    }
    case kJsString: {
      auto* p = reinterpret_cast<uint8_t*>(uintptr_t(js.payload));
      size_t n = js.aux & ~kJsBytesFlag;
      // The text is copied before the host's buffer is freed. A null pointer gives an empty
      // string, and free accepts it.
      std::string text = p ? valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n)) : std::string();
      std::free(p);
      return vm.new_str_owned(std::move(text));
    }
    case kJsObject: return new_js_object(vm, int32_t(uint32_t(js.payload)));
    case kJsInteger: return vm.new_int(int64_t(js.payload));
    case kJsExported: {
      // An index past the table and a slot that has been emptied both read as None.
      Value v = js.payload < vm.ui.exported.size() ? vm.ui.exported[size_t(js.payload)] : kNone;
      return v.is_undef() ? kNone : v;
    }
    default: return kNone;
  }
}

}  // namespace tessaran
