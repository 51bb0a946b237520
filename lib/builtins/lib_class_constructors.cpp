// Constructors of the class-like built-ins: object (and JsObject), super,
// type, property, staticmethod, classmethod and the exception classes. The
// ones that record a class (object, exceptions) give an object of the class
// that was called, subclasses included.
#include <fmt/format.h>

#include "lib/builtins/lib_class_constructors.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult construct_object(Vm& vm, Value cls, std::span<const Value> args, std::span<const KwArg> kwargs) {
  // super arrives under the same tag as object and is told apart by the class value alone. It
  // needs both arguments spelled out, so a bare super() that reaches this point is an error.
  if (cls == vm.type(BuiltinType::super)) {
    if (auto e = check_exact_args(vm, "super", args, 2)) return VmResult::err(*e);
    return VmResult::ok(vm.heap.alloc(HeapObject::make_super(args[0], args[1])));
  }
  if (!args.empty() || !kwargs.empty())
    return VmResult::err(vm.new_error(ExceptionClass::type_error, "object() takes no arguments"));
  return VmResult::ok(vm.new_instance(cls));
}

// One argument asks for a value's class, three make a new class. Any other count fails the check
// for three: type("A", ()) is an error.
VmResult construct_type(Vm& vm, std::span<const Value> args) {
  if (args.size() == 1) return VmResult::ok(vm.type_of(args[0]));
  if (auto e = check_exact_args(vm, "type", args, 3)) return VmResult::err(*e);
  // The last argument is false, so a "__module__" in the namespace does not choose the module
  // here; "builtins" is passed on instead.
  return new_class_from(vm, args[0], args[1], args[2], vm.intern("builtins"), {}, false);
}

// Each slot takes its positional argument first, then its keyword, else None: property(f, fdel=g)
// gives f, None and g.
VmResult construct_property(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  Value parts[3] = {kNone, kNone, kNone};
  const char* keys[3] = {"fget", "fset", "fdel"};
  for (size_t i = 0; i < 3; ++i) {
    if (args.size() > i) {
      parts[i] = args[i];
    } else if (auto kw = find_kwarg(vm, kwargs, keys[i])) {
      parts[i] = *kw;
    }
  }
  return VmResult::ok(vm.heap.alloc(HeapObject::make_property(parts[0], parts[1], parts[2])));
}

VmResult construct_exception(Vm& vm, Value cls, std::span<const Value> args, std::span<const KwArg> kwargs) {
  // The exception records its positional arguments before any __init__ runs, so they are there
  // even if a script's __init__ never passes them on.
  Value exc = vm.new_exception_args(cls, std::vector<Value>(args.begin(), args.end()));
  Value init = vm.lookup_in_mro(cls, vm.names.init);
  // Only an __init__ that is a script function is called; with anything else found, the recorded
  // arguments are all the set-up there is.
  if (!vm.heap.is_kind(init, ObjectKind::Function)) return VmResult::ok(exc);
  std::vector<Value> full;
  full.reserve(args.size() + 1);
  // The new object goes first as self: a call with 1 and 2 runs __init__ with exc, 1 and 2.
  full.push_back(exc);
  full.insert(full.end(), args.begin(), args.end());
  TempRoots roots(vm.temp_roots);
  // __init__ can collect, and exc is still needed afterwards as the result, so it is rooted along
  // with the arguments.
  roots.push(full.begin(), full.end());
  VmResult r = vm.call(init, full, kwargs);
  if (r.is_err()) return r;
  return VmResult::ok(exc);
}

}  // namespace

VmResult new_class_from(Vm& vm, Value name, Value bases_arg, Value ns_arg, Value default_module,
                        std::span<const KwArg> kwargs, bool module_from_ns) {
  TempRoots roots(vm.temp_roots);
  VmResult bases = vm.collect_iterable(bases_arg);
  if (bases.is_err()) return bases;
  // Reading the namespace mapping may run script code, so the collected bases are rooted before it
  // starts.
  roots.push(bases.value);
  auto pairs = vm.mapping_pairs(ns_arg);
  if (!pairs) return VmResult::err(pairs.error());
  // The pairs sit in a C++ container that is no root by itself, so each key and value is rooted on
  // its own.
  for (const auto& [k, v] : *pairs) {
    roots.push(k);
    roots.push(v);
  }
  PyDict table;
  for (const auto& [k, v] : *pairs) {
    // The hash is checked before the insertion, which is why the result of set can be ignored
    // below.
    if (!vm.hash_value(k))
      return VmResult::err(vm.new_error(ExceptionClass::type_error,
                                        fmt::format("class namespace keys must be hashable, not '{}'", vm.type_name(k))));
    (void)table.set(vm.heap, k, v);
  }
  Value ns = vm.new_dict(std::move(table));
  roots.push(ns);
  Value module = default_module;
  // The lookup is made in the fresh dict, not in the caller's mapping, and a miss keeps
  // default_module.
  if (module_from_ns)
    if (auto m = vm.dict_get(ns, vm.names.module_)) module = *m;
  const SeqItems items = vm.heap.get(bases.value).items();
  // The bases are copied into a vector, so create_class gets its own list and not a span into the
  // heap object.
  return vm.create_class(name, std::vector<Value>(items.begin(), items.end()), ns, module, kwargs);
}

// cls matters to object and exceptions, whose results record the class called; the other kinds
// build their object without it. The default case answers a tag that has no construction here,
// naming the class in the error.
VmResult construct_class_kind(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                              std::span<const KwArg> kwargs) {
  switch (tag) {
    case BuiltinTypeTag::object: return construct_object(vm, cls, args, kwargs);
    case BuiltinTypeTag::type: return construct_type(vm, args);
    case BuiltinTypeTag::property: return construct_property(vm, args, kwargs);
    case BuiltinTypeTag::staticmethod:
    case BuiltinTypeTag::classmethod: {
      bool is_static = tag == BuiltinTypeTag::staticmethod;
      if (auto e = check_min_args(vm, is_static ? "staticmethod" : "classmethod", args, 1)) return VmResult::err(*e);
      return VmResult::ok(vm.heap.alloc(is_static ? HeapObject::make_staticmethod(args[0])
                                                  : HeapObject::make_classmethod(args[0])));
    }
    case BuiltinTypeTag::exception: return construct_exception(vm, cls, args, kwargs);
    default:
      return VmResult::err(vm.new_error(ExceptionClass::type_error,
                                        fmt::format("cannot create '{}' instances", vm.class_name(cls))));
  }
}

}  // namespace tessaran
