// The JsObject operations: calls, attribute reads, method look-ups and
// stores, subscripts, construction with new, and listing an array-like
// object. Each asks for the JsHost first (the new test of load_method
// excepted), converts its arguments, calls one hook and converts the answer;
// the serialisations made for a call live until it returns.
#include <bit>

#include <fmt/format.h>

#include "vm/js_host.h"
#include "vm/vm.h"

namespace tessaran {

// Every operation starts here: the host, or the no-host error returned.
#define NEED_HOST(host)                       \
  Value host##_error;                         \
  const JsHost* host = js_host(vm, &host##_error); \
  if (!host) return VmResult::err(host##_error)

namespace {

std::string name_text(Vm& vm, Value name) { return std::string(vm.heap.as_str(name).value_or("")); }

VmResult no_attribute(Vm& vm, const std::string& name) {
  return VmResult::err(vm.new_error(ExceptionClass::attribute_error,
                                    fmt::format("JavaScript object has no attribute '{}'", name)));
}

// The answer of a JsValue-giving hook as a VmResult.
VmResult answer(Vm& vm, const JsOutcome& out) {
  if (out.failed) return VmResult::err(out.value);
  return VmResult::ok(value_from_js(vm, out.js));
}

// The answer of a Value-giving hook (set property, set item).
VmResult stored(const JsOutcome& out) {
  if (out.failed) return VmResult::err(out.value);
  return VmResult::ok(out.value.is_undef() ? kNone : out.value);
}

int32_t handle_of(const Vm& vm, Value v) {
  int32_t h = 0;
  as_js_object(vm, v, &h);
  return h;
}

// The bound new of a JsObject: its function is made once and kept as a root.
Value bound_new(Vm& vm, Value obj) {
  if (vm.ui.js_new.is_none()) vm.ui.js_new = vm.new_builtin_function("new", JsObject::new_);
  return vm.heap.alloc(HeapObject::make_method(vm.ui.js_new, obj));
}

// get_property, then: undefined is missing; a function is bound to obj.
VmResult read_property(Vm& vm, const JsHost& host, Value obj, Value name, bool* is_function) {
  std::string text = name_text(vm, name);
  JsOutcome out;
  host.get_property(&out, vm, handle_of(vm, obj), text.data(), text.size());
  if (out.failed) return VmResult::err(out.value);
  if (out.js.tag == kJsUndefined) return no_attribute(vm, text);
  *is_function = out.js.tag == kJsObject && out.js.aux == 1;
  return VmResult::ok(value_from_js(vm, out.js));
}

}  // namespace

bool Vm::same_js_object(Value a, Value b) const {
  int32_t ha = 0, hb = 0;
  if (!as_js_object(*this, a, &ha) || !as_js_object(*this, b, &hb)) return false;
  return js_host->same_object && js_host->same_object(ha, hb);
}

VmResult JsObject::call(Vm& vm, int32_t fn, int32_t receiver, std::span<const Value> args) {
  NEED_HOST(host);
  JsArena arena;
  std::vector<JsValue> js;
  js.reserve(args.size());
  for (Value a : args) {
    auto v = value_to_js(vm, a, arena);
    if (!v) return VmResult::err(v.error());
    js.push_back(*v);
  }
  JsOutcome out;
  host->call(&out, vm, fn, receiver, js.data(), js.size());
  return answer(vm, out);
}

VmResult JsObject::getattr(Vm& vm, Value obj, Value name) {
  NEED_HOST(host);
  if (name_text(vm, name) == "new") return VmResult::ok(bound_new(vm, obj));
  bool is_function = false;
  VmResult r = read_property(vm, *host, obj, name, &is_function);
  if (r.is_err() || !is_function) return r;
  TempRoots roots(vm.temp_roots);
  roots.push(r.value);
  return VmResult::ok(vm.heap.alloc(HeapObject::make_method(r.value, obj)));
}

VmResult JsObject::load_method(Vm& vm, Value obj, Value name, Value& callable, Value& receiver, bool& handled) {
  handled = false;
  if (name_text(vm, name) == "new") return VmResult::ok(kNone);
  NEED_HOST(host);
  bool is_function = false;
  VmResult r = read_property(vm, *host, obj, name, &is_function);
  if (r.is_err()) return r;
  handled = true;
  callable = r.value;
  receiver = is_function ? obj : kUndef;
  return VmResult::ok(kNone);
}

VmResult JsObject::setattr(Vm& vm, Value obj, Value name, Value value) {
  NEED_HOST(host);
  JsArena arena;
  auto v = value_to_js(vm, value, arena);
  if (!v) return VmResult::err(v.error());
  std::string text = name_text(vm, name);
  JsOutcome out;
  host->set_property(&out, vm, handle_of(vm, obj), text.data(), text.size(), &*v);
  return stored(out);
}

VmResult JsObject::getitem(Vm& vm, Value obj, Value key) {
  NEED_HOST(host);
  JsArena arena;
  auto k = value_to_js(vm, key, arena);
  if (!k) return VmResult::err(k.error());
  JsOutcome out;
  host->get_item(&out, vm, handle_of(vm, obj), &*k);
  return answer(vm, out);
}

VmResult JsObject::setitem(Vm& vm, Value obj, Value key, Value value) {
  NEED_HOST(host);
  JsArena arena;
  auto k = value_to_js(vm, key, arena);
  if (!k) return VmResult::err(k.error());
  auto v = value_to_js(vm, value, arena);
  if (!v) return VmResult::err(v.error());
  JsOutcome out;
  host->set_item(&out, vm, handle_of(vm, obj), &*k, &*v);
  return stored(out);
}

VmResult JsObject::new_(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  int32_t ctor = 0;
  if (args.empty() || !as_js_object(vm, args[0], &ctor))
    return VmResult::err(vm.new_error(ExceptionClass::type_error, "new() needs a JavaScript object"));
  NEED_HOST(host);
  JsArena arena;
  std::vector<JsValue> js;
  for (Value a : args.subspan(1)) {
    auto v = value_to_js(vm, a, arena);
    if (!v) return VmResult::err(v.error());
    js.push_back(*v);
  }
  JsOutcome out;
  host->construct(&out, vm, ctor, js.data(), js.size());
  return answer(vm, out);
}

VmResult JsObject::to_list(Vm& vm, Value obj) {
  NEED_HOST(host);
  TempRoots roots(vm.temp_roots);
  roots.push(obj);
  // One pass through Array.from; an answer that is still not array-like
  // would send this round for ever.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t handle = handle_of(vm, obj);
    int32_t n = host->length ? host->length(vm, handle) : -1;
    if (n >= 0) {
      Value list = vm.new_list({});
      roots.push(list);
      for (int32_t i = 0; i < n; ++i) {
        JsValue key{kJsNumber, 0, std::bit_cast<uint64_t>(double(i))};
        JsOutcome out;
        host->get_item(&out, vm, handle, &key);
        VmResult item = answer(vm, out);
        if (item.is_err()) return item;
        vm.list_append(list, item.value);
      }
      return vm.iter(list);
    }
    if (pass == 1) break;
    Value global = new_js_object(vm, 0);
    roots.push(global);
    VmResult array = vm.getattr(global, vm.intern("Array"));
    if (array.is_err()) return array;
    roots.push(array.value);
    VmResult from = vm.getattr(array.value, vm.intern("from"));
    if (from.is_err()) return from;
    roots.push(from.value);
    Value arg[1] = {obj};
    VmResult listed = vm.call(from.value, arg, {});
    if (listed.is_err()) return listed;
    if (!as_js_object(vm, listed.value, nullptr)) return vm.iter(listed.value);
    obj = listed.value;
    roots.push(obj);
  }
  return VmResult::err(vm.new_error(ExceptionClass::type_error, "JavaScript object is not iterable"));
}

}  // namespace tessaran
