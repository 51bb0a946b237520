// Argument checks and keyword lookup shared by native functions. None of
// them allocates unless it fails.
#include "lib/builtins/native_fn.h"

#include <fmt/format.h>

#include "vm/vm.h"

namespace tessaran {

// Returns the first keyword whose name matches. A keyword passed as None still gives an engaged
// optional, so callers can tell it from an absent one.
std::optional<Value> find_kwarg_in(Vm& vm, std::span<const KwArg> kwargs, std::string_view name) {
  for (const KwArg& kw : kwargs) {
    // A name that is not a string can't match and is skipped without an error.
    std::optional<std::string_view> text = vm.heap.as_str(kw.name);
    if (text && *text == name) return kw.value;
  }
  return std::nullopt;
}

// The index counts from 0 but the message from 1: index 1 with one argument given reports pos 2.
std::expected<Value, Value> required_arg(Vm& vm, std::span<const Value> args, size_t index,
                                         std::string_view fn) {
  if (index < args.size()) return args[index];
  return std::unexpected(vm.new_error(ExceptionClass::type_error,
                                      fmt::format("{}() missing required argument (pos {})", fn, index + 1)));
}

std::expected<Value, Value> expect_attr_name(Vm& vm, Value name) {
  if (std::optional<std::string_view> text = vm.heap.as_str(name)) return vm.intern(*text);
  return std::unexpected(vm.new_error(ExceptionClass::type_error, "attribute name must be string"));
}

// The result reads inverted: nullopt means the count is right, and a value is the TypeError, which
// the caller must return as its own error.
std::optional<Value> check_exact_args(Vm& vm, std::string_view fn, std::span<const Value> args, size_t count) {
  if (args.size() == count) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("{}() takes exactly {} argument{} ({} given)", fn, count, count == 1 ? "" : "s",
                                  args.size()));
}

// Both bounds are inclusive: with 1 and 3, as range() passes, 0 or 4 arguments fail.
std::optional<Value> check_arg_range(Vm& vm, std::string_view fn, std::span<const Value> args, size_t least,
                                     size_t most) {
  if (args.size() >= least && args.size() <= most) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("{}() takes from {} to {} arguments ({} given)", fn, least, most, args.size()));
}

// Extra arguments pass. The first gap is named, so one argument where three are needed reports pos
// 2.
std::optional<Value> check_min_args(Vm& vm, std::string_view fn, std::span<const Value> args, size_t count) {
  if (args.size() >= count) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("{}() missing required argument (pos {})", fn, args.size() + 1));
}

std::optional<Value> check_receiver(Vm& vm, std::span<const Value> args, std::string_view method, ObjectKind kind,
                                    std::string_view type_name, std::optional<ObjectKind> also_kind) {
  // Must come before args[0] is read. With no arguments this call always yields the error, for pos
  // 1.
  if (args.empty()) return check_min_args(vm, method, args, 1);
  // Only the kind decides; type_name just fills the message.
  if (vm.heap.is_kind(args[0], kind) || (also_kind && vm.heap.is_kind(args[0], *also_kind))) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("descriptor '{}' requires a '{}' object", method, type_name));
}

VmResult native_noop(Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(kNone); }

}  // namespace tessaran
