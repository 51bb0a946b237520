// Vm::format and Vm::format_builtin: the entry of format(), f-string fields
// and str.format. Instances with their own __format__ format themselves;
// everything else goes through FormatSpec and the pure formatters, whose
// failure messages become ValueErrors here.
#include <fmt/format.h>

#include "vm/format_spec.h"
#include "vm/repr.h"
#include "vm/vm.h"

namespace tessaran {

std::expected<std::string, Value> Vm::format(Value v, std::string_view spec) {
  if (!heap.is_kind(v, ObjectKind::Instance)) return format_builtin(v, spec);
  Value method = lookup_special(v, names.format);
  if (!method.is_undef() && !is_object_default(method, "__format__")) {
    TempRoots roots(temp_roots);
    roots.push(v);
    roots.push(method);
    Value spec_value = spec.size() <= 1 ? intern(spec) : new_str(spec);
    roots.push(spec_value);
    Value args[2] = {v, spec_value};
    VmResult r = call(method, args, {});
    if (r.is_err()) return std::unexpected(r.value);
    if (auto t = heap.as_str(r.value)) return std::string(*t);
    return std::unexpected(new_error(
        ExceptionClass::type_error,
        fmt::format("__format__ result must be str, not {}", type_name(r.value))));
  }
  if (!spec.empty())
    return std::unexpected(new_error(
        ExceptionClass::type_error,
        fmt::format("unsupported format string passed to {}.__format__", class_name(type_of(v)))));
  return to_str(v);
}

std::expected<std::string, Value> Vm::format_builtin(Value v, std::string_view spec) {
  auto parsed = FormatSpec::parse(spec);
  if (!parsed) return std::unexpected(new_error(ExceptionClass::value_error, parsed.error()));
  FormatResult r;
  if (v.is_bool() && spec.empty()) return std::string(v.as_bool() ? "True" : "False");
  if (v.is_double()) {
    r = format_float_spec(v.as_double(), *parsed);
  } else if (auto i = as_i64(v)) {
    r = format_int_spec(*i, *parsed);
  } else if (auto t = heap.as_str(v)) {
    r = format_str_spec(*t, *parsed);
  } else if (spec.empty()) {
    return to_str(v);
  } else {
    return std::unexpected(new_error(
        ExceptionClass::value_error,
        fmt::format("unsupported format string passed to {}.__format__", type_name(v))));
  }
  if (!r) return std::unexpected(new_error(ExceptionClass::value_error, r.error()));
  return std::move(*r);
}

}  // namespace tessaran
