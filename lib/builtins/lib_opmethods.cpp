// The operator methods that one implementation serves for several built-in
// types: each checks its exact count and runs the runtime's own operation,
// so the method means what the operator means, reflected forms included.
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/ops.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Maps Python's operator methods onto the Vm operations behind the operators, so that calling
// x.__add__(y) and writing x + y share one implementation. Each method checks its exact argument
// count and forwards the receiver and operands in order; binary and compare do this for the
// two-operand forms. The name passed along only serves the message for a wrong count. Unsupported
// operand types are not tested here, so those errors come from the Vm.
VmResult binary(Vm& vm, std::string_view name, std::span<const Value> args, BinaryOpIndex op) {
  if (auto e = check_exact_args(vm, name, args, 2)) return VmResult::err(*e);
  return vm.binary_op(uint32_t(op), args[0], args[1]);
}

// The result is passed back as the Vm gives it and is not reduced to a bool, because a comparison
// in Python may return any object.
VmResult compare(Vm& vm, std::string_view name, std::span<const Value> args, CompareOpIndex op) {
  if (auto e = check_exact_args(vm, name, args, 2)) return VmResult::err(*e);
  return vm.compare(uint32_t(op), args[0], args[1]);
}

}  // namespace

VmResult m_op_eq(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return compare(vm, "__eq__", args, CompareOpIndex::Equal);
}
VmResult m_op_lt(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return compare(vm, "__lt__", args, CompareOpIndex::Less);
}
VmResult m_op_add(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return binary(vm, "__add__", args, BinaryOpIndex::Add);
}
VmResult m_op_sub(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return binary(vm, "__sub__", args, BinaryOpIndex::Subtract);
}
VmResult m_op_mul(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return binary(vm, "__mul__", args, BinaryOpIndex::Multiply);
}
VmResult m_op_mod(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return binary(vm, "__mod__", args, BinaryOpIndex::Modulo);
}
VmResult m_op_or(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return binary(vm, "__or__", args, BinaryOpIndex::Or);
}

VmResult m_op_neg(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__neg__", args, 1)) return VmResult::err(*e);
  // Negation has one operand, so it uses the Vm's unary operations, which have an index enum of
  // their own.
  return vm.unary_op(uint32_t(UnaryOpIndex::Negate), args[0]);
}

VmResult m_op_len(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__len__", args, 1)) return VmResult::err(*e);
  return vm.len(args[0]);
}

VmResult m_op_iter(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__iter__", args, 1)) return VmResult::err(*e);
  return vm.iter(args[0]);
}

VmResult m_op_getitem(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__getitem__", args, 2)) return VmResult::err(*e);
  return vm.getitem(args[0], args[1]);
}

VmResult m_op_setitem(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__setitem__", args, 3)) return VmResult::err(*e);
  VmResult r = vm.setitem(args[0], args[1], args[2]);
  // An assignment has no value in Python, so success is reported as None whatever setitem
  // returned; an error keeps its exception.
  return r.is_err() ? r : VmResult::ok(kNone);
}

VmResult m_op_delitem(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__delitem__", args, 2)) return VmResult::err(*e);
  VmResult r = vm.delitem(args[0], args[1]);
  // As with setitem, only the error is kept from the Vm's result.
  return r.is_err() ? r : VmResult::ok(kNone);
}

VmResult m_op_contains(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__contains__", args, 2)) return VmResult::err(*e);
  // The receiver is the container, so "2 in xs" arrives as (xs, 2), the reverse of the order in
  // which it is written.
  VmResult r = vm.contains(args[0], args[1]);
  if (r.is_err()) return r;
  // The in operator gives a bool, so the answer is reduced to its truth value. The error test
  // comes first because a failed result holds an exception, which must not be tested for truth.
  VmResult t = vm.truth(r.value);
  return t;
}

}  // namespace tessaran
