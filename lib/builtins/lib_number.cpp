// The methods of int and float. Integers are one signed 64-bit word, so none
// of these needs more than plain machine arithmetic.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// to_bytes refuses lengths beyond this instead of exhausting memory.
constexpr int64_t kMaxToBytesLength = std::numeric_limits<uint32_t>::max();

// Gives the int methods their receiver. The count is checked first because args[0] is read next,
// and an empty span has no element to read. The error side already holds a Python exception value,
// which callers pass on unchanged.
std::expected<int64_t, Value> receiver_int(Vm& vm, std::span<const Value> args, std::string_view name) {
  if (auto e = check_min_args(vm, name, args, 1)) return std::unexpected(*e);
  return vm.expect_int(args[0], "self");
}

// Subtracting in uint64_t wraps instead of overflowing, so the lowest int64_t works too: -2^63
// gives 2^63, which int64_t could not hold.
uint64_t magnitude(int64_t n) { return n < 0 ? 0 - uint64_t(n) : uint64_t(n); }

// Whether n survives as length bytes: unsigned for a value that is not
// negative, two's complement for a negative one.
bool fits_in_bytes(int64_t n, int64_t length) {
  // Eight bytes hold any int64_t, and leaving here keeps the shifts below under 64 bits, where
  // they are defined.
  if (length >= 8) return true;
  if (length == 0) return n == 0;
  const unsigned bits = unsigned(length) * 8;
  if (n >= 0) return (uint64_t(n) >> bits) == 0;
  // For one byte bits is 8, so the limit is -(1 << 7): -128 fits and -129 does not.
  return n >= -(int64_t(1) << (bits - 1));
}

}  // namespace

VmResult m_int_bit_length(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<int64_t, Value> n = receiver_int(vm, args, "bit_length");
  if (!n) return VmResult::err(n.error());
  // countl_zero(0) is 64, so 0 has bit length 0. For -5 the magnitude 5 has 61 leading zeros,
  // which gives 3.
  return VmResult::ok(Value::small_int(64 - std::countl_zero(magnitude(*n))));
}

VmResult m_int_to_bytes(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  std::expected<int64_t, Value> n = receiver_int(vm, args, "to_bytes");
  if (!n) return VmResult::err(n.error());
  int64_t length = 1;
  std::optional<Value> length_arg = args.size() >= 2 ? std::optional(args[1])
                                    : args.size() == 1 ? find_kwarg(vm, kwargs, "length")
                                                       : std::nullopt;
  if (length_arg) {
    std::expected<int64_t, Value> l = vm.expect_int(*length_arg, "length");
    if (!l) return VmResult::err(l.error());
    length = *l;
  }
  std::optional<Value> order = args.size() >= 3 ? std::optional(args[2]) : find_kwarg(vm, kwargs, "byteorder");
  const bool little = order && vm.heap.as_str(*order) == std::optional<std::string_view>("little");
  // Both range checks come before fits_in_bytes, whose shift counts rely on a non-negative length,
  // and before the buffer is allocated.
  if (length < 0)
    return VmResult::err(vm.new_error(ExceptionClass::value_error, "length argument must be non-negative"));
  if (length > kMaxToBytesLength)
    return VmResult::err(vm.new_error(ExceptionClass::overflow_error, "byte count too large for this runtime"));
  // Cutting the value to its low bytes would hand back a different number.
  if (!fits_in_bytes(*n, length))
    return VmResult::err(vm.new_error(ExceptionClass::overflow_error, "int too big to convert"));
  // The fill extends the sign past the eighth byte: -2 in ten bytes is FE followed by nine FF, low
  // byte first. The copy loop stops at 8 because shifting a 64-bit word by 64 is undefined.
  std::vector<uint8_t> out(size_t(length), *n < 0 ? 0xFF : 0x00);
  const uint64_t bits = uint64_t(*n);
  for (size_t i = 0; i < out.size() && i < 8; ++i) out[i] = uint8_t(bits >> (8 * i));
  // 1000 in two bytes is built as E8 03 and turned into 03 E8 here.
  if (!little) std::reverse(out.begin(), out.end());
  return VmResult::ok(vm.heap.alloc(HeapObject::make_bytes(std::move(out))));
}

VmResult m_int_index(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<int64_t, Value> n = receiver_int(vm, args, "__index__");
  if (!n) return VmResult::err(n.error());
  return VmResult::ok(vm.new_int(*n));
}

VmResult m_int_int(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  return m_int_index(vm, args, kwargs);
}

VmResult m_float_is_integer(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "is_integer", args, 1)) return VmResult::err(*e);
  Value x = args[0];
  if (x.is_double()) {
    double d = x.as_double();
    // Infinity equals its own trunc, so isfinite is what rejects it.
    return VmResult::ok(Value::boolean(std::isfinite(d) && d == std::trunc(d)));
  }
  return VmResult::ok(Value::boolean(vm.as_i64(x).has_value()));
}

}  // namespace tessaran
