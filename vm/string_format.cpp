// str.format and printf-style formatting over the pure template parsers
// (format_template.h, printf_spec.h): here the fields meet their values.
// Every value fetched or made while a field is worked on stays on the
// temporary roots, since getattr, getitem, repr and __format__ may run
// script code and collect.
#include "vm/string_format.h"

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "vm/format_spec.h"
#include "vm/format_template.h"
#include "vm/printf_spec.h"
#include "vm/repr.h"
#include "vm/text_sink.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

using Text = std::expected<std::string, Value>;

// A spec holding fields is a template of its own; each level is one native
// call, so the nesting is bounded.
constexpr int kMaxSpecNesting = 32;

Text format_template(Vm& vm, std::string_view tmpl, std::span<const Value> args,
                     std::span<const KwArg> kwargs, int nesting);

std::expected<Value, Value> field_argument(Vm& vm, const FormatField& f,
                                           std::span<const Value> args,
                                           std::span<const KwArg> kwargs) {
  if (f.is_keyword) {
    for (size_t i = kwargs.size(); i-- > 0;) {
      auto name = vm.heap.as_str(kwargs[i].name);
      if (name && *name == f.keyword) return kwargs[i].value;
    }
    return std::unexpected(vm.new_key_error(vm.new_str(f.keyword)));
  }
  if (f.index >= args.size())
    return std::unexpected(vm.new_error(ExceptionClass::index_error,
                                        "Replacement index out of range for positional args tuple"));
  return args[f.index];
}

Text format_field(Vm& vm, const FormatField& f, std::span<const Value> args,
                  std::span<const KwArg> kwargs, int nesting) {
  TempRoots roots(vm.temp_roots);
  auto arg = field_argument(vm, f, args, kwargs);
  if (!arg) return std::unexpected(arg.error());
  Value v = *arg;
  roots.push(v);
  for (const FieldAccessor& acc : f.accessors) {
    VmResult r;
    if (acc.kind == FieldAccessor::Kind::Attribute) {
      r = vm.getattr(v, vm.intern(acc.name));
    } else {
      Value key = acc.kind == FieldAccessor::Kind::IntKey ? Value::small_int(acc.index)
                                                          : vm.new_str(acc.name);
      roots.push(key);
      r = vm.getitem(v, key);
    }
    if (r.is_err()) return std::unexpected(r.value);
    v = r.value;
    roots.push(v);
  }
  if (f.conversion) {
    Text t = *f.conversion == 's' ? vm.to_str(v) : vm.repr(v);
    if (!t) return t;
    v = vm.new_str_owned(*f.conversion == 'a' ? ascii_escape(*t) : std::move(*t));
    roots.push(v);
  }
  if (!f.spec_has_fields) return vm.format(v, f.spec);
  if (nesting >= kMaxSpecNesting)
    return std::unexpected(vm.new_error(ExceptionClass::value_error, "Max string recursion exceeded"));
  Text spec = format_template(vm, f.spec, args, kwargs, nesting + 1);
  if (!spec) return spec;
  return vm.format(v, *spec);
}

Text format_template(Vm& vm, std::string_view tmpl, std::span<const Value> args,
                     std::span<const KwArg> kwargs, int nesting) {
  FormatTemplate parsed = parse_format_template(tmpl);
  std::string out;
  for (const TemplatePiece& piece : parsed.pieces) {
    if (const std::string* literal = std::get_if<std::string>(&piece)) {
      out += *literal;
      continue;
    }
    Text t = format_field(vm, std::get<FormatField>(piece), args, kwargs, nesting);
    if (!t) return t;
    out += *t;
  }
  if (parsed.error) return std::unexpected(vm.new_error(ExceptionClass::value_error, *parsed.error));
  return out;
}

// The integer a '*' width or precision takes: nullopt for a consumed
// non-integer, 0 once the arguments ran out (the counter advances anyway).
std::optional<int64_t> star_argument(Vm& vm, std::span<const Value> args, size_t& pos) {
  const size_t at = pos++;
  if (at >= args.size()) return 0;
  return vm.as_i64(args[at]);
}

constexpr uint64_t kPaddedIntMaxWidth = 64;

