// The math module: 34 functions and 5 constants over doubles and 64-bit
// ints, and float_arg, the reading of a real argument that random and
// _tessaran share. Domain and range problems give NaN or an infinity; only
// log refuses ("math domain error"), and the float-to-int functions refuse
// NaN and infinity and otherwise saturate at the 64-bit limits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "lib/builtins/native_fn.h"
#include "lib/modules/module_fns.h"
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Numeric functions for scripts, each taking the argument span and returning a VmResult that holds
// a value or the exception to raise. Arguments are read left to right through float_arg, or
// expect_int where only an integer will do, and the first failed read ends the call with its
// error. The plain formulas are generated from two macro lists over the unary and binary
// templates, while the rest are written by hand. init_math_module binds them all by name and
// reuses the unary list to decide which functions get the in-place flag. No state is kept between
// calls.
VmResult err(Value e) { return VmResult::err(e); }
VmResult ok_float(double d) { return VmResult::ok(Value::number(d)); }

// A real number as float_arg reads it, without the missing-argument check.
std::optional<double> real_value(Vm& vm, Value v) {
  // Ints beyond 2**53 round to the nearest double here: 9007199254740993 comes back as
  // 9007199254740992. What is neither a double nor readable as a 64-bit int gives nullopt, and the
  // caller chooses between an error and a fallback.
  if (v.is_double()) return v.as_double();
  if (std::optional<int64_t> i = vm.as_i64(v)) return double(*i);
  return std::nullopt;
}

// F is a template argument, so each formula gets its own instantiation. The shortcut returns what
// float_arg would, since a double is passed on unchanged. An empty span must fall through to
// float_arg, which reports the missing argument under label.
template <double (*F)(double)>
VmResult unary(Vm& vm, std::span<const Value> args, std::string_view label) {
  // A float argument, the common case, needs none of float_arg's checks.
  if (!args.empty() && args[0].is_double()) [[likely]] return ok_float(F(args[0].as_double()));
  std::expected<double, Value> x = float_arg(vm, args, 0, label);
  if (!x) return err(x.error());
  return ok_float(F(*x));
}

// The first argument is checked completely before the second is looked at, so when both are bad
// the error is about the first.
template <double (*F)(double, double)>
VmResult binary(Vm& vm, std::span<const Value> args, std::string_view label) {
  std::expected<double, Value> x = float_arg(vm, args, 0, label);
  if (!x) return err(x.error());
  std::expected<double, Value> y = float_arg(vm, args, 1, label);
  if (!y) return err(y.error());
  return ok_float(F(*x, *y));
}

// The plain formula functions: each a platform math function under the label
// its missing-argument message carries.
#define TESSARAN_MATH_UNARY(X)                                                              \
  X(sqrt, "m_sqrt") X(exp, "m_exp") X(expm1, "m_expm1") X(log1p, "m_log1p")                \
  X(log2, "m_log2") X(log10, "m_log10") X(sin, "m_sin") X(cos, "m_cos") X(tan, "m_tan")    \
  X(asin, "m_asin") X(acos, "m_acos") X(atan, "m_atan") X(sinh, "m_sinh")                  \
  X(cosh, "m_cosh") X(tanh, "m_tanh") X(fabs, "m_fabs")

// The name in each entry is pasted into both c_name and m_name, so a new entry needs a c_ function
// below, and a row in kFunctions before scripts can call it.
#define TESSARAN_MATH_BINARY(X) X(pow, "pow") X(atan2, "atan2") X(fmod, "fmod") X(copysign, "copysign")

