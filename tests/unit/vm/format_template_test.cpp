// str.format templates parsed into literal texts and fields.
#include <gtest/gtest.h>

#include <string>

#include "vm/format_template.h"

namespace tessaran {
namespace {

// A compact picture of a parsed template: literals as 'text', fields as
// {#index or name, accessors .attr [int] ['str'], !conv, :spec, + when the
// spec has nested fields}, and a trailing error as "error: message".
std::string picture(const FormatTemplate& t) {
  std::string out;
  for (const auto& piece : t.pieces) {
    if (const auto* lit = std::get_if<std::string>(&piece)) {
      out += "'" + *lit + "'";
      continue;
    }
    const auto& f = std::get<FormatField>(piece);
    out += "{";
    out += f.is_keyword ? "$" + f.keyword : "#" + std::to_string(f.index);
    for (const auto& a : f.accessors) {
      switch (a.kind) {
        case FieldAccessor::Kind::Attribute: out += "." + a.name; break;
        case FieldAccessor::Kind::IntKey: out += "[" + std::to_string(a.index) + "]"; break;
        case FieldAccessor::Kind::StrKey: out += "['" + a.name + "']"; break;
      }
    }
    if (f.conversion) out += std::string("!") + *f.conversion;
    if (!f.spec.empty()) out += ":" + f.spec;
    if (f.spec_has_fields) out += "+";
    out += "}";
  }
  if (t.error) out += " error: " + *t.error;
  return out;
}

TEST(FormatTemplate, Pieces) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "'plain'"},
      {"{}-{}", "{#0}'-'{#1}"},
      {"{1}{0}", "{#1}{#0}"},
      // Automatic and explicit numbering mix freely.
      {"{}{0}{}", "{#0}{#0}{#1}"},
      {"{{}}", "'{}'"},
      {"a{{b}}c", "'a{b}c'"},
      {"\303\251{0}\303\274", "'\303\251'{#0}'\303\274'"},
      {"{x}", "{$x}"},
      {"{+5}", "{#5}"},
      {"{+}", "{$+}"},
      {"{-1}", "{$-1}"},
      {"{18446744073709551615}", "{#18446744073709551615}"},
      {"{18446744073709551616}", "{$18446744073709551616}"},
      {"{0.real}", "{#0.real}"},
      {"{.real}{}", "{#0.real}{#1}"},
      {"{0.a.b[c].d}", "{#0.a.b['c'].d}"},
      {"{0[1]}", "{#0[1]}"},
      {"{0[-1]}", "{#0[-1]}"},
      {"{0[+5]}", "{#0[5]}"},
      {"{0[a]}", "{#0['a']}"},
      {"{0[]}", "{#0['']}"},
      {"{0[2147483647]}", "{#0[2147483647]}"},
      {"{0[-2147483648]}", "{#0[-2147483648]}"},
      {"{0[2147483648]}", "{#0['2147483648']}"},
      {"{0[1x]}", "{#0['1x']}"},
      // Anything after a "]" other than "." or "[" is dropped.
      {"{0[a]x}", "{#0['a']}"},
      {"{0[a]x.y}", "{#0['a']}"},
      // A key without "]" runs to the end of the name.
      {"{0[a}", "{#0['a']}"},
      {"{0[a][b]}", "{#0['a']['b']}"},
      {"{0!r}", "{#0!r}"},
      {"{0!a}", "{#0!a}"},
      {"{!s:>5}", "{#0!s:>5}"},
      // Unknown or longer conversions are ignored.
      {"{0!x}", "{#0}"},
      {"{0!rr}", "{#0}"},
      {"{0!}", "{#0}"},
      {"{0:}", "{#0}"},
      {"{0:x!r}", "{#0:x!r}"},
      // The first ':' splits the field, even inside brackets.
      {"{0[a:b]}", "{#0['a']:b]}"},
      // Nested fields stay in the spec; they do not use this counter.
      {"{:>{}}{}", "{#0:>{}+}{#1}"},
      {"{:>{w}}", "{#0:>{w}+}"},
      {"{0:{{}}}", "{#0:{{}}+}"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(picture(parse_format_template(text)), want) << text;
}

TEST(FormatTemplate, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"{", " error: Single '{' encountered in format string"},
      {"{0", " error: Single '{' encountered in format string"},
      {"ab{", "'ab' error: Single '{' encountered in format string"},
      {"{0:{}", " error: Single '{' encountered in format string"},
      {"x}", "'x' error: Single '}' encountered in format string"},
      {"}}}", "'}' error: Single '}' encountered in format string"},
      // Fields before the fault stay, so their own errors are raised first.
      {"{0}{1}}", "{#0}{#1} error: Single '}' encountered in format string"},
      {"{0}}{", "{#0} error: Single '}' encountered in format string"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(picture(parse_format_template(text)), want) << text;
}

}  // namespace
}  // namespace tessaran
