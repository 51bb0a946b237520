// Attribute access, method lookup and instantiation: the least the engine
// needs (instances, classes, modules, exceptions) until the full attribute
// and class semantics arrive.
#include <fmt/format.h>

#include "vm/lib_natives.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

Value class_lookup(Vm& vm, Value cls, Value name) {
  if (!vm.is_class(cls)) return Value::undef();
  for (Value c : vm.class_mro(cls)) {
    const HeapObject& o = vm.heap.get(c);
    for (const auto& e : o.cls()->dict.entries()) {
      if (e.key.is_undef()) continue;
      if (e.key == name) return e.value;
      auto a = vm.heap.as_str(e.key), b = vm.heap.as_str(name);
      if (a && b && *a == *b) return e.value;
    }
  }
  return Value::undef();
}

bool is_plain_callable(Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Function) || vm.heap.is_kind(v, ObjectKind::BuiltinFunction);
}

// A class attribute read through a receiver.
VmResult bind(Vm& vm, Value a, Value receiver) {
  if (is_plain_callable(vm, a)) return VmResult::ok(vm.heap.alloc(HeapObject::make_method(a, receiver)));
  if (vm.heap.is_kind(a, ObjectKind::StaticMethod)) return VmResult::ok(vm.heap.get(a).wrapped());
  return VmResult::ok(a);
}

std::string name_text(Vm& vm, Value name) {
  auto t = vm.heap.as_str(name);
  return t ? std::string(*t) : "?";
}

}  // namespace

Value Vm::lookup_special(Value obj, Value name) { return class_lookup(*this, type_of(obj), name); }

VmResult Vm::getattr(Value obj, Value name) {
  if (obj.is_ref()) {
    const HeapObject& o = heap.get(obj);
    switch (o.kind()) {
      case ObjectKind::Module: {
        Value v = dict_value(o.module().globals, name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Instance: {
        std::optional<Value> own = o.instance().attrs.get(heap, name);
        if (own) return VmResult::ok(*own);
        Value cls = o.instance().cls;
        Value v;
        v = class_lookup(*this, cls, name);
        if (!v.is_undef()) return bind(*this, v, obj);
        break;
      }
      case ObjectKind::Type: {
        Value v = class_lookup(*this, obj, name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Exception: {
        auto t = heap.as_str(name);
        const ExceptionObject& e = *o.exception();
        if (t && *t == "args") return VmResult::ok(new_tuple(e.args));
        if (t && *t == "__cause__") return VmResult::ok(e.cause);
        if (t && *t == "__context__") return VmResult::ok(e.context);
        if (t && *t == "__suppress_context__") return VmResult::ok(Value::boolean(e.suppress_context));
        break;
      }
      default: break;
    }
  }
  // Everything else finds its attributes on its type.
  if (!heap.is_kind(obj, ObjectKind::Instance) && !heap.is_kind(obj, ObjectKind::Type)) {
    Value v = class_lookup(*this, type_of(obj), name);
    if (!v.is_undef()) return bind(*this, v, obj);
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::attribute_error),
      fmt::format("'{}' object has no attribute '{}'", type_name((obj)), name_text(*this, name))));
}

VmResult Vm::setattr(Value obj, Value name, Value value) {
  if (obj.is_ref()) {
    HeapObject& o = heap.get_mut(obj);
    if (o.is(ObjectKind::Instance)) {
      (void)o.instance().attrs.set(heap, name, value);
      return VmResult::ok(Value::none());
    }
    if (o.is(ObjectKind::Module)) {
      dict_set(o.module().globals, name, value);
      return VmResult::ok(Value::none());
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::attribute_error),
      fmt::format("'{}' object has no attribute '{}'", type_name((obj)), name_text(*this, name))));
}

VmResult Vm::delattr(Value obj, Value name) {
  if (heap.is_kind(obj, ObjectKind::Instance) && heap.get_mut(obj).instance().attrs.remove(heap, name))
    return VmResult::ok(Value::none());
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::attribute_error),
      fmt::format("'{}' object has no attribute '{}'", type_name((obj)), name_text(*this, name))));
}

VmResult Vm::load_method(Value obj, Value name, Value& callable, Value& receiver) {
  bool general = heap.is_kind(obj, ObjectKind::Type) || heap.is_kind(obj, ObjectKind::Module) ||
                 heap.is_kind(obj, ObjectKind::Exception) || heap.is_kind(obj, ObjectKind::Super);
  if (!general && !(heap.is_kind(obj, ObjectKind::Instance) && heap.get(obj).instance().attrs.get(heap, name))) {
    Value f = class_lookup(*this, type_of(obj), name);
    if (is_plain_callable(*this, f)) {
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
  if (heap.get(cls).cls()->tag != BuiltinTypeTag::ordinary) return Value::undef();
  Value nw = class_lookup(*this, cls, names.new_);
  if (nw.is_ref()) {
    ObjectKind k = heap.get(nw).kind();
    if (k == ObjectKind::Function || k == ObjectKind::StaticMethod) return Value::undef();
  }
  Value init = class_lookup(*this, cls, names.init);
  if (init.is_ref() && heap.get(init).kind() == ObjectKind::Function) return init;
  return Value::undef();
}

VmResult Vm::instantiate(Value cls, std::span<const Value> args, std::span<const KwArg> kwargs) {
  BuiltinTypeTag tag = heap.get(cls).cls()->tag;
  if ((tag == BuiltinTypeTag::type && cls == type(BuiltinType::type)) ||
      (tag != BuiltinTypeTag::type && tag != BuiltinTypeTag::ordinary && tag != BuiltinTypeTag::exception))
    return call_builtin_type(*this, cls, tag, args, kwargs);
  if (is_subclass(cls, exc_class(ExceptionClass::base_exception)))
    return VmResult::ok(new_exception_args(cls, std::vector<Value>(args.begin(), args.end())));
  Value inst = new_instance(cls);
  Value init = class_lookup(*this, cls, names.init);
  if (init.is_ref() && heap.get(init).kind() == ObjectKind::Function) {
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

VmResult Vm::build_class(Value, Value, std::span<const Value>, Value) {
  return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error),
                                     "class statements are not supported yet"));
}

}  // namespace tessaran
