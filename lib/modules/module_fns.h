// What several native modules share: the reading of a real-number argument
// (math owns it; random.uniform and _tessaran.sleep_ms read theirs the same
// way), the saturating float-to-int conversion, and the native functions that
// are registered under more than one module (gc.collect is also
// _tessaran.collect, time.monotonic is also _tessaran.monotonic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// args[index] as a double: a float as it is, an int or bool converted;
// missing: TypeError "{label}() missing required argument (pos {index+1})";
// any other value: TypeError "must be real number, not {type}".
std::expected<double, Value> float_arg(Vm& vm, std::span<const Value> args, size_t index,
                                       std::string_view label);

// A finite double truncated or rounded already to an integral value, as an
// int64, saturated at the 64-bit limits (never a raw out-of-range cast).
// NaN gives 0.
int64_t saturate_to_i64(double integral);

// Heap slots in use: the slot vector's length minus its free list.
int64_t heap_slots_in_use(const Vm& vm);

VmResult gc_collect(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult time_monotonic(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);

}  // namespace tessaran