// A parsed template made ready to run: each directive's spec and kind are
// worked out once, literals are read in place. Not movable: the steps
// point into the parse.
struct PrintfPlan {
  struct Step {
    std::string_view literal;                   // the text of a literal step
    const PrintfDirective* directive = nullptr; // null for a literal step
    PrintfKind kind = PrintfKind::Unsupported;
    // No flags, width or precision: "%d" of a small int and "%s" of a str
    // need none of the spec formatters.
    bool bare = false;
    // "%5d", "%02d", "%-3d": only a width and '0' or '-'; a small int is
    // padded here, not by the spec formatter.
    bool padded_int = false;
    FormatSpec spec;                            // printf_spec(*directive) without '*'
  };

  explicit PrintfPlan(std::string_view text) : parsed(parse_printf_template(text)) {
    steps.reserve(parsed.pieces.size());
    for (const PrintfPiece& piece : parsed.pieces) {
      Step step;
      if (const std::string* literal = std::get_if<std::string>(&piece)) {
        step.literal = *literal;
      } else {
        const PrintfDirective& d = std::get<PrintfDirective>(piece);
        step.directive = &d;
        step.kind = printf_kind(d.conversion);
        step.bare = !d.left && !d.plus && !d.space && !d.alternate && !d.zero && !d.width_star &&
                    !d.precision_star && !d.width && !d.precision;
        step.padded_int = (d.conversion == 'd' || d.conversion == 'i' || d.conversion == 'u') && d.width &&
                          *d.width <= kPaddedIntMaxWidth && !d.plus && !d.space && !d.alternate &&
                          !d.width_star && !d.precision_star && !d.precision;
        step.spec = printf_spec(d);
      }
      steps.push_back(step);
    }
  }
  PrintfPlan(const PrintfPlan&) = delete;
  PrintfPlan& operator=(const PrintfPlan&) = delete;

  PrintfTemplate parsed;
  std::vector<Step> steps;
};

// Appends the conversion of v; the exception to raise when it fails.
std::optional<Value> convert(Vm& vm, const PrintfDirective& d, PrintfKind kind, const FormatSpec& spec,
                             Value v, TextSink& out) {
  auto formatted = [&](std::optional<std::string> error) -> std::optional<Value> {
    if (error) return vm.new_error(ExceptionClass::value_error, *error);
    return std::nullopt;
  };
  switch (kind) {
    case PrintfKind::Int:
      if (auto i = vm.as_i64(v)) return formatted(append_int_spec(out, *i, spec));
      if (v.is_double()) return formatted(append_int_spec(out, printf_truncate(v.as_double()), spec));
      return vm.new_error(ExceptionClass::type_error, printf_int_type_message(d.conversion, vm.type_name(v)));
    case PrintfKind::Char:
      if (auto i = vm.as_i64(v)) return formatted(append_int_spec(out, *i, spec));
      if (auto s = vm.heap.as_str(v)) {
        out.append(*s);
        return std::nullopt;
      }
      return vm.new_error(ExceptionClass::type_error, printf_int_type_message(d.conversion, vm.type_name(v)));
    case PrintfKind::Float:
      if (v.is_double()) return formatted(append_float_spec(out, v.as_double(), spec));
      if (auto i = vm.as_i64(v)) return formatted(append_float_spec(out, double(*i), spec));
      return vm.new_error(ExceptionClass::type_error, printf_float_type_message(vm.type_name(v)));
    case PrintfKind::Str:
    case PrintfKind::Repr:
    case PrintfKind::Ascii: {
      // A plain str is its own str(): its text is read in place.
      if (kind == PrintfKind::Str)
        if (const StrObject* s = vm.heap.str_of(v)) return formatted(append_str_spec(out, s->view(), spec));
      Text t = kind == PrintfKind::Str ? vm.to_str(v) : vm.repr(v);
      if (!t) return t.error();
      if (kind == PrintfKind::Ascii) *t = ascii_escape(*t);
      return formatted(append_str_spec(out, *t, spec));
    }
    case PrintfKind::Unsupported:
      break;
  }
  return vm.new_error(ExceptionClass::value_error, printf_unsupported_message(d.conversion));
}

// Prepared printf templates by their text. Programs format with a few
// constant templates many times over; a parse is pure, so the cache is
// per thread, not per Vm. Entries are shared so that one in use survives
// being replaced by a nested format.
constexpr size_t kPrintfCacheEntries = 32;
constexpr size_t kPrintfCacheMaxText = 512;

