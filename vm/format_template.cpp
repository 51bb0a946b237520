// str.format templates. Braces are ASCII, so scanning bytes is safe in
// UTF-8: no byte of a multi-byte character equals '{', '}', ':' or '!'.
#include "vm/format_template.h"

#include <charconv>
#include <limits>

namespace tessaran {

namespace {

// Splits a str.format string into literal texts and parsed fields in one left-to-right scan. The
// scan finds the brace that closes each field and hands the text between to the field parser,
// which cuts off the spec, then the conversion, then reads the argument and walks its accessors.
// All fields of a template share one automatic counter, so they are parsed in order. A stray brace
// ends the scan but keeps the pieces before it.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // from_chars takes no leading '+', so it is dropped here; the digit test then rejects a second
  // sign, as in "+-1".
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t n = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), n);
  // A number past 64 bits gives nullopt, so the field parser treats its digits as a keyword.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    n = n * 10 + (c - '0');
    // The bound is one past the maximum so that "-2147483648" gets through; the later test rejects
    // 2147483648 without a sign. Testing at each digit keeps n from overflowing on long input.
    if (n > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) n = -n;
  if (n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

}  // namespace

FormatField parse_format_field(std::string_view field, std::uint64_t& next_auto) {
  FormatField out;
  std::string_view name = field;
  // The spec goes first, so a '!' inside it is not taken for a conversion: ":!>5" has the spec
  // "!>5".
  if (auto colon = field.find(':'); colon != std::string_view::npos) {
    out.spec = std::string(field.substr(colon + 1));
    out.spec_has_fields = out.spec.find('{') != std::string::npos;
    name = field.substr(0, colon);
  }
  if (auto bang = name.find('!'); bang != std::string_view::npos) {
    std::string_view conv = name.substr(bang + 1);
    if (conv == "r" || conv == "s" || conv == "a") out.conversion = conv[0];
    name = name.substr(0, bang);
  }

  std::size_t pos = name.find_first_of(".[");
  std::string_view first = name.substr(0, pos);
  if (first.empty()) {
    out.index = next_auto++;
  } else if (auto index = parse_u64(first)) {
    out.index = *index;
  } else {
    out.is_keyword = true;
    out.keyword = std::string(first);
  }

  // Without accessors pos is npos, which fails the size test, so the loop is skipped.
  while (pos < name.size() && (name[pos] == '[' || name[pos] == '.')) {
    FieldAccessor acc;
    if (name[pos] == '[') {
      const std::size_t close = name.find(']', pos + 1);
      std::string_view key = name.substr(pos + 1, close == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : close - pos - 1);
      if (auto n = parse_i32(key)) {
        acc.kind = FieldAccessor::Kind::IntKey;
        acc.index = *n;
      } else {
        acc.kind = FieldAccessor::Kind::StrKey;
        acc.name = std::string(key);
      }
      out.accessors.push_back(std::move(acc));
      // Whatever follows a "]" other than "." or "[" is ignored.
      pos = close == std::string_view::npos ? name.size() : close + 1;
    } else {
      const std::size_t end = name.find_first_of(".[", pos + 1);
      acc.kind = FieldAccessor::Kind::Attribute;
      acc.name = std::string(name.substr(pos + 1, end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : end - pos - 1));
      out.accessors.push_back(std::move(acc));
      pos = end == std::string_view::npos ? name.size() : end;
    }
  }
  return out;
}

FormatTemplate parse_format_template(std::string_view text) {
  FormatTemplate out;
  std::string literal;
  std::uint64_t next_auto = 0;
  auto flush = [&] {
    if (!literal.empty()) out.pieces.emplace_back(std::move(literal));
    // A moved-from string has unspecified contents, so it is cleared before reuse.
    literal.clear();
  };
  const char* kSingleOpen = "Single '{' encountered in format string";

  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal += '}';
        i += 2;
        continue;
      }
      out.error = "Single '}' encountered in format string";
      break;
    }
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {
      out.error = kSingleOpen;
      break;
    }
    // Doubled braces are taken before any field: "{{{}}}" yields '{', an empty field, then '}'.
    if (text[i + 1] == '{') {
      literal += '{';
      i += 2;
      continue;
    }
    // Depth counting keeps nested spec fields whole: "{:{}}" gives the field text ":{}".
    std::size_t depth = 1, j = i + 1;
    for (; j < text.size(); ++j) {
      if (text[j] == '{') ++depth;
      else if (text[j] == '}' && --depth == 0) break;
    }
    if (j >= text.size()) {
      out.error = kSingleOpen;
      break;
    }
    flush();
    out.pieces.emplace_back(parse_format_field(text.substr(i + 1, j - i - 1), next_auto));
    i = j + 1;
  }
  // Errors break to here too, so literal text before the bad brace is kept.
  flush();
  return out;
}

}  // namespace tessaran
