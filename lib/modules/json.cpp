// The json module: loads (JsonReader over the text, building runtime values
// directly), dumps (the writer of json_write.cpp, with its keyword
// settings) and the class JSONDecodeError, made when the module is built.
// Reader errors name the reason and the byte offset: "<reason>: char <n>".
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "lib/builtins/native_fn.h"
#include "lib/modules/json_read.h"
#include "lib/modules/json_write.h"
#include "lib/modules/native_host.h"
#include "lib/modules/registry.h"
#include "vm/text.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult err(Value e) { return VmResult::err(e); }

// Builds runtime values for JsonReader. Nothing it makes is rooted: reading
// runs no script code, so no collection can happen before loads returns.
// Items of unfinished arrays and objects wait on one shared stack.
class VmSink {
 public:
  using ValueType = Value;
  using Mark = size_t;

  explicit VmSink(Vm& vm) : vm_(vm) {}

  Value null_value() { return kNone; }
  Value bool_value(bool b) { return Value::boolean(b); }
  Value int_value(int64_t i) { return vm_.new_int(i); }
  Value float_value(double d) { return Value::number(d); }
  Value str_value(std::string_view text, bool) { return vm_.new_str(text); }
  // Repeated keys of the input share one str, as documents of many records
  // repeat the same few keys.
  Value key_value(std::string_view text, bool in_input) {
    if (!in_input) return vm_.new_str(text);
    auto [it, fresh] = keys_.try_emplace(text, kUndef);
    if (fresh) it->second = vm_.new_str(text);
    return it->second;
  }
  Mark array_begin() { return pending_.size(); }
  void array_push(Mark&, Value v) { pending_.push_back(v); }
  Value array_end(Mark& mark) {
    std::vector<Value> items(pending_.begin() + ptrdiff_t(mark), pending_.end());
    pending_.resize(mark);
    return vm_.new_list(std::move(items));
  }
  Mark object_begin() { return pending_.size(); }
  void object_set(Mark&, Value key, Value v) {
    pending_.push_back(key);
    pending_.push_back(v);
  }
  // A repeated key keeps its first position and takes the later value.
  Value object_end(Mark& mark) {
    PyDict d = PyDict::with_capacity((pending_.size() - mark) / 2);
    for (size_t i = mark; i < pending_.size(); i += 2) d.set(vm_.heap, pending_[i], pending_[i + 1]);
    pending_.resize(mark);
    return vm_.new_dict(std::move(d));
  }

 private:
  Vm& vm_;
  std::vector<Value> pending_;
  std::unordered_map<std::string_view, Value> keys_;
};

// JSONDecodeError as the module json in sys.modules now has it, else
// ValueError.
Value decode_error(Vm& vm, const char* reason, size_t pos) {
  Value cls = vm.exception_class(ExceptionClass::value_error);
  Value module = vm.dict_value_text(vm.sys_modules, "json");
  Value globals = module.is_undef() ? kUndef : vm.module_dict(module);
  if (!globals.is_undef()) {
    Value c = vm.dict_value_text(globals, "JSONDecodeError");
    if (vm.is_class(c) && vm.is_exception_class(c)) cls = c;
  }
  return vm.new_exception_owned(cls, fmt::format("{}: char {}", reason, pos));
}

VmResult j_loads(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> s = required_arg(vm, args, 0, "loads");
  if (!s) return err(s.error());
  std::string decoded;
  std::string_view text;
  if (std::optional<std::string_view> t = vm.heap.as_str(*s)) {
    text = *t;
  } else if (vm.heap.is_kind(*s, ObjectKind::Bytes) || vm.heap.is_kind(*s, ObjectKind::ByteArray)) {
    const std::vector<uint8_t>& b = vm.heap.get(*s).bytes();
    decoded = utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    text = decoded;
  } else {
    return err(vm.new_error(ExceptionClass::type_error,
                            fmt::format("the JSON object must be str, bytes or bytearray, not {}", vm.type_name(*s))));
  }
  VmSink sink(vm);
  JsonReader<VmSink> reader(text, sink);
  Value out;
  if (!reader.read(out)) return err(decode_error(vm, reader.reason(), reader.error_pos()));
  return VmResult::ok(out);
}

// The truth of a keyword's value, or fallback when it is absent.
std::expected<bool, Value> flag_kwarg(Vm& vm, std::span<const KwArg> kwargs, std::string_view name, bool fallback) {
  std::optional<Value> v = find_kwarg(vm, kwargs, name);
  if (!v) return fallback;
  VmResult t = vm.truth(*v);
  if (t.is_err()) return std::unexpected(t.value);
  return t.value.is_true();
}

std::expected<std::string, Value> separator(Vm& vm, Value v) {
  if (std::optional<std::string_view> s = vm.heap.as_str(v)) return std::string(*s);
  return std::unexpected(
      vm.new_error(ExceptionClass::type_error, fmt::format("separator must be str, not {}", vm.type_name(v))));
}

VmResult j_dumps(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  std::expected<Value, Value> obj = required_arg(vm, args, 0, "dumps");
  if (!obj) return err(obj.error());
  JsonWriteSettings s;
  if (std::optional<Value> indent = find_kwarg(vm, kwargs, "indent"); indent && !indent->is_none()) {
    // Anything but an int or bool (a float, a str) counts as 0.
    std::optional<int64_t> n = vm.as_i64(*indent);
    s.indent = n && *n > 0 ? *n : 0;
    s.item_separator = ",";
  }
  std::expected<bool, Value> sort_keys = flag_kwarg(vm, kwargs, "sort_keys", false);
  if (!sort_keys) return err(sort_keys.error());
  s.sort_keys = *sort_keys;
  std::expected<bool, Value> ascii = flag_kwarg(vm, kwargs, "ensure_ascii", true);
  if (!ascii) return err(ascii.error());
  s.ensure_ascii = *ascii;
  if (std::optional<Value> seps = find_kwarg(vm, kwargs, "separators")) {
    VmResult items = vm.collect_iterable(*seps);
    if (items.is_err()) return items;
    const SeqItems pair = vm.heap.get(items.value).items();
    // Only a pair replaces the defaults; any other count is ignored.
    if (pair.size() == 2) {
      Value item_v = pair[0], key_v = pair[1];
      std::expected<std::string, Value> item = separator(vm, item_v);
      if (!item) return err(item.error());
      std::expected<std::string, Value> key = separator(vm, key_v);
      if (!key) return err(key.error());
      s.item_separator = std::move(*item);
      s.key_separator = std::move(*key);
    }
  }
  if (std::optional<Value> d = find_kwarg(vm, kwargs, "default"); d && !d->is_none()) s.default_fn = *d;
  std::expected<std::string, Value> text = json_write(vm, *obj, s);
  if (!text) return err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

}  // namespace

VmResult init_json_module(Vm& vm) {
  Value m = new_native_module(vm, "json");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "loads", j_loads);
  add_module_function(vm, m, "dumps", j_dumps);
  Value ns = vm.new_dict_value();
  roots.push(ns);
  VmResult cls = vm.create_class(vm.intern("JSONDecodeError"), {vm.exception_class(ExceptionClass::value_error)}, ns,
                                 vm.intern("json"), {});
  if (cls.is_err()) return cls;
  add_module_value(vm, m, "JSONDecodeError", cls.value);
  return VmResult::ok(m);
}

}  // namespace tessaran
