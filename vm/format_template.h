// The template language of str.format, parsed into literal texts and
// replacement fields the Vm walks in order. Parsing needs no values: the
// field's argument, accessors, conversion and spec are all plain text or
// numbers here; looking them up, converting and formatting is the Vm's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaran {

// One ".name" or "[key]" step applied to the field's value.
struct FieldAccessor {
  enum class Kind : std::uint8_t { Attribute, IntKey, StrKey };
  Kind kind = Kind::Attribute;
  std::string name;        // Attribute: the attribute; StrKey: the key text
  std::int32_t index = 0;  // IntKey: the integer key

  bool operator==(const FieldAccessor&) const = default;
};

struct FormatField {
  // The argument: positional (automatic numbering already resolved to an
  // index) or a keyword name.
  bool is_keyword = false;
  std::uint64_t index = 0;
  std::string keyword;
  std::vector<FieldAccessor> accessors;
  // 'r', 's' or 'a'; any other conversion text is ignored.
  std::optional<char> conversion;
  // The text after the first ':' (empty without one).
  std::string spec;
  // The spec holds a '{': the Vm formats it as a template first, with the
  // same arguments and a fresh automatic counter.
  bool spec_has_fields = false;

  bool operator==(const FormatField&) const = default;
};

using TemplatePiece = std::variant<std::string, FormatField>;

struct FormatTemplate {
  // Literal texts (with "{{" and "}}" already halved) and fields, in order.
  std::vector<TemplatePiece> pieces;
  // Set when the template is malformed: the Vm raises it as a ValueError
  // after evaluating every piece before it, so an earlier field's error
  // still wins. "Single '}' encountered in format string" or
  // "Single '{' encountered in format string".
  std::optional<std::string> error;
};

FormatTemplate parse_format_template(std::string_view text);

// The argument, accessors and conversion of one field text (what lies
// between its braces). `next_auto` is the automatic-numbering counter,
// advanced when the name is empty.
FormatField parse_format_field(std::string_view field, std::uint64_t& next_auto);

}  // namespace tessaran
