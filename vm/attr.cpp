// Attribute access, method lookup and instantiation: the least the engine
// needs (instances, classes, modules, exceptions) until the full attribute
// and class semantics arrive.
#include <fmt/format.h>

#include "vm/vm.h"

namespace tessaran {

namespace {

Value class_lookup(Vm& vm, Value cls, Value name) {
  if (!vm.is_class(cls)) return Value::undef();
  for (Value c : vm.class_mro(cls)) {
    HeapObject& o = vm.heap.get(c);
    for (const auto& e : o.cls->dict.entries) {
      if (e.key.is_undef()) continue;
      if (e.key == name) return e.value;
      auto a = vm.heap.as_str(e.key), b = vm.heap.as_str(name);
      if (a && b && *a == *b) return e.value;
    }
  }
  return Value::undef();
}

std::string name_text(Vm& vm, Value name) {
  auto t = vm.heap.as_str(name);
  return t ? std::string(*t) : "?";
}

}  // namespace

Value Vm::lookup_special(Value obj, Value name) { return class_lookup(*this, type_of(obj), name); }

VmResult Vm::getattr(Value obj, Value name) {
  if (obj.is_ref()) {
    HeapObject& o = heap.get(obj);
    switch (o.kind) {
      case ObjectKind::Module: {
        Value v = dict_get(o.b, name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Instance: {
        Value v = dict_get(obj, name);
        if (!v.is_undef()) return VmResult::ok(v);
        Value cls = o.a;
        v = class_lookup(*this, cls, name);
        if (!v.is_undef()) {
          if (v.is_ref() && heap.get(v).kind == ObjectKind::Function) {
            HeapObject m;
            m.kind = ObjectKind::Method;
            m.a = v;
            m.b = obj;
            return VmResult::ok(heap.alloc(std::move(m)));
          }
          return VmResult::ok(v);
        }
        break;
      }
      case ObjectKind::Type: {
        Value v = class_lookup(*this, obj, name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Exception: {
        auto t = heap.as_str(name);
        ExceptionObject& e = *o.exception;
        if (t && *t == "args") return VmResult::ok(new_tuple(e.args));
        if (t && *t == "__cause__") return VmResult::ok(e.cause);
        if (t && *t == "__context__") return VmResult::ok(e.context);
        if (t && *t == "__suppress_context__") return VmResult::ok(Value::boolean(e.suppress_context));
        break;
      }
      default: break;
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::AttributeError),
      fmt::format("'{}' object has no attribute '{}'", class_name(type_of(obj)), name_text(*this, name))));
}

VmResult Vm::setattr(Value obj, Value name, Value value) {
  if (obj.is_ref()) {
    HeapObject& o = heap.get(obj);
    if (o.kind == ObjectKind::Instance) {
      dict_set(obj, name, value);
      return VmResult::ok(Value::none());
    }
    if (o.kind == ObjectKind::Module) {
      dict_set(o.b, name, value);
      return VmResult::ok(Value::none());
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::AttributeError),
      fmt::format("'{}' object has no attribute '{}'", class_name(type_of(obj)), name_text(*this, name))));
}

VmResult Vm::delattr(Value obj, Value name) {
  if (obj.is_ref() && heap.get(obj).kind == ObjectKind::Instance && !dict_pop(obj, name).is_undef())
    return VmResult::ok(Value::none());
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::AttributeError),
      fmt::format("'{}' object has no attribute '{}'", class_name(type_of(obj)), name_text(*this, name))));
}

VmResult Vm::load_method(Value obj, Value name, Value& callable, Value& receiver) {
  if (obj.is_ref() && heap.get(obj).kind == ObjectKind::Instance && dict_get(obj, name).is_undef()) {
    Value f = class_lookup(*this, heap.get(obj).a, name);
    if (f.is_ref() && heap.get(f).kind == ObjectKind::Function) {
      callable = f;
      receiver = obj;
      return VmResult::ok(Value::none());
    }
  }
  VmResult r = getattr(obj, name);
  if (r.is_err()) return r;
  callable = r.value;
  receiver = Value::undef();
  return VmResult::ok(Value::none());
}

Value Vm::plain_init_for(Value cls) {
  if (!is_class(cls)) return Value::undef();
  if (is_subclass(cls, exc_class(ExcClass::BaseException))) return Value::undef();
  Value nw = class_lookup(*this, cls, static_name(StaticName::New));
  if (nw.is_ref()) {
    ObjectKind k = heap.get(nw).kind;
    if (k == ObjectKind::Function || k == ObjectKind::StaticMethod) return Value::undef();
  }
  Value init = class_lookup(*this, cls, static_name(StaticName::Init));
  if (init.is_ref() && heap.get(init).kind == ObjectKind::Function) return init;
  return Value::undef();
}

VmResult Vm::instantiate(Value cls, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (is_subclass(cls, exc_class(ExcClass::BaseException)))
    return VmResult::ok(new_exception_args(cls, std::vector<Value>(args.begin(), args.end())));
  Value inst = new_instance(cls);
  Value init = class_lookup(*this, cls, static_name(StaticName::Init));
  if (init.is_ref() && heap.get(init).kind == ObjectKind::Function) {
    std::vector<Value> full{inst};
    full.insert(full.end(), args.begin(), args.end());
    TempRoots roots(temp_roots);
    roots.push(inst);
    roots.push(full.begin(), full.end());
    VmResult r = call(init, full, kwargs);
    if (r.is_err()) return r;
  }
  return VmResult::ok(inst);
}

VmResult Vm::call_native(Value fn, std::span<const Value> args, std::span<const KwArg> kwargs) {
  NativeResult r = heap.get(fn).native(*this, args, kwargs);
  return r.error ? VmResult::err(r.value) : VmResult::ok(r.value);
}

VmResult Vm::build_class(Value, Value, std::span<const Value>, Value) {
  return VmResult::err(new_exception(exc_class(ExcClass::RuntimeError),
                                     "class statements are not supported yet"));
}

}  // namespace tessaran
