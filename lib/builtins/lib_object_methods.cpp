// The defaults every class inherits from object, the shared __hash__, the
// methods of type, BaseException and NoneType, and the property accessors.
#include <fmt/format.h>

#include "lib/builtins/lib_class_constructors.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/attr.h"
#include "vm/ops.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Supplies the fallback behaviour a Python object has when its class defines nothing more
// specific, along with a few methods of built-in types. Apart from m_none_bool, each method checks
// its argument count before it touches args, then leaves the work to the Vm or edits one heap
// object. Failures travel as VmResult errors holding a Python exception, so a result has to be
// tested with is_err before its value is used. The text methods build on one another: str asks for
// the repr, and format asks for the str. Objects created here live on the Vm's heap, and the
// methods keep no state of their own between calls.
VmResult type_error(Vm& vm, std::string message) {
  return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::type_error), std::move(message)));
}

}  // namespace

VmResult m_object_repr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__repr__", args, 1)) return VmResult::err(*e);
  Value self = args[0];
  // Only heap values have a slot to print; an immediate value shows 0x0.
  uint64_t slot = self.is_ref() ? self.as_ref() : 0;
  return VmResult::ok(
      vm.new_str_owned(fmt::format("<{} object at 0x{:x}>", vm.class_name(vm.type_of(self)), slot)));
}

VmResult m_object_str(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__str__", args, 1)) return VmResult::err(*e);
  // An object without its own __str__ prints as its repr, and an error raised while making the
  // repr is passed on.
  auto text = vm.repr(args[0]);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult m_object_format(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__format__", args, 1)) return VmResult::err(*e);
  Value self = args[0];
  if (args.size() > 1) {
    auto spec = vm.heap.as_str(args[1]);
    // The default knows no format codes, so any spec with text in it is refused. An empty one
    // gives the same text as leaving it out.
    if (spec && !spec->empty())
      return type_error(vm, fmt::format("unsupported format string passed to {}.__format__",
                                        vm.class_name(vm.type_of(self))));
  }
  auto text = vm.to_str(self);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult m_object_eq(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__eq__", args, 2)) return VmResult::err(*e);
  // JavaScript objects compare by the host's identity.
  if (vm.is_identical(args[0], args[1])) return VmResult::ok(Value::boolean(true));
  // Answering NotImplemented instead of false leaves the question open: by Python's protocol the
  // other operand may still be asked before the two count as unequal.
  return VmResult::ok(vm.heap.alloc(HeapObject::make_singleton(ObjectKind::NotImplemented)));
}

VmResult m_object_ne(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__ne__", args, 2)) return VmResult::err(*e);
  // The same Value on both sides is settled here, so no __eq__ runs for it.
  if (args[0] == args[1]) return VmResult::ok(Value::boolean(false));
  VmResult eq = vm.compare(uint32_t(CompareOpIndex::Equal), args[0], args[1]);
  if (eq.is_err()) return eq;
  // An __eq__ may return any object, not just a bool, so its answer goes through truth before
  // as_bool reads it. An error from either step is returned as it is.
  VmResult t = vm.truth(eq.value);
  if (t.is_err()) return t;
  return VmResult::ok(Value::boolean(!t.value.as_bool()));
}

VmResult m_object_hash(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__hash__", args, 1)) return VmResult::err(*e);
  std::optional<uint64_t> h = vm.hash_value(args[0]);
  if (!h) return type_error(vm, fmt::format("unhashable type: '{}'", vm.type_name(args[0])));
  // The mask keeps the low 62 bits, so the int is never negative and is at most 2^62 - 1. b_hash
  // applies the same mask; the two must change together or hash(x) and x.__hash__() could differ.
  return VmResult::ok(vm.new_int(int64_t(*h & (~uint64_t(0) >> 2))));
}

VmResult m_object_setattr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__setattr__", args, 3)) return VmResult::err(*e);
  auto name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  // Instances go to vm.object_setattr, not to the general vm.setattr that the setattr builtin
  // uses.
  if (vm.heap.is_kind(args[0], ObjectKind::Instance)) return vm.object_setattr(args[0], *name, args[2]);
  return vm.setattr(args[0], *name, args[2]);
}

// Instance entries first, then the class's MRO; __getattr__ is not consulted.
VmResult m_object_getattribute(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__getattribute__", args, 2)) return VmResult::err(*e);
  auto name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  Value self = args[0];
  // The steps below read instance fields, which other kinds do not have, so those take the general
  // lookup.
  if (!vm.heap.is_kind(self, ObjectKind::Instance)) return vm.getattr(self, *name);
  if (auto own = vm.heap.get(self).instance().get(vm.heap, *name)) return VmResult::ok(*own);
  Value cls = vm.heap.get(self).instance().cls;
  Value a = vm.lookup_in_mro(cls, *name);
  if (a.is_undef())
    return VmResult::err(vm.new_exception_owned(
        vm.exc_class(ExceptionClass::attribute_error),
        fmt::format("'{}' object has no attribute '{}'", vm.class_name(cls), attr_name_text(vm, *name))));
  // A property is not handed out itself: its getter is called with the instance as the one
  // argument, and whatever the getter returns or raises is the result.
  if (vm.heap.is_kind(a, ObjectKind::Property)) {
    Value fget = vm.heap.get(a).property().fget;
    Value call_args[] = {self};
    return vm.call(fget, call_args, {});
  }
  // Other class attributes are bound to the instance, which is how a function found on the class
  // becomes a method of self.
  return vm.bind_class_attr(a, self, cls);
}

VmResult m_object_delattr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__delattr__", args, 2)) return VmResult::err(*e);
  auto name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  if (vm.heap.is_kind(args[0], ObjectKind::Instance)) {
    InstanceObject& inst = vm.heap.get_mut(args[0]).instance();
    if (inst.get(vm.heap, *name)) (void)inst.make_dict().remove(vm.heap, *name);
  }
  return VmResult::ok(kNone);
}