struct PrintfCacheEntry {
  std::string text;
  std::shared_ptr<const PrintfPlan> plan;
};

std::shared_ptr<const PrintfPlan> printf_plan_for(std::string_view text) {
  if (text.size() > kPrintfCacheMaxText) return std::make_shared<const PrintfPlan>(text);
  thread_local std::vector<PrintfCacheEntry> cache;
  thread_local size_t next_victim = 0;
  thread_local size_t last_hit = 0;
  // The template of the last hit is the likeliest one again.
  if (last_hit < cache.size() && cache[last_hit].text == text) return cache[last_hit].plan;
  for (size_t i = 0; i < cache.size(); ++i)
    if (cache[i].text == text) {
      last_hit = i;
      return cache[i].plan;
    }
  auto plan = std::make_shared<const PrintfPlan>(text);
  if (cache.size() < kPrintfCacheEntries) {
    last_hit = cache.size();
    cache.push_back({std::string(text), plan});
  } else {
    last_hit = next_victim;
    cache[next_victim] = {std::string(text), plan};
    next_victim = (next_victim + 1) % kPrintfCacheEntries;
  }
  return plan;
}

// Appends the bare conversion of v when it is one of those; false otherwise.
bool append_bare(Vm& vm, char32_t conversion, Value v, TextSink& out) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u': {
      if (!v.is_small_int()) return false;
      fmt::format_int text(v.as_small_int());
      out.append(text.data(), text.size());
      return true;
    }
    case 's':
      if (const StrObject* s = vm.heap.str_of(v)) {
        out.append(s->view());
        return true;
      }
      return false;
    default: return false;
  }
}

// Appends v, a small int, padded to d's width: zeros after the sign with
// '0', spaces after the digits with '-', else spaces before.
void append_padded_int(const PrintfDirective& d, Value v, TextSink& out) {
  const int64_t i = v.as_small_int();
  const uint64_t magnitude = i < 0 ? 0 - uint64_t(i) : uint64_t(i);
  fmt::format_int digits(magnitude);
  const size_t len = digits.size() + (i < 0);
  const size_t pad = *d.width > len ? size_t(*d.width) - len : 0;
  if (d.left) {
    if (i < 0) out.push_back('-');
    out.append(digits.data(), digits.size());
    out.append_fill(pad, ' ');
  } else if (d.zero) {
    if (i < 0) out.push_back('-');
    out.append_fill(pad, '0');
    out.append(digits.data(), digits.size());
  } else {
    out.append_fill(pad, ' ');
    if (i < 0) out.push_back('-');
    out.append(digits.data(), digits.size());
  }
}

// The value directive d converts: operand[key] for a keyed one, else the
// next positional argument. Sets the exception to raise when there is none.
[[gnu::noinline]] std::optional<Value> printf_value(Vm& vm, const PrintfDirective& d, Value operand, std::span<const Value> args,
                                  bool mapping, size_t& pos, Value& v) {
  if (d.key) {
    TempRoots key_roots(vm.temp_roots);
    Value key = vm.new_str(*d.key);
    key_roots.push(key);
    VmResult r = vm.getitem(operand, key);
    if (r.is_err()) return r.value;
    v = r.value;
    return std::nullopt;
  }
  if (mapping && d.conversion != 's' && d.conversion != 'r')
    return vm.new_error(ExceptionClass::type_error, "format requires a mapping");
  if (pos >= args.size())
    return vm.new_error(ExceptionClass::type_error, "not enough arguments for format string");
  v = args[pos++];
  return std::nullopt;
}

// A directive with a '*' width or precision: the stars take the next
// arguments and fill a copy; the cached directive stays as parsed.
[[gnu::noinline]] std::optional<Value> printf_starred(Vm& vm, const PrintfPlan::Step& step, Value operand,
                                                      std::span<const Value> args, bool mapping, size_t& pos,
                                                      TextSink& out) {
  PrintfDirective d = *step.directive;
  if (d.width_star) set_star_width(d, star_argument(vm, args, pos));
  if (d.precision_star) set_star_precision(d, star_argument(vm, args, pos));
  Value v;
  if (std::optional<Value> error = printf_value(vm, d, operand, args, mapping, pos, v)) return error;
  TempRoots value_roots(vm.temp_roots);
  value_roots.push(v);
  return convert(vm, d, step.kind, printf_spec(d), v, out);
}