double c_sqrt(double x) { return std::sqrt(x); }
double c_exp(double x) { return std::exp(x); }
double c_expm1(double x) { return std::expm1(x); }
double c_log1p(double x) { return std::log1p(x); }
double c_log2(double x) { return std::log2(x); }
double c_log10(double x) { return std::log10(x); }
double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tan(double x) { return std::tan(x); }
double c_asin(double x) { return std::asin(x); }
double c_acos(double x) { return std::acos(x); }
double c_atan(double x) { return std::atan(x); }
double c_sinh(double x) { return std::sinh(x); }
double c_cosh(double x) { return std::cosh(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_fabs(double x) { return std::fabs(x); }
double c_pow(double x, double y) { return std::pow(x, y); }
// The order is y first, as scripts pass it: atan2(1, 0) is pi/2.
double c_atan2(double y, double x) { return std::atan2(y, x); }
// The result takes the sign of x: fmod(-7, 3) is -1, not the 2 of a floored modulo. A zero y gives
// NaN.
double c_fmod(double x, double y) { return std::fmod(x, y); }
double c_copysign(double x, double y) { return std::copysign(x, y); }

// The generated functions leave the keyword span unnamed, so keyword arguments have no effect on
// them.
#define TESSARAN_DEFINE_UNARY(name, label) \
  VmResult m_##name(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return unary<c_##name>(vm, a, label); }
#define TESSARAN_DEFINE_BINARY(name, label) \
  VmResult m_##name(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return binary<c_##name>(vm, a, label); }
TESSARAN_MATH_UNARY(TESSARAN_DEFINE_UNARY)
TESSARAN_MATH_BINARY(TESSARAN_DEFINE_BINARY)
#undef TESSARAN_DEFINE_UNARY
#undef TESSARAN_DEFINE_BINARY

VmResult m_degrees(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // The factor is 180/pi, so pi gives 180; NaN and the infinities pass through the multiplication.
  std::expected<double, Value> x = float_arg(vm, args, 0, "m_degrees");
  if (!x) return err(x.error());
  return ok_float(*x * 57.29577951308232);
}

VmResult m_radians(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> x = float_arg(vm, args, 0, "m_radians");
  if (!x) return err(x.error());
  return ok_float(*x * 0.017453292519943295);
}

VmResult m_log(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> x = float_arg(vm, args, 0, "log");
  if (!x) return err(x.error());
  // NaN fails this comparison and goes on to give NaN, while both zeros and all negatives are
  // refused. The test comes before the base is read, so a bad x is reported ahead of a bad base.
  if (*x <= 0) return err(vm.new_error(ExceptionClass::value_error, "math domain error"));
  if (args.size() < 2) return ok_float(std::log(*x));
  std::expected<double, Value> base = float_arg(vm, args, 1, "log");
  if (!base) return err(base.error());
  // The base is not refused for its range; it shows in the quotient instead. Base 1 divides by
  // zero, which gives an infinity, or NaN when x is 1 too, and a negative base gives NaN.
  return ok_float(std::log(*x) / std::log(*base));
}

// floor, ceil and trunc after the rounding: NaN and the infinities refused,
// finite values saturated.
VmResult integral_result(Vm& vm, double r) {
  // Both tests must come before saturate_to_i64, which would quietly turn NaN into 0 and an
  // infinity into a 64-bit limit.
  if (std::isnan(r)) return err(vm.new_error(ExceptionClass::value_error, "cannot convert float NaN to integer"));
  if (std::isinf(r))
    return err(vm.new_error(ExceptionClass::overflow_error, "cannot convert float infinity to integer"));
  return VmResult::ok(vm.new_int(saturate_to_i64(r)));
}

VmResult round_to_int(Vm& vm, std::span<const Value> args, std::string_view label, double (*round)(double)) {
  std::expected<Value, Value> x = required_arg(vm, args, 0, label);
  if (!x) return err(x.error());
  // Integers leave here without passing through a double, so floor and ceil of 2**53 + 1 stay
  // exact. Only other values reach float_arg, which converts them or gives the type error.
  if (std::optional<int64_t> i = vm.as_i64(*x)) return VmResult::ok(vm.new_int(*i));
  std::expected<double, Value> d = float_arg(vm, args, 0, label);
  if (!d) return err(d.error());
  return integral_result(vm, round(*d));
}

double c_floor(double x) { return std::floor(x); }
double c_ceil(double x) { return std::ceil(x); }

VmResult m_floor(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return round_to_int(vm, args, "floor", c_floor);
}

VmResult m_ceil(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return round_to_int(vm, args, "ceil", c_ceil);
}

VmResult m_trunc(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // Always through a double, so a large int loses its low bits as the rule says.
  std::expected<double, Value> d = float_arg(vm, args, 0, "trunc");
  if (!d) return err(d.error());
  // Rounds toward zero: -2.7 gives -2, where floor gives -3. INT64_MAX has become 2**63 as a
  // double by now, and saturation brings it back to INT64_MAX.
  return integral_result(vm, std::trunc(*d));
}

VmResult m_isnan(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> x = float_arg(vm, args, 0, "isnan");
  if (!x) return err(x.error());
  return VmResult::ok(Value::boolean(std::isnan(*x)));
}

VmResult m_isinf(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> x = float_arg(vm, args, 0, "isinf");
  if (!x) return err(x.error());
  return VmResult::ok(Value::boolean(std::isinf(*x)));
}

VmResult m_isfinite(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> x = float_arg(vm, args, 0, "isfinite");
  if (!x) return err(x.error());
  return VmResult::ok(Value::boolean(std::isfinite(*x)));
}

VmResult m_isclose(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  std::expected<double, Value> a = float_arg(vm, args, 0, "isclose");
  if (!a) return err(a.error());
  std::expected<double, Value> b = float_arg(vm, args, 1, "isclose");
  if (!b) return err(b.error());
  // A keyword that is absent and one whose value is not a real number both yield the fallback,
  // without an error.
  auto tolerance = [&](std::string_view name, double fallback) {
    std::optional<Value> v = find_kwarg(vm, kwargs, name);
    std::optional<double> d = v ? real_value(vm, *v) : std::nullopt;
    return d ? *d : fallback;
  };
  // The relative tolerance scales with the larger magnitude: for 1e9 and 1e9 + 1 the bound is just
  // over 1, so they are close. Near zero it shrinks away: 0 and 1e-12 get a bound of 1e-21 and are
  // not close unless abs_tol allows it.
  double rel_tol = tolerance("rel_tol", 1e-09), abs_tol = tolerance("abs_tol", 0.0);
  // fmax skips a NaN operand, as the rule wants; a NaN difference fails >=.
  double bound = std::fmax(rel_tol * std::fmax(std::fabs(*a), std::fabs(*b)), abs_tol);
  return VmResult::ok(Value::boolean(bound >= std::fabs(*a - *b)));
}

VmResult m_gcd(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // Magnitudes are unsigned, so the most negative int (2**63) is no special
  // case until the result itself would not fit.
  uint64_t g = 0;
  // Folds Euclid's algorithm over the arguments, with g the result so far. For 12 and 18, g is
  // first 12, then the remainders 6 and 0 leave 6. Starting from 0 makes the first argument its
  // own gcd, and no arguments give 0.
  for (Value v : args) {
    std::expected<int64_t, Value> x = vm.expect_int(v, "gcd");
    if (!x) return err(x.error());
    // The negation is done in unsigned arithmetic, because negating -2**63 as a signed value would
    // overflow.
    uint64_t m = *x < 0 ? uint64_t(0) - uint64_t(*x) : uint64_t(*x);
    while (g != 0) {
      uint64_t r = m % g;
      m = g;
      g = r;
    }
    g = m;
  }
  // Only 2**63 itself can get here, when every nonzero argument is -2**63. With a 6 among them the
  // result is 2 and fits.
  if (g > uint64_t(INT64_MAX))
    return err(vm.new_error(ExceptionClass::overflow_error, "integer result too large for this runtime (64 bits)"));
  return VmResult::ok(vm.new_int(int64_t(g)));
}

VmResult m_factorial(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "factorial");
  if (!arg) return err(arg.error());
  std::expected<int64_t, Value> n = vm.expect_int(*arg, "n");
  if (!n) return err(n.error());
  if (*n < 0) return err(vm.new_error(ExceptionClass::value_error, "factorial() not defined for negative values"));
  int64_t product = 1;
  // The overflow test also bounds the loop: 20! still fits, and k = 21 overflows, so a huge n
  // stops there. For 0 and 1 the loop does not run and the product stays 1.
  for (int64_t k = 2; k <= *n; ++k)
    if (__builtin_mul_overflow(product, k, &product))
      return err(vm.new_error(ExceptionClass::overflow_error, "factorial() result too large for this runtime"));
  return VmResult::ok(vm.new_int(product));
}

VmResult m_hypot(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  double sum = 0.0;
  // Takes any number of components: 3 and 4 sum to 25 and give 5, and no arguments give 0.
  for (size_t i = 0; i < args.size(); ++i) {
    std::expected<double, Value> x = float_arg(vm, args, i, "hypot");
    if (!x) return err(x.error());
    sum += *x * *x;
  }
  return ok_float(std::sqrt(sum));
}

VmResult m_fsum(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "fsum");
  if (!arg) return err(arg.error());
  VmResult items = vm.collect_iterable(*arg);
  if (items.is_err()) return items;
  // Shewchuk: the exact sum as non-overlapping partials, smallest first.
  // Infinities and NaNs stay out of the partials (inf - inf there would
  // turn every sum with an infinity into NaN): their plain sum is the result.
  std::vector<double> partials;
  double special = 0.0, naive = 0.0;
  bool has_special = false;
  for (Value item : vm.heap.get(items.value).items()) {
    double x = real_value(vm, item).value_or(0.0);
    naive += x;
    if (!std::isfinite(x)) {
      special += x;
      has_special = true;
      continue;
    }
    // Counts the partials kept. Each step writes at most one entry, at or before the one just
    // read, so the vector can be rewritten while it is being iterated.
    size_t i = 0;
    for (double y : partials) {
      double big = y, small = x;
      // The error formula below is exact only when big has the larger magnitude.
      if (!(std::fabs(y) > std::fabs(x))) std::swap(big, small);
      double hi = x + y;
      // What rounding lost from hi. Adding 1 to 1e16 gives hi = 1e16 and lo = 1, so the partials
      // become 1 and 1e16; a following -1e16 cancels the large one and the sum is 1, where plain
      // addition gives 0.
      double lo = small - (hi - big);
      // Zero errors are dropped to keep the list short. When hi overflows, lo becomes the opposite
      // infinity and is kept: 1e308 twice leaves -inf and inf, whose sum is the NaN tested for at
      // the end.
      if (lo != 0.0 || std::isnan(lo)) partials[i++] = lo;
      x = hi;
    }
    // Cuts off stale entries before the running sum, the largest partial, goes last.
    partials.resize(i);
    partials.push_back(x);
  }
  // Infinities of one sign give that infinity; mixed signs or a NaN give NaN.
  if (has_special) return ok_float(special);
  // Adding to -0.0 changes no value, so a lone -0.0 item keeps its sign; starting from 0.0 would
  // lose it.
  double sum = -0.0;
  for (double p : partials) sum += p;
  // Finite items whose sum passes the double range: the overflowed partial
  // makes the exact sum NaN, where the plain sum gives the infinity.
  if (std::isnan(sum)) return ok_float(naive);
  return ok_float(sum);
}

}  // namespace