VmResult m_type_new(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (auto e = check_exact_args(vm, "type.__new__", args, 4)) return VmResult::err(*e);
  Value mcs = args[0];
  TempRoots roots(vm.temp_roots);
  // mcs is needed again after new_class_from, so it stays rooted while the class is being made.
  roots.push(mcs);
  VmResult r = new_class_from(vm, args[1], args[2], args[3], vm.intern("builtins"), kwargs, true);
  if (r.is_err()) return r;
  // Only a metaclass other than type itself is written; for plain type the field stays as
  // new_class_from left it.
  if (mcs != vm.type(BuiltinType::type)) vm.heap.get_mut(r.value).cls()->metaclass = mcs;
  return r;
}

VmResult m_type_mro(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "mro", args, 1)) return VmResult::err(*e);
  if (!vm.is_class(args[0])) return VmResult::ok(vm.new_list({}));
  std::span<const Value> mro = vm.class_mro(args[0]);
  // The entries are copied into a new list, so a caller that edits the list leaves the class's own
  // MRO alone.
  return VmResult::ok(vm.new_list(std::vector<Value>(mro.begin(), mro.end())));
}

VmResult m_exception_init(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__init__", args, 1)) return VmResult::err(*e);
  // Everything after self replaces the stored args: a call with (self, "a", 1) leaves ("a", 1),
  // and a second call overwrites that instead of adding to it.
  if (vm.is_exception(args[0])) vm.exception_object_mut(args[0]).args.assign(args.begin() + 1, args.end());
  return VmResult::ok(kNone);
}

VmResult m_exception_with_traceback(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "with_traceback", args, 1)) return VmResult::err(*e);
  return VmResult::ok(args[0]);
}

VmResult m_exception_add_note(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "add_note", args, 2)) return VmResult::err(*e);
  return VmResult::ok(kNone);
}

// getter, setter and deleter of a property: the receiver is the
// (property, selector) pair its attribute read handed out.
VmResult m_property_accessor(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "setter", args, 2)) return VmResult::err(*e);
  Value pair = args[0];
  // The order matters: the size is only read from a tuple, and item 0 only from one with at least
  // two items.
  if (!vm.is_tuple(pair) || vm.tuple_size(pair) < 2 || !vm.heap.is_kind(vm.tuple_item(pair, 0), ObjectKind::Property))
    return type_error(vm, "bad property accessor");
  // This is a copy, so the property being decorated keeps its accessors. With selector 1 the new
  // property has the old fget and fdel and the given function as fset.
  PropertyObject p = vm.heap.get(vm.tuple_item(pair, 0)).property();
  Value selector = vm.tuple_item(pair, 1);
  if (selector == Value::small_int(0)) {
    p.fget = args[1];
  } else if (selector == Value::small_int(1)) {
    p.fset = args[1];
  } else {
    p.fdel = args[1];
  }
  return VmResult::ok(vm.heap.alloc(HeapObject::make_property(p.fget, p.fset, p.fdel)));
}

VmResult m_none_bool(Vm&, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::boolean(false));
}

}  // namespace tessaran
