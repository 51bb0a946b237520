// Vm::format and Vm::format_builtin: the entry of format(), f-string fields
// and str.format. Instances with their own __format__ format themselves;
// everything else goes through FormatSpec and the pure formatters, whose
// failure messages become ValueErrors here.
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "vm/format_spec.h"
#include "vm/repr.h"
#include "vm/string_format.h"
#include "vm/text_sink.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// A field's spec is the same text on every run of its f-string: the few
// recent short specs are kept parsed. Failed parses are not kept.
struct SpecCacheEntry {
  // Cached lengths run from 1 to 15, so they fit the one-byte len and can't equal the 0xFF that
  // marks an empty entry; an empty entry's text is therefore never compared.
  static constexpr std::size_t kMaxText = 15;
  std::uint8_t len = 0xFF;  // 0xFF: empty entry
  char text[kMaxText];
  FormatSpec spec;
};

// Empty specs and those over 15 bytes bypass the cache. The others are looked up by length and
// bytes in eight entries per thread, which needs no locking, and a hit returns a copy of the
// parsed spec.
std::expected<FormatSpec, std::string> parse_spec_cached(std::string_view text) {
  if (text.empty()) return FormatSpec{};
  if (text.size() > SpecCacheEntry::kMaxText) return FormatSpec::parse(text);
  thread_local std::array<SpecCacheEntry, 8> cache;
  thread_local std::size_t next_victim = 0;
  for (const SpecCacheEntry& e : cache)
    if (e.len == text.size() && std::memcmp(e.text, text.data(), text.size()) == 0) return e.spec;
  auto parsed = FormatSpec::parse(text);
  if (parsed) {
    SpecCacheEntry& e = cache[next_victim];
    // Entries are replaced in turn regardless of use: the ninth distinct spec takes the place of
    // the first.
    next_victim = (next_victim + 1) % cache.size();
    e.len = static_cast<std::uint8_t>(text.size());
    std::memcpy(e.text, text.data(), text.size());
    e.spec = *parsed;
  }
  return parsed;
}

}  // namespace

std::expected<std::string, Value> Vm::format(Value v, std::string_view spec) {
  if (!heap.is_kind(v, ObjectKind::Instance)) return format_builtin(v, spec);
  Value method = lookup_special(v, names.format);
  if (!method.is_undef() && !is_object_default(method, "__format__")) {
    // v and method are rooted before the spec string is made, and that string before the call, so
    // each is held ahead of the next step that may allocate.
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
  // Only instances without their own __format__ get here. They accept just the empty spec and
  // raise a TypeError otherwise, while append_builtin_format uses the same wording for a
  // ValueError.
  if (!spec.empty())
    return std::unexpected(new_error(
        ExceptionClass::type_error,
        fmt::format("unsupported format string passed to {}.__format__", class_name(type_of(v)))));
  return to_str(v);
}

// Returns nullopt on success, else the exception to raise; out may then already hold part of the
// text. The spec is parsed before v is looked at, so a malformed one fails for values of any type.
std::optional<Value> append_builtin_format(Vm& vm, TextSink& out, Value v, std::string_view spec) {
  auto parsed = parse_spec_cached(spec);
  if (!parsed) return vm.new_error(ExceptionClass::value_error, parsed.error());
  std::optional<std::string> error;
  // Only a bare bool is spelled out as a word; with a spec it goes on to the tests below.
  if (v.is_bool() && spec.empty()) {
    out.append(v.as_bool() ? std::string_view("True") : std::string_view("False"));
  } else if (v.is_double()) {
    error = append_float_spec(out, v.as_double(), *parsed);
  } else if (auto i = vm.as_i64(v)) {
    error = append_int_spec(out, *i, *parsed);
  } else if (const StrObject* t = vm.heap.str_of(v)) {
    error = append_str_spec(out, t->view(), *parsed);
  } else if (spec.empty()) {
    auto text = vm.to_str(v);
    // An error from to_str is passed on as it is, not wrapped in a ValueError.
    if (!text) return text.error();
    out.append(*text);
  } else {
    return vm.new_error(ExceptionClass::value_error,
                        fmt::format("unsupported format string passed to {}.__format__", vm.type_name(v)));
  }
  if (error) return vm.new_error(ExceptionClass::value_error, *error);
  return std::nullopt;
}

std::expected<std::string, Value> Vm::format_builtin(Value v, std::string_view spec) {
  TextSink out;
  if (std::optional<Value> error = append_builtin_format(*this, out, v, spec)) return std::unexpected(*error);
  return out.str();
}

}  // namespace tessaran
