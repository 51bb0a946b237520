// Bad inputs: each gives one error with CPython's message (3.12+ wording
// where it changed) and the line of the start of its range. Also the crash
// and hang cases: deep nesting, invalid UTF-8, NUL bytes.
#include <gtest/gtest.h>

#include <string>

#include "compile/parser.h"

using namespace tessaran::compile;

namespace {

// Feeds malformed sources to parse_module and checks the one error that comes back. MessageAndLine
// runs once per kCases entry: the parse must fail, the message must match exactly, and
// line_of_error turns the byte offset in error.start into the line to compare. A separate test
// parses deep but legal inputs, so the nesting limits are tested from both sides.
struct BadCase {
  std::string source;
  std::string message;
  int line;
};

int line_of_error(const std::string& src, uint32_t start) {
  // The clamp keeps the loop inside src when start is at or beyond its end.
  size_t end = std::min<size_t>(start, src.size());
  int line = 1;
  // The comparison yields 0 or 1, so each newline adds one line.
  for (size_t i = 0; i < end; i++) line += src[i] == '\n';
  return line;
}

// Joins n copies of s, and gives an empty string when n is zero or negative. The table uses it for
// sources of up to 400,000 bytes.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

const BadCase kCases[] = {
    {"x = (1, 2\n", "'(' was never closed", 1},
    {"x = 1)\n", "unmatched ')'", 1},
    {"x = [1, 2)\n", "closing parenthesis ')' does not match opening parenthesis '['", 1},
    {"x = [1,\n 2)\n", "closing parenthesis ')' does not match opening parenthesis '[' on line 1", 2},
    {"if x\n    pass\n", "expected ':'", 1},
    {"class C\n    pass\n", "expected ':'", 1},
    {"if x:\npass\n", "expected an indented block after 'if' statement on line 1", 2},
    {"def f():\nreturn 1\n", "expected an indented block after function definition on line 1", 2},
    {"while x:\n", "expected an indented block after 'while' statement on line 1", 1},
    {"  x = 1\n", "unexpected indent", 1},
    {"if x:\n    a = 1\n  b = 2\n", "unindent does not match any outer indentation level", 3},
    {"if True:\n\tx = 1\n        y = 2\n", "inconsistent use of tabs and spaces in indentation", 3},
    {"s = 'abc\n", "unterminated string literal (detected at line 1)", 1},
    {"x = 1\ns = 'abc", "unterminated string literal (detected at line 2)", 2},
    {"s = \"\"\"abc\n\n", "unterminated triple-quoted string literal (detected at line 2)", 1},
    {"x = f'{a\n", "unterminated f-string literal (detected at line 1)", 1},
    {"f'{x'\n", "f-string: expecting '}'", 1},
    {"f'}'\n", "f-string: single '}' is not allowed", 1},
    {"f'{}'\n", "f-string: valid expression required before '}'", 1},
    {"f'{x!z}'\n", "f-string: invalid conversion character 'z': expected 's', 'r', or 'a'", 1},
    {"f() = 1\n", "cannot assign to function call here. Maybe you meant '==' instead of '='?", 1},
    {"1 = x\n", "cannot assign to literal here. Maybe you meant '==' instead of '='?", 1},
    {"None = 1\n", "cannot assign to None", 1},
    {"for f() in x: pass\n", "cannot assign to function call", 1},
    {"del f()\n", "cannot delete function call", 1},
    {"f() += 1\n", "'function call' is an illegal expression for augmented assignment", 1},
    {"(a, b): int\n", "only single target (not tuple) can be annotated", 1},
    {"x.y := 1\n", "cannot use assignment expressions with attribute", 1},
    {"x = 1\n*a\n", "can't use starred expression here", 2},
    {"*a = 1\n", "starred assignment target must be in a list or tuple", 1},
    {"x = 1 +\n", "invalid syntax", 1},
    {"x = $\n", "invalid syntax", 1},
    {"import\n", "invalid syntax", 1},
    {"x = 0777\n", "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers", 1},
    {"x = 0x\n", "invalid hexadecimal literal", 1},
    {"x = 0o8\n", "invalid digit '8' in octal literal", 1},
    {"x = 0b2\n", "invalid digit '2' in binary literal", 1},
    {"x = 1__0\n", "invalid decimal literal", 1},
    {"x = 1abc\n", "invalid decimal literal", 1},
    {"f(x=1, y)\n", "positional argument follows keyword argument", 1},
    {"f(**k, *a)\n", "iterable argument unpacking follows keyword argument unpacking", 1},
    {"f(a.b=1)\n", "expression cannot contain assignment, perhaps you meant \"==\"?", 1},
    {"f(x for x in y, 1)\n", "Generator expression must be parenthesized", 1},
    {"def f(a=1, b): pass\n", "parameter without a default follows parameter with a default", 1},
    {"lambda x=1, y: 0\n", "parameter without a default follows parameter with a default", 1},
    {"def f(*): pass\n", "named arguments must follow bare *", 1},
    {"x = '\\N{NO SUCH NAME}'\n",
     "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-15: unknown Unicode character name", 1},
    {"x = '\\x4'\n", "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-2: truncated \\xXX escape", 1},
    {"x = b'\xc3\xa9'\n", "bytes can only contain ASCII literal characters", 1},
    {"x = 'a' b'b'\n", "cannot mix bytes and nonbytes literals", 1},
    {"x = \xe2\x82\xac\n", "invalid character '\xe2\x82\xac' (U+20AC)", 1},
    {"a if b\n", "expected 'else' after 'if' expression", 1},
    {"try:\n    pass\n", "expected 'except' or 'finally' block", 2},
    {"try:\n    pass\nexcept* :\n    pass\n", "expected one or more exception types", 3},
    {"try:\n    pass\nexcept A:\n    pass\nexcept* B:\n    pass\n",
     "cannot have both 'except' and 'except*' on the same 'try'", 5},
    {"from x import a,\n", "trailing comma not allowed without surrounding parentheses", 1},
    {"x = 1 \\ 2\n", "unexpected character after line continuation character", 1},
    {"x = \\", "unexpected EOF while parsing", 1},
    {"x = {1: 2, 3}\n", "':' expected after dictionary key", 1},
    {"print 'x'\n", "Missing parentheses in call to 'print'. Did you mean print(...)?", 1},
    {"x = 1\ny = 2 +\n", "invalid syntax", 2},
    // bad encodings and bytes
    {"x = 1\n# \xff\n", "(unicode error) 'utf-8' codec can't decode byte 0xff in position 8: invalid start byte", 2},
    {"x = '\xc3'\n", "(unicode error) 'utf-8' codec can't decode byte 0xc3 in position 5: invalid continuation byte", 1},
    {std::string("x = 1\0\n", 7), "source code cannot contain null bytes", 1},
    {"# -*- coding: latin-1 -*-\nx = '\xc3\xa9'\n", "encoding problem: latin-1", 1},
    // nesting limits: errors, not stack overflows
    {"x = " + rep("(", 250) + "\n", "too many nested parentheses", 1},
    {rep("-", 100000) + "1\n", "too many nested parentheses", 1},
    {rep("not ", 100000) + "x\n", "too many nested parentheses", 1},
    {rep("lambda: ", 10000) + "0\n", "too many nested parentheses", 1},
    {rep("f\"{", 2000), "too many nested parentheses", 1},
    {"a" + rep(".b", 100000) + "\n", "expression too deeply nested", 1},
    {"1" + rep("+1", 100000) + "\n", "expression too deeply nested", 1},
    {"match x:\n case " + rep("[", 10000) + "\n", "too many nested parentheses", 2},
};

// Needs no state of its own; it only ties the BadCase parameter type to the test below.
class ParseErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseErrors, MessageAndLine) {
  const BadCase& c = GetParam();
  auto r = parse_module(c.source);
  // Fatal, since the checks below read r.error, which describes a failed parse. The source is cut
  // to 60 bytes in the failure text because some cases are hundreds of kilobytes long.
  ASSERT_FALSE(r.ok()) << c.source.substr(0, 60);
  EXPECT_EQ(r.error.message, c.message) << c.source.substr(0, 60);
  EXPECT_EQ(line_of_error(c.source, r.error.start), c.line) << c.source.substr(0, 60);
  // The range must be ordered and lie within the source. Its end may equal the source size, which
  // leaves room for errors found at the end of input.
  EXPECT_LE(r.error.start, r.error.end);
  EXPECT_LE(r.error.end, c.source.size());
}

// googletest numbers the instances by table position, so a case inserted in the middle changes the
// test names of the cases after it.
INSTANTIATE_TEST_SUITE_P(Table, ParseErrors, ::testing::ValuesIn(kCases));

TEST(ParseLimits, DeepButAllowedNestingParses) {
  // 199 levels must parse while the table's 250 must fail, so the parenthesis limit has to stay
  // between the two.
  EXPECT_TRUE(parse_module(rep("(", 199) + "x" + rep(")", 199) + "\n").ok());
  // 3,000 elif clauses pass although 250 open parentheses fail, so a long chain must not be
  // charged against that limit.
  EXPECT_TRUE(parse_module("if a: pass\n" + rep("elif a: pass\n", 3000)).ok());
  // Each inner f-string opens inside its parent's braces and reuses the same quote character.
  // Sixty levels parse; the table's 2,000 unclosed ones do not.
  EXPECT_TRUE(parse_module(rep("f\"{", 60) + "1" + rep("}\"", 60) + "\n").ok());
}

}  // namespace
