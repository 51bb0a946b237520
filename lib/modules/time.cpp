// The time module: the wall clock and a monotonic clock through the Host,
// tick counters, UTC calendar conversion (gmtime) and a strftime of its own
// over a fixed directive table. time.sleep never blocks: the one blocking
// sleep is _tessaran.sleep_ms.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/builtins/native_fn.h"
#include "lib/modules/module_fns.h"
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult err(Value e) { return VmResult::err(e); }

constexpr std::array<std::string_view, 7> kDayAbbr{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kDayFull{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthAbbr{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kMonthFull{"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};
constexpr std::array<int64_t, 12> kDaysBefore{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// year, month, day, hour, minute, second, weekday, day of year, 0.
using TimeTuple = std::array<int64_t, 9>;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For b > 0; never overflows.
int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Civil-from-days over the proleptic Gregorian calendar, days counted from
// 1970-01-01. The era arithmetic stays inside 64 bits for every day count a
// 64-bit second count can give.
TimeTuple time_tuple(int64_t s) {
  // Quotient and remainder separately: days * 86400 can pass the 64-bit
  // range at the extremes.
  int64_t days = s / 86400, secs = s % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy_march = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy_march + 2) / 153;
  int64_t day = doy_march - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  int64_t yday = kDaysBefore[size_t(month - 1)] + day + (is_leap(year) && month > 2 ? 1 : 0);
  return {year, month, day, secs / 3600, (secs / 60) % 60, secs % 60, floor_mod(days + 3, 7), yday, 0};
}

Value tuple_value(Vm& vm, const TimeTuple& t) {
  std::vector<Value> items;
  items.reserve(t.size());
  for (int64_t f : t) items.push_back(vm.new_int(f));
  return vm.new_tuple(std::move(items));
}

TimeTuple now_tuple(Vm& vm) { return time_tuple(saturate_to_i64(std::floor(vm.host->now_secs()))); }

// Decimal with at least min_digits digits; the sign does not count.
void append_number(std::string& out, int64_t v, int min_digits) {
  uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  std::string digits = fmt::format("{}", mag);
  if (v < 0) out += '-';
  if (int(digits.size()) < min_digits) out.append(size_t(min_digits) - digits.size(), '0');
  out += digits;
}

// Month names clamp the month into 1..12.
size_t month_index(int64_t month) { return size_t(std::clamp<int64_t>(month, 1, 12) - 1); }

// Appends directive c of t; false when c is not in the table.
bool append_directive(std::string& out, char c, const TimeTuple& t) {
  const int64_t year = t[0], month = t[1], mday = t[2], hour = t[3], minute = t[4], second = t[5];
  const size_t wday = size_t(floor_mod(t[6], 7));
  switch (c) {
    case '%': out += '%'; break;
    case 'a': out += kDayAbbr[wday]; break;
    case 'A': out += kDayFull[wday]; break;
    case 'b':
    case 'h': out += kMonthAbbr[month_index(month)]; break;
    case 'B': out += kMonthFull[month_index(month)]; break;
    case 'd': append_number(out, mday, 2); break;
    case 'm': append_number(out, month, 2); break;
    case 'y': append_number(out, floor_mod(year, 100), 2); break;
    case 'Y': append_number(out, year, 1); break;
    case 'H': append_number(out, hour, 2); break;
    case 'I': {
      int64_t h = floor_mod(hour, 12);
      append_number(out, h == 0 ? 12 : h, 2);
      break;
    }
    case 'M': append_number(out, minute, 2); break;
    case 'S': append_number(out, second, 2); break;
    case 'p': out += hour < 12 ? "AM" : "PM"; break;
    case 'j': append_number(out, t[7], 3); break;
    case 'D':
      append_directive(out, 'm', t);
      out += '/';
      append_directive(out, 'd', t);
      out += '/';
      append_directive(out, 'y', t);
      break;
    case 'F':
      append_number(out, year, 4);
      out += '-';
      append_directive(out, 'm', t);
      out += '-';
      append_directive(out, 'd', t);
      break;
    case 'T':
      append_directive(out, 'H', t);
      out += ':';
      append_directive(out, 'M', t);
      out += ':';
      append_directive(out, 'S', t);
      break;
    case 'Z': out += "UTC"; break;
    case 'z': out += "+0000"; break;
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    default: return false;
  }
  return true;
}

VmResult time_time(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::number(vm.host->now_secs()));
}

VmResult time_ticks_ms(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(saturate_to_i64(std::trunc(vm.host->now_ms()))));
}

VmResult time_ticks_us(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(saturate_to_i64(std::trunc(vm.host->now_ms() * 1000.0))));
}

VmResult time_ticks_diff(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> a = required_arg(vm, args, 0, "ticks_diff");
  if (!a) return err(a.error());
  std::expected<int64_t, Value> x = vm.expect_int(*a, "a");
  if (!x) return err(x.error());
  std::expected<Value, Value> b = required_arg(vm, args, 1, "ticks_diff");
  if (!b) return err(b.error());
  std::expected<int64_t, Value> y = vm.expect_int(*b, "b");
  if (!y) return err(y.error());
  // Two's complement wrap, as tick counters do.
  return VmResult::ok(vm.new_int(int64_t(uint64_t(*x) - uint64_t(*y))));
}

VmResult time_gmtime(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  double secs;
  if (args.empty() || args[0].is_none()) {
    secs = vm.host->now_secs();
  } else if (args[0].is_double()) {
    secs = args[0].as_double();
  } else if (std::optional<int64_t> i = vm.as_i64(args[0])) {
    secs = double(*i);
  } else {
    return err(vm.new_error(ExceptionClass::type_error, "gmtime(seconds)"));
  }
  return VmResult::ok(tuple_value(vm, time_tuple(saturate_to_i64(std::floor(secs)))));
}

VmResult time_strftime(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> fmt_arg = required_arg(vm, args, 0, "strftime");
  if (!fmt_arg) return err(fmt_arg.error());
  std::expected<std::string, Value> format = vm.expect_str(*fmt_arg, "format");
  if (!format) return err(format.error());
  TimeTuple t;
  if (args.size() >= 2 && !args[1].is_none()) {
    VmResult items = vm.collect_iterable(args[1]);
    if (items.is_err()) return items;
    TempRoots roots(vm.temp_roots);
    roots.push(items.value);
    size_t n = vm.heap.get(items.value).items().size();
    if (n != 9) return err(vm.new_error(ExceptionClass::type_error, "function takes exactly 9 arguments"));
    for (size_t i = 0; i < 9; ++i) {
      std::expected<int64_t, Value> f = vm.expect_int(vm.heap.get(items.value).items()[i], "field");
      if (!f) return err(f.error());
      t[i] = *f;
    }
  } else {
    t = now_tuple(vm);
  }
  std::string out;
  out.reserve(format->size() + 16);
  for (size_t i = 0; i < format->size(); ++i) {
    char c = (*format)[i];
    if (c != '%') {
      out += c;
    } else if (i + 1 == format->size()) {
      out += '%';
    } else {
      char d = (*format)[++i];
      if (!append_directive(out, d, t)) {
        out += '%';
        out += d;
      }
    }
  }
  return VmResult::ok(vm.new_str_owned(std::move(out)));
}

}  // namespace

VmResult time_monotonic(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  // A clock that never goes back when the wall clock is set back.
  return VmResult::ok(Value::number(vm.host->monotonic_ms() / 1000.0));
}

VmResult init_time_module(Vm& vm) {
  Value m = new_native_module(vm, "time");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "time", time_time);
  add_module_function(vm, m, "monotonic", time_monotonic);
  add_module_function(vm, m, "perf_counter", time_monotonic);
  add_module_function(vm, m, "ticks_ms", time_ticks_ms);
  add_module_function(vm, m, "ticks_us", time_ticks_us);
  add_module_function(vm, m, "ticks_diff", time_ticks_diff);
  add_module_function(vm, m, "sleep", native_noop);
  add_module_function(vm, m, "gmtime", time_gmtime);
  add_module_function(vm, m, "strftime", time_strftime);
  return VmResult::ok(m);
}

}  // namespace tessaran
