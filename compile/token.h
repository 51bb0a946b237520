// Tokens of Python source. The tokenizer turns a whole source into one token
// vector up front; the parser indexes into it. Keywords are their own token
// kinds; the soft keywords (match, case, type, _) stay Name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::compile {

#define TESSARAN_OPERATORS(X)                                               \
  X(LPar, "(") X(RPar, ")") X(LSqb, "[") X(RSqb, "]") X(LBrace, "{")        \
  X(RBrace, "}") X(Colon, ":") X(Comma, ",") X(Semi, ";") X(Plus, "+")      \
  X(Minus, "-") X(Star, "*") X(Slash, "/") X(VBar, "|") X(Amper, "&")       \
  X(Less, "<") X(Greater, ">") X(Equal, "=") X(Dot, ".") X(Percent, "%")    \
  X(Tilde, "~") X(Circumflex, "^") X(At, "@") X(Exclamation, "!")           \
  X(EqEqual, "==") X(NotEqual, "!=") X(LessEqual, "<=")                     \
  X(GreaterEqual, ">=") X(LeftShift, "<<") X(RightShift, ">>")              \
  X(DoubleStar, "**") X(DoubleSlash, "//") X(PlusEqual, "+=")               \
  X(MinEqual, "-=") X(StarEqual, "*=") X(SlashEqual, "/=")                  \
  X(PercentEqual, "%=") X(AmperEqual, "&=") X(VBarEqual, "|=")              \
  X(CircumflexEqual, "^=") X(LeftShiftEqual, "<<=")                         \
  X(RightShiftEqual, ">>=") X(DoubleStarEqual, "**=")                       \
  X(DoubleSlashEqual, "//=") X(AtEqual, "@=") X(RArrow, "->")               \
  X(Ellipsis, "...") X(ColonEqual, ":=")

#define TESSARAN_KEYWORDS(X)                                                \
  X(KwFalse, "False") X(KwNone, "None") X(KwTrue, "True") X(KwAnd, "and")   \
  X(KwAs, "as") X(KwAssert, "assert") X(KwAsync, "async")                   \
  X(KwAwait, "await") X(KwBreak, "break") X(KwClass, "class")               \
  X(KwContinue, "continue") X(KwDef, "def") X(KwDel, "del")                 \
  X(KwElif, "elif") X(KwElse, "else") X(KwExcept, "except")                 \
  X(KwFinally, "finally") X(KwFor, "for") X(KwFrom, "from")                 \
  X(KwGlobal, "global") X(KwIf, "if") X(KwImport, "import") X(KwIn, "in")   \
  X(KwIs, "is") X(KwLambda, "lambda") X(KwNonlocal, "nonlocal")             \
  X(KwNot, "not") X(KwOr, "or") X(KwPass, "pass") X(KwRaise, "raise")       \
  X(KwReturn, "return") X(KwTry, "try") X(KwWhile, "while")                 \
  X(KwWith, "with") X(KwYield, "yield")

enum class Tok : uint8_t {
  EndMarker, Name, Number, String, FStringStart, FStringMiddle, FStringEnd,
  Newline, Indent, Dedent, Error,
#define X(k, s) k,
  TESSARAN_OPERATORS(X) TESSARAN_KEYWORDS(X)
#undef X
};

// String token flags (String and FStringStart).
enum : uint8_t {
  kStrRaw = 1, kStrBytes = 2, kStrF = 4, kStrT = 8, kStrTriple = 16, kStrUnicodeU = 32
};

struct Token {
  Tok type;
  uint8_t flags;   // kStr* for strings; for String, prefix length is in `aux`
  uint8_t aux;     // String/FStringStart: prefix length + quote length
  uint8_t pad = 0;
  uint32_t start;
  uint32_t end;
};

[[nodiscard]] const char* token_text(Tok t);  // "(" for LPar, "if" for KwIf, ...

struct TokenizeError {
  std::string message;
  uint32_t start = 0;
  uint32_t end = 0;
};

// Tokenizes the whole source. On a tokenizer error the vector ends with an
// Error token and `error` is filled; the tokens before it are valid.
struct TokenStream {
  std::vector<Token> tokens;
  std::vector<uint32_t> line_starts;  // offset of each line's first byte
  bool has_error = false;
  TokenizeError error;
};

[[nodiscard]] TokenStream tokenize(std::string_view source);

// 1-based line of a byte offset, from the line starts.
[[nodiscard]] uint32_t line_of(const std::vector<uint32_t>& line_starts, uint32_t offset);

}  // namespace tessaran::compile
