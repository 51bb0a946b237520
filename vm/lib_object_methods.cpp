// The defaults every class inherits from object, the shared __hash__, and the
// methods of type, BaseException and NoneType.
#include <fmt/format.h>

#include "vm/lib_natives.h"
#include "vm/native_fn.h"
#include "vm/ops.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Implements the methods that objects, classes, exceptions and None fall back on. The receiver
// arrives as args[0], so the natives that read it check the argument count first; keyword
// arguments are ignored throughout. The text and comparison defaults go back through the Vm's
// generic operations (repr, to_str, compare, truth) and pass on any exception those return.
// type_error builds the refusals of formatting and hashing.
VmResult type_error(Vm& vm, std::string message) {
  return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::type_error), std::move(message)));
}

}  // namespace

VmResult m_object_repr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__repr__", args, 1)) return VmResult::err(*e);
  Value self = args[0];
  // The number shown is the heap slot, not a machine address: slot 255 prints as 0xff, and a value
  // that is not a heap reference prints 0x0.
  uint64_t slot = self.is_ref() ? self.as_ref() : 0;
  return VmResult::ok(
      vm.new_str_owned(fmt::format("<{} object at 0x{:x}>", vm.class_name(vm.type_of(self)), slot)));
}

VmResult m_object_str(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__str__", args, 1)) return VmResult::err(*e);
  auto text = vm.repr(args[0]);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult m_object_format(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__format__", args, 1)) return VmResult::err(*e);
  Value self = args[0];
  // Only a non-empty string is refused: an empty spec formats like str(), while ">10" raises
  // TypeError.
  if (args.size() > 1) {
    auto spec = vm.heap.as_str(args[1]);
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
  // Identity is the only equality known here. Different values answer NotImplemented rather than
  // False, which in Python's protocol leaves the other operand a say.
  if (args[0] == args[1]) return VmResult::ok(Value::boolean(true));
  // JavaScript objects compare by the host's identity; without a host there are none.
  return VmResult::ok(vm.heap.alloc(HeapObject::make_singleton(ObjectKind::NotImplemented)));
}

VmResult m_object_ne(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__ne__", args, 2)) return VmResult::err(*e);
  if (args[0] == args[1]) return VmResult::ok(Value::boolean(false));
  // Inequality is derived from the Equal comparison. Its result need not be a bool, so truth
  // reduces it before the negation: a result of 0 counts as false and the answer is True.
  VmResult eq = vm.compare(uint32_t(CompareOpIndex::Equal), args[0], args[1]);
  if (eq.is_err()) return eq;
  VmResult t = vm.truth(eq.value);
  if (t.is_err()) return t;
  return VmResult::ok(Value::boolean(!t.value.as_bool()));
}

VmResult m_object_hash(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__hash__", args, 1)) return VmResult::err(*e);
  std::optional<uint64_t> h = vm.hash_value(args[0]);
  if (!h) return type_error(vm, fmt::format("unhashable type: '{}'", vm.type_name(args[0])));
  // The mask keeps the low 62 bits, so the cast to int64_t cannot turn negative; a hash of all
  // ones gives 4611686018427387903.
  return VmResult::ok(vm.new_int(int64_t(*h & (~uint64_t(0) >> 2))));
}

VmResult m_type_mro(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "mro", args, 1)) return VmResult::err(*e);
  if (!vm.is_class(args[0])) return VmResult::ok(vm.new_list({}));
  std::span<const Value> mro = vm.class_mro(args[0]);
  // The list gets its own copy of the order, so a script that edits it leaves the class's span
  // alone.
  return VmResult::ok(vm.new_list(std::vector<Value>(mro.begin(), mro.end())));
}

VmResult m_exception_init(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "__init__", args, 1)) return VmResult::err(*e);
  // Replaces the stored arguments instead of adding to them, and leaves out the receiver: (self,
  // "a", 1) stores "a" and 1, and self alone empties them. A receiver that is not an exception is
  // passed over without an error.
  if (vm.is_exception(args[0])) vm.exception_object(args[0]).args.assign(args.begin() + 1, args.end());
  return VmResult::ok(kNone);
}

VmResult m_exception_with_traceback(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "with_traceback", args, 1)) return VmResult::err(*e);
  // Answers the receiver itself, so the call can stand directly in a raise statement.
  return VmResult::ok(args[0]);
}

VmResult m_exception_add_note(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "add_note", args, 2)) return VmResult::err(*e);
  return VmResult::ok(kNone);
}

VmResult m_none_bool(Vm&, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::boolean(false));
}

}  // namespace tessaran