// Appends the formatted text to out; the exception to raise when it fails.
std::optional<Value> printf_with(Vm& vm, const PrintfPlan& plan, Value operand, TextSink& out) {
  TempRoots roots(vm.temp_roots);
  roots.push(operand);
  // A tuple's items are fixed, so a view of them stays valid while the
  // operand is rooted.
  std::span<const Value> args(&operand, 1);
  if (vm.is_tuple(operand)) args = vm.heap.get(operand).items();
  const bool mapping = vm.heap.is_kind(operand, ObjectKind::Dict);
  size_t pos = 0;

  for (const PrintfPlan::Step& step : plan.steps) {
    if (!step.directive) {
      out.append(step.literal);
      continue;
    }
    const PrintfDirective& d = *step.directive;
    if (d.width_star || d.precision_star) [[unlikely]] {
      if (std::optional<Value> error = printf_starred(vm, step, operand, args, mapping, pos, out)) return error;
      continue;
    }
    Value v;
    if (!d.key && !mapping && pos < args.size()) [[likely]] {
      v = args[pos++];
    } else if (std::optional<Value> error = printf_value(vm, d, operand, args, mapping, pos, v)) {
      return error;
    }
    if (step.bare && append_bare(vm, d.conversion, v, out)) continue;
    if (step.padded_int && v.is_small_int()) {
      append_padded_int(d, v, out);
      continue;
    }
    TempRoots value_roots(vm.temp_roots);
    value_roots.push(v);
    if (std::optional<Value> error = convert(vm, d, step.kind, step.spec, v, out)) return error;
  }
  if (plan.parsed.error) return vm.new_error(ExceptionClass::value_error, *plan.parsed.error);
  if (!mapping && pos < args.size())
    return vm.new_error(ExceptionClass::type_error, "not all arguments converted during string formatting");
  return std::nullopt;
}

}  // namespace

Text string_format(Vm& vm, std::string_view tmpl, std::span<const Value> args,
                   std::span<const KwArg> kwargs) {
  return format_template(vm, tmpl, args, kwargs, 0);
}

Text printf_format(Vm& vm, std::string_view tmpl, Value operand) {
  TextSink out;
  if (std::optional<Value> error = printf_with(vm, *printf_plan_for(tmpl), operand, out))
    return std::unexpected(*error);
  return out.str();
}

Value concat_strs(Vm& vm, std::span<const Value> parts) {
  size_t total = 0;
  uint64_t chars = 0;
  bool ascii = true;
  for (Value p : parts)
    if (const StrObject* s = vm.heap.str_of(p)) {
      total += s->byte_len();
      chars += s->chars;
      ascii &= s->ascii != 0;
    }
  // The result is written in its slot, with no text in between; texts of
  // 0 or 1 bytes are the interned ones, as new_str gives them.
  if (total <= 1) {
    for (Value p : parts)
      if (const StrObject* s = vm.heap.str_of(p); s && s->byte_len()) return vm.new_str(s->view());
    return vm.new_str({});
  }
  vm.heap.charge_bytes(total);
  auto fill = [&](char* dst) {
    for (Value p : parts)
      if (const StrObject* s = vm.heap.str_of(p)) dst = copy_piece(dst, s->data(), s->byte_len());
  };
  return vm.heap.alloc_str([&](StrObject& s) { s.assign_pieces(total, fill, ascii, chars); });
}

VmResult format_as_str(Vm& vm, Value v, std::string_view spec) {
  if (!vm.heap.is_kind(v, ObjectKind::Instance)) {
    TextSink out;
    if (std::optional<Value> error = append_builtin_format(vm, out, v, spec)) return VmResult::err(*error);
    return VmResult::ok(vm.new_str(out.view()));
  }
  // __format__ may run script code that moves the spec's text: it goes
  // by copy.
  auto text = vm.format(v, std::string(spec));
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult string_mod(Vm& vm, Value tmpl, Value args) {
  // The parsed template owns its texts, so the str's bytes are not needed
  // once it is found.
  std::shared_ptr<const PrintfPlan> plan =
      printf_plan_for(vm.heap.as_str(tmpl).value_or(std::string_view()));
  TextSink out;
  if (std::optional<Value> error = printf_with(vm, *plan, args, out)) return VmResult::err(*error);
  return VmResult::ok(vm.new_str(out.view()));
}

}  // namespace tessaran