// The label is used only by required_arg; the type error names the value's type instead.
std::expected<double, Value> float_arg(Vm& vm, std::span<const Value> args, size_t index, std::string_view label) {
  std::expected<Value, Value> v = required_arg(vm, args, index, label);
  if (!v) return std::unexpected(v.error());
  if (std::optional<double> d = real_value(vm, *v)) return *d;
  return std::unexpected(vm.new_error(ExceptionClass::type_error,
                                      fmt::format("must be real number, not {}", vm.type_name(*v))));
}

int64_t saturate_to_i64(double integral) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(integral)) return 0;
  // 2**63 is exact as a double; everything from there up saturates.
  if (integral >= 9223372036854775808.0) return INT64_MAX;
  // The comparison is strict because -2**63 fits in an int64_t and converts exactly.
  if (integral < -9223372036854775808.0) return INT64_MIN;
  return int64_t(integral);
}

VmResult init_math_module(Vm& vm) {
  Value m = new_native_module(vm, "math");
  // The module stays rooted until the return, while its values and functions are added.
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_value(vm, m, "pi", Value::number(3.141592653589793));
  add_module_value(vm, m, "e", Value::number(2.718281828459045));
  add_module_value(vm, m, "tau", Value::number(6.283185307179586));
  add_module_value(vm, m, "inf", Value::number(INFINITY));
  add_module_value(vm, m, "nan", Value::number(NAN));
  static constexpr std::pair<std::string_view, NativeFn> kFunctions[] = {
      {"sqrt", m_sqrt},         {"exp", m_exp},         {"expm1", m_expm1},
      {"log", m_log},           {"log1p", m_log1p},     {"log2", m_log2},
      {"log10", m_log10},       {"pow", m_pow},         {"sin", m_sin},
      {"cos", m_cos},           {"tan", m_tan},         {"asin", m_asin},
      {"acos", m_acos},         {"atan", m_atan},       {"atan2", m_atan2},
      {"sinh", m_sinh},         {"cosh", m_cosh},       {"tanh", m_tanh},
      {"hypot", m_hypot},       {"fabs", m_fabs},       {"fmod", m_fmod},
      {"copysign", m_copysign}, {"floor", m_floor},     {"ceil", m_ceil},
      {"trunc", m_trunc},       {"isnan", m_isnan},     {"isinf", m_isinf},
      {"isfinite", m_isfinite}, {"isclose", m_isclose}, {"gcd", m_gcd},
      {"factorial", m_factorial}, {"degrees", m_degrees}, {"radians", m_radians},
      {"fsum", m_fsum},
  };
  // The one-argument formulas read their argument before any __float__ runs:
  // they may read it in place.
#define TESSARAN_UNARY_FN(name, label) m_##name,
  // Built from the same list that generates the functions, so a new unary formula gets the flag
  // without a second edit.
  static constexpr NativeFn kInPlace[] = {TESSARAN_MATH_UNARY(TESSARAN_UNARY_FN)};
#undef TESSARAN_UNARY_FN
  // The flag is found by comparing function pointers. Hand-written one-argument functions such as
  // degrees and floor are not in the list and get false.
  for (const auto& [name, fn] : kFunctions)
    add_module_function(vm, m, name, fn, std::ranges::find(kInPlace, fn) != std::end(kInPlace));
  return VmResult::ok(m);
}

}  // namespace tessaran
