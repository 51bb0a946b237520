// The tokenizer: source bytes to tokens, with Python's indentation rules
// (INDENT/DEDENT from a stack of columns, tabs to multiples of 8 and checked
// against a tab-size-1 column for consistency), implicit joining inside
// brackets, and f-/t-strings split into start, literal and end tokens with the
// replacement fields tokenized as ordinary code (a mode stack, so quotes and
// f-strings nest freely). The first error stops tokenizing.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "compile/token.h"
#include "compile/unicode.h"

namespace tessaran::compile {

namespace {

// The check runs before a bracket is pushed, so 200 may be open at once and the 201st fails. The
// mode stack of f-strings has its own limit, derived from this one.
constexpr size_t kMaxBrackets = 200;
// Counts entries of indents_, which include the base column 0, so 99 nested blocks fit and the
// next Indent fails.
constexpr size_t kMaxIndent = 100;

// Carries nothing: fail() writes the message and range into the stream before throwing, and run()
// catches it there.
struct TokError {};

// Digits count as identifier bytes here, so a caller that tests for the start of a name must rule
// them out itself.
bool is_ident_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Switching on the length first leaves at most eight comparisons for any word. A word that matches
// nothing, soft keywords included, comes back as Name.
Tok keyword_of(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "as") return Tok::KwAs;
      if (s == "if") return Tok::KwIf;
      if (s == "in") return Tok::KwIn;
      if (s == "is") return Tok::KwIs;
      if (s == "or") return Tok::KwOr;
      break;
    case 3:
      if (s == "and") return Tok::KwAnd;
      if (s == "def") return Tok::KwDef;
      if (s == "del") return Tok::KwDel;
      if (s == "for") return Tok::KwFor;
      if (s == "not") return Tok::KwNot;
      if (s == "try") return Tok::KwTry;
      break;
    case 4:
      if (s == "None") return Tok::KwNone;
      if (s == "True") return Tok::KwTrue;
      if (s == "elif") return Tok::KwElif;
      if (s == "else") return Tok::KwElse;
      if (s == "from") return Tok::KwFrom;
      if (s == "pass") return Tok::KwPass;
      if (s == "with") return Tok::KwWith;
      break;
    case 5:
      if (s == "False") return Tok::KwFalse;
      if (s == "async") return Tok::KwAsync;
      if (s == "await") return Tok::KwAwait;
      if (s == "break") return Tok::KwBreak;
      if (s == "class") return Tok::KwClass;
      if (s == "raise") return Tok::KwRaise;
      if (s == "while") return Tok::KwWhile;
      if (s == "yield") return Tok::KwYield;
      break;
    case 6:
      if (s == "assert") return Tok::KwAssert;
      if (s == "except") return Tok::KwExcept;
      if (s == "global") return Tok::KwGlobal;
      if (s == "import") return Tok::KwImport;
      if (s == "lambda") return Tok::KwLambda;
      if (s == "return") return Tok::KwReturn;
      break;
    case 7:
      if (s == "finally") return Tok::KwFinally;
      break;
    case 8:
      if (s == "continue") return Tok::KwContinue;
      if (s == "nonlocal") return Tok::KwNonlocal;
      break;
  }
  return Tok::Name;
}

// Walks the source once with pos_ and appends to the caller's stream. The top of modes_ decides
// whether the next bytes are string text or code, and brackets_ decides whether a line break
// counts. Nothing is reset between runs, so an object is good for one run(), and both the source
// bytes and the stream must outlive it.
class Tokenizer {
 public:
  Tokenizer(std::string_view src, TokenStream& out) : s_(src), n_(src.size()), out_(out) {}

  // The order matters: prepass() fills line_starts, which later error messages look up, and proves
  // the UTF-8 valid, which name_rest() relies on when it decodes. Only TokError is caught, so
  // something like a failed allocation still reaches the caller.
  void run() {
    try {
      prepass();
      // Only pos_ moves past the byte order mark. Offsets in tokens and line starts still count
      // from the first byte of the source, and column 0 is the byte after the mark.
      if (n_ >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
      check_cookie();
      out_.tokens.reserve(n_ / 4 + 16);
      loop();
    } catch (TokError&) {
      out_.has_error = true;
      // The Error token repeats the range stored in the error, so a parser that reaches it can
      // point at the same place.
      out_.tokens.push_back({Tok::Error, 0, 0, 0, out_.error.start, out_.error.end});
    }
  }

 private:
  // One level of f-string nesting. Inside the inner field of f"{x:{y}}" the stack reads Body,
  // Expr, Spec, Expr from the bottom up. Body and Spec are literal text, Expr is ordinary code.
  struct Mode {
    enum Kind : uint8_t { Body, Spec, Expr } kind;
    uint8_t flags;
    char quote;
    uint32_t depth;  // bracket depth when the field opened (Expr)
    uint32_t start;  // start of the f-string
  };
  // The opening character picks the closer that must match, and the position lets errors point
  // back at the opener.
  struct Bracket {
    char c;
    uint32_t pos;
  };

  // Clamps both ends to the source and keeps end at or after start. A range of n_ to n_ + 1 at end
  // of input becomes the empty range n_ to n_.
  [[noreturn]] void fail(std::string msg, size_t start, size_t end) {
    out_.error.message = std::move(msg);
    out_.error.start = static_cast<uint32_t>(std::min(start, n_));
    out_.error.end = static_cast<uint32_t>(std::max(std::min(end, n_), std::min(start, n_)));
    throw TokError{};
  }
  uint32_t line(size_t off) { return line_of(out_.line_starts, static_cast<uint32_t>(off)); }
  // Returns -1 past the end. The cast to unsigned keeps bytes from 0x80 up positive, so they can't
  // be mistaken for that end mark.
  int peek(size_t k = 0) const { return pos_ + k < n_ ? static_cast<unsigned char>(s_[pos_ + k]) : -1; }
  void emit(Tok t, size_t a, size_t b, uint8_t flags = 0, uint8_t aux = 0) {
    out_.tokens.push_back({t, flags, aux, 0, static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
  }
  bool newline_at(size_t p) const { return p < n_ && (s_[p] == '\n' || s_[p] == '\r'); }
  // The caller must already know that p is at a line break: any byte other than a CR LF pair
  // counts as length 1.
  size_t newline_len(size_t p) const {
    if (s_[p] == '\r' && p + 1 < n_ && s_[p + 1] == '\n') return 2;
    return 1;
  }

  // Line starts, UTF-8 validity and NUL bytes, in one pass.
  void prepass() {
    auto& ls = out_.line_starts;
    ls.reserve(n_ / 32 + 2);
    ls.push_back(0);
    for (size_t i = 0; i < n_;) {
      unsigned char c = static_cast<unsigned char>(s_[i]);
      if (c < 0x80) {
        if (c == '\n') {
          ls.push_back(static_cast<uint32_t>(i + 1));
        } else if (c == '\r') {
          // In a CR LF pair the LF records the line start. Recording it here as well would count
          // the line twice.
          if (i + 1 >= n_ || s_[i + 1] != '\n') ls.push_back(static_cast<uint32_t>(i + 1));
        } else if (c == 0) {
          fail("source code cannot contain null bytes", i, i + 1);
        }
        i++;
        continue;
      }
      int len;
      if (utf8_decode(s_, i, len) < 0) {
        // Only 0xC2 to 0xF4 can begin a multi-byte UTF-8 sequence, so 0x80 or 0xFF is reported as
        // a bad start byte, while 0xC3 followed by a plain letter is a bad continuation.
        bool lead = c >= 0xC2 && c <= 0xF4;
        const char* why = !lead ? "invalid start byte"
                          : (i + 1 >= n_) ? "unexpected end of data" : "invalid continuation byte";
        fail(fmt::format("(unicode error) 'utf-8' codec can't decode byte 0x{:02x} in position {}: {}", c, i, why),
             i, i + 1);
      }
      i += static_cast<size_t>(len);
    }
  }

  // A coding declaration on line 1 or 2 must name UTF-8: other encodings
  // would change what the bytes mean.
  void check_cookie() {
    // Starts after a byte order mark if there was one, and works on a local position so that
    // loop() still sees these lines.
    size_t p = pos_;
    for (int ln = 0; ln < 2 && p < n_; ln++) {
      size_t e = p;
      while (e < n_ && s_[e] != '\n' && s_[e] != '\r') e++;
      std::string_view l = s_.substr(p, e - p);
      size_t k = l.find_first_not_of(" \t\f");
      if (k == std::string_view::npos || l[k] != '#') {
        if (k != std::string_view::npos) return;  // code line: no cookie after it
      } else {
        size_t c = l.find("coding");
        if (c != std::string_view::npos && c + 6 < l.size() && (l[c + 6] == ':' || l[c + 6] == '=')) {
          size_t a = c + 7;
          while (a < l.size() && (l[a] == ' ' || l[a] == '\t')) a++;
          size_t b = a;
          while (b < l.size() && (is_ident_ascii(static_cast<unsigned char>(l[b])) || l[b] == '-' || l[b] == '.')) b++;
          std::string name(l.substr(a, b - a));
          std::string norm;
          // Lower case and hyphens make spellings such as UTF_8 and utf-8 compare equal.
          for (char ch : name) norm += (ch == '_') ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          bool utf8 = norm == "utf-8" || norm == "utf8" || norm.starts_with("utf-8-");
          bool ascii_ok = norm == "latin-1" || norm == "iso-8859-1" || norm == "iso-latin-1" || norm == "ascii" ||
                          norm == "us-ascii" || norm.starts_with("iso-8859") || norm == "cp1252";
          // The listed single-byte encodings agree with UTF-8 on ASCII, so they are accepted when
          // the whole source is ASCII. The test includes a byte order mark, so a source that has
          // one and names latin-1 fails.
          if (!utf8) {
            bool all_ascii = std::all_of(s_.begin(), s_.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
            if (!(ascii_ok && all_ascii))
              fail(fmt::format("encoding problem: {}", name), p + a, p + b);
          }
          return;
        }
      }
      p = e < n_ ? e + newline_len(e) : e;
    }
  }

  // Spec counts as literal text just like Body. Only inside Expr does the normal token code run.
  bool in_fstring_literal() const {
    return !modes_.empty() && modes_.back().kind != Mode::Expr;
  }

  void loop() {
    for (;;) {
      // This must come before any skipping of blanks or line breaks, because in literal text those
      // bytes are content.
      if (in_fstring_literal()) {
        fstring_literal();
        continue;
      }
      if (at_line_start_) {
        // Cleared before the call because indentation() sets it again after a blank line, so that
        // the next line is measured too.
        at_line_start_ = false;
        if (indentation()) continue;
      }
      // whitespace, comments, continuations
      int c = peek();
      while (c == ' ' || c == '\t' || c == '\f') {
        pos_++;
        c = peek();
      }
      // Stops in front of the line break, which the code below then handles like any other: it may
      // still end the statement.
      if (c == '#') {
        while (pos_ < n_ && s_[pos_] != '\n' && s_[pos_] != '\r') pos_++;
        c = peek();
      }
      if (c == '\\') {
        if (newline_at(pos_ + 1)) {
          // Neither a Newline token nor at_line_start_ is set, so the next physical line belongs
          // to the same statement and its leading blanks are skipped without being measured.
          pos_ += 1 + newline_len(pos_ + 1);
          if (pos_ >= n_) fail("unexpected EOF while parsing", pos_, pos_);
          continue;
        }
        if (pos_ + 1 >= n_) fail("unexpected EOF while parsing", pos_, pos_ + 1);
        fail("unexpected character after line continuation character", pos_, pos_ + 1);
      }
      if (c < 0) {
        finish();
        return;
      }
      if (c == '\n' || c == '\r') {
        // A single-quoted f-string's field may break lines only inside brackets.
        if (!modes_.empty() && !(modes_.back().flags & kStrTriple) && brackets_.size() == modes_.back().depth)
          unterminated_fstring(modes_.back(), pos_);
        size_t p = pos_;
        pos_ += newline_len(pos_);
        // Inside a bracket or a replacement field the line break vanishes, and the following
        // line's indentation has no meaning either.
        if (brackets_.empty() && modes_.empty()) {
          emit(Tok::Newline, p, pos_);
          at_line_start_ = true;
        }
        continue;
      }
      token(c);
    }
  }

  // At the start of a logical line: measure indentation, skip blank lines,
  // emit INDENT/DEDENT. Returns true when the line was blank.
  bool indentation() {
    // The same blanks are measured twice, with tabs to multiples of 8 and with tabs one column
    // wide. One tab gives 8 and 1, eight spaces give 8 and 8, so mixing the two in one block shows
    // up as a mismatch in alt.
    int col = 0, alt = 0;
    size_t p = pos_;
    for (; p < n_; p++) {
      char c = s_[p];
      if (c == ' ') { col++; alt++; }
      else if (c == '\t') { col = (col / 8 + 1) * 8; alt++; }
      else if (c == '\f') { col = alt = 0; }
      else break;
    }
    pos_ = p;
    // Trailing blanks at end of input change no indentation. finish() closes the blocks that are
    // still open.
    if (p >= n_) return false;
    char c = s_[p];
    // Lines that are blank or hold only a comment leave the indentation stacks alone and produce
    // no token, so a comment may stand at any column inside a block.
    if (c == '#' || c == '\n' || c == '\r') {
      while (pos_ < n_ && s_[pos_] != '\n' && s_[pos_] != '\r') pos_++;
      if (pos_ < n_) pos_ += newline_len(pos_);
      at_line_start_ = true;
      return true;
    }
    if (c == '\\' && newline_at(p + 1)) {
      // A continuation at the start of a line: CPython measures the
      // indentation here too, then joins the next line.
    }
    // Both measures must grow together. After a line with eight spaces (8, 8), a line with two
    // tabs gives 16 and 2: deeper by one measure and shallower by the other, hence an error.
    if (col > indents_.back()) {
      if (alt <= altindents_.back()) fail("inconsistent use of tabs and spaces in indentation", p, p);
      if (indents_.size() >= kMaxIndent) fail("too many levels of indentation", p, p);
      indents_.push_back(col);
      altindents_.push_back(alt);
      emit(Tok::Indent, p, p);
    } else if (col < indents_.back()) {
      // One Dedent for each block closed: with 0, 4, 8 on the stack, column 0 emits two. Column 2
      // would pop down to 0 and then fail below, as no open block has that column. The base 0 is
      // never popped, since col can't be negative.
      while (col < indents_.back()) {
        indents_.pop_back();
        altindents_.pop_back();
        emit(Tok::Dedent, p, p);
      }
      if (col != indents_.back())
        fail("unindent does not match any outer indentation level", p, p);
      if (alt != altindents_.back()) fail("inconsistent use of tabs and spaces in indentation", p, p);
    } else if (alt != altindents_.back()) {
      fail("inconsistent use of tabs and spaces in indentation", p, p);
    }
    return false;
  }

  // Open strings are checked before brackets, because an unclosed field may also hold open
  // brackets and the string is the outer cause. After that the order is Newline, Dedents,
  // EndMarker.
  void finish() {
    if (!modes_.empty()) {
      // The outermost string is reported, not the innermost one.
      const Mode& m = modes_.front();
      unterminated_fstring(m, n_);
    }
    if (!brackets_.empty()) {
      const Bracket& b = brackets_.back();
      fail(fmt::format("'{}' was never closed", b.c), b.pos, b.pos + 1);
    }
    // Ends a last line that has no line break with an empty Newline token, so the statement is
    // terminated as usual. A source with no tokens gets only the EndMarker.
    if (!out_.tokens.empty() && out_.tokens.back().type != Tok::Newline &&
        out_.tokens.back().type != Tok::Dedent) {
      emit(Tok::Newline, n_, n_);
    }
    while (indents_.size() > 1) {
      indents_.pop_back();
      emit(Tok::Dedent, n_, n_);
    }
    emit(Tok::EndMarker, n_, n_);
  }

  // The range marks the first byte of the string, while the line in the message is where the scan
  // gave up, which can be much further down.
  [[noreturn]] void unterminated_fstring(const Mode& m, size_t at) {
    const char* kind = (m.flags & kStrT) ? "t-string" : "f-string";
    if (m.flags & kStrTriple)
      fail(fmt::format("unterminated triple-quoted {} literal (detected at line {})", kind, line(at)), m.start, m.start + 1);
    fail(fmt::format("unterminated {} literal (detected at line {})", kind, line(at)), m.start, m.start + 1);
  }

  // Names come first because a string prefix such as rb looks like a name until the quote after it
  // is seen. The caller has already dealt with blanks, comments, line breaks and end of input.
  void token(int c) {
    size_t start = pos_;
    if (is_ident_ascii(static_cast<unsigned char>(c)) && !(c >= '0' && c <= '9')) {
      // identifier or string prefix
      size_t p = pos_;
      while (p < n_ && is_ident_ascii(static_cast<unsigned char>(s_[p]))) p++;
      // No valid prefix is longer than two letters. With an invalid one, as in ab"x", the code
      // falls through and yields a name followed by a string.
      if (p < n_ && (s_[p] == '\'' || s_[p] == '"') && p - pos_ <= 2) {
        uint8_t flags = prefix_flags(s_.substr(pos_, p - pos_));
        if (flags != 0xFF) {
          string(start, p, flags);
          return;
        }
      }
      // The ASCII scan stopped at a byte of a multi-byte character. name_rest() goes on from there
      // but keeps the original start.
      if (p < n_ && static_cast<unsigned char>(s_[p]) >= 0x80) {
        pos_ = p;
        name_rest(start);
        return;
      }
      pos_ = p;
      emit(keyword_of(s_.substr(start, p - start)), start, p);
      return;
    }
    if (c >= 0x80) {
      name_rest(start);
      return;
    }
    // A dot begins a number only when a digit follows, so .5 is a number while the dot in a.b goes
    // to op().
    if ((c >= '0' && c <= '9') || (c == '.' && peek(1) >= '0' && peek(1) <= '9')) {
      number();
      return;
    }
    if (c == '\'' || c == '"') {
      string(start, start, 0);
      return;
    }
    op(c);
  }

  // Returns flags for a valid prefix, 0xFF otherwise.
  static uint8_t prefix_flags(std::string_view p) {
    // Case is ignored and order is free: Rb gives kStrRaw | kStrBytes, which is 3. Real flag sets
    // stay at or below 63, so 0xFF can't collide with one.
    uint8_t f = 0;
    for (char ch : p) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      uint8_t bit = c == 'r' ? kStrRaw : c == 'b' ? kStrBytes : c == 'f' ? kStrF : c == 't' ? kStrT : c == 'u' ? kStrUnicodeU : 0;
      // Rejects both unknown letters and repeated ones such as rr.
      if (!bit || (f & bit)) return 0xFF;
      f |= bit;
    }
    if ((f & kStrUnicodeU) && f != kStrUnicodeU) return 0xFF;
    // b, f and t exclude each other, while r may join any one of them.
    int kinds = !!(f & kStrBytes) + !!(f & kStrF) + !!(f & kStrT);
    if (kinds > 1) return 0xFF;
    return f;
  }

  // Called either at the start of a name or after an ASCII part of it. The result is always Name:
  // keywords are pure ASCII, so no lookup is needed.
  void name_rest(size_t start) {
    bool first = pos_ == start;
    while (pos_ < n_) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c < 0x80) {
        if (!is_ident_ascii(c)) break;
        pos_++;
        first = false;
        continue;
      }
      int len;
      // prepass() has already rejected bad UTF-8, so the result is used without a check for
      // failure.
      int32_t cp = utf8_decode(s_, pos_, len);
      bool ok = first ? is_xid_start(static_cast<uint32_t>(cp)) : is_xid_continue(static_cast<uint32_t>(cp));
      if (!ok) {
        if (!first && !is_xid_start(static_cast<uint32_t>(cp)) && is_xid_continue(static_cast<uint32_t>(cp))) break;
        std::string ch(s_.substr(pos_, static_cast<size_t>(len)));
        if (is_printable(static_cast<uint32_t>(cp)))
          fail(fmt::format("invalid character '{}' (U+{:04X})", ch, cp), pos_, pos_ + len);
        fail(fmt::format("invalid non-printable character U+{:04X}", cp), pos_, pos_ + len);
      }
      pos_ += static_cast<size_t>(len);
      first = false;
    }
    emit(Tok::Name, start, pos_);
  }

  // Compares only the leading characters, with no test for a word end. Hex digits are taken first,
  // so 0xfor reads as 0xf followed by or.
  bool keyword_follows() const {
    static const char* kws[] = {"and", "else", "for", "if", "in", "is", "not", "or"};
    for (const char* k : kws) {
      size_t l = std::strlen(k);
      if (s_.substr(pos_, l) == k) return true;
    }
    return false;
  }

  // A number may touch a following keyword, as in 1if x else y, but not any other name character:
  // 1abc is an error.
  void end_of_number(size_t start, const char* kind) {
    int c = peek();
    if (c >= 0 && (is_ident_ascii(static_cast<unsigned char>(c)) || c >= 0x80)) {
      if (keyword_follows()) return;
      fail(fmt::format("invalid {} literal", kind), start, pos_ + 1);
    }
  }

  // digits of a radix with single underscores between them; returns count
  size_t digits(bool (*is_digit)(int), size_t start, const char* kind) {
    // Underscores are skipped and not counted. Each one consumed here must be followed by a digit,
    // so 1_ and 1__0 fail. is_digit may be handed -1 at end of input and must return false for it.
    size_t count = 0;
    for (;;) {
      int c = peek();
      if (c == '_') {
        pos_++;
        if (!is_digit(peek())) fail(fmt::format("invalid {} literal", kind), start, pos_ + 1);
        continue;
      }
      if (!is_digit(c)) return count;
      pos_++;
      count++;
    }
  }

  void number() {
    size_t start = pos_;
    auto dec = [](int c) { return c >= '0' && c <= '9'; };
    int c = peek();
    if (c == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' || peek(1) == 'b' || peek(1) == 'B')) {
      int r = std::tolower(peek(1));
      pos_ += 2;
      if (r == 'x') {
        if (peek() == '_') pos_++;
        if (digits([](int d) { return std::isxdigit(d) != 0 && d >= 0; }, start, "hexadecimal") == 0)
          fail("invalid hexadecimal literal", start, pos_ + 1);
        end_of_number(start, "hexadecimal");
      } else if (r == 'o') {
        if (peek() == '_') pos_++;
        size_t k = digits([](int d) { return d >= '0' && d <= '7'; }, start, "octal");
        // This comes before the check for zero digits, so 0o8 names the offending digit instead of
        // giving the general message.
        if (dec(peek())) fail(fmt::format("invalid digit '{}' in octal literal", static_cast<char>(peek())), pos_, pos_ + 1);
        if (k == 0) fail("invalid octal literal", start, pos_ + 1);
        end_of_number(start, "octal");
      } else {
        if (peek() == '_') pos_++;
        size_t k = digits([](int d) { return d == '0' || d == '1'; }, start, "binary");
        if (dec(peek())) fail(fmt::format("invalid digit '{}' in binary literal", static_cast<char>(peek())), pos_, pos_ + 1);
        if (k == 0) fail("invalid binary literal", start, pos_ + 1);
        end_of_number(start, "binary");
      }
      emit(Tok::Number, start, pos_);
      return;
    }
    // Set for 007 but not for 0, 00 or 0_0. It can't be an error yet, because 007.5, 007e1 and
    // 007j are valid.
    bool leading_zero_int = false;
    if (c != '.') {
      bool zero = c == '0';
      digits(dec, start, "decimal");
      if (zero) {
        for (size_t i = start; i < pos_; i++)
          if (s_[i] != '0' && s_[i] != '_') leading_zero_int = true;
      }
    }
    // Only serves the leading-zero rule; the emitted token is a Number either way.
    bool is_float = false;
    if (peek() == '.') {
      pos_++;
      is_float = true;
      // Digits after the dot are optional, so 1. is complete. In 1._5 the underscore is left for
      // end_of_number(), which rejects it.
      if (dec(peek())) digits(dec, start, "decimal");
    }
    if (peek() == 'e' || peek() == 'E') {
      size_t save = pos_;
      pos_++;
      if (peek() == '+' || peek() == '-') pos_++;
      if (!dec(peek())) {
        // Goes back to the e, so that keyword_follows() can see the whole word.
        pos_ = save;
        // `1else`: the e starts a keyword
        if (keyword_follows()) {
          emit(Tok::Number, start, pos_);
          return;
        }
        fail("invalid decimal literal", start, pos_ + 1);
      }
      digits(dec, start, "decimal");
      is_float = true;
    }
    if (peek() == 'j' || peek() == 'J') {
      pos_++;
      is_float = true;
    }
    if (leading_zero_int && !is_float)
      fail("leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers",
           start, pos_);
    end_of_number(start, "decimal");
    emit(Tok::Number, start, pos_);
  }

  // start is the first byte of the prefix and qpos the opening quote; the two are equal without a
  // prefix. Plain strings are scanned to their end here, while f- and t-strings are only opened.
  void string(size_t start, size_t qpos, uint8_t flags) {
    char q = s_[qpos];
    // Two quotes with no third are an empty string, which the scan below closes at once.
    bool triple = qpos + 2 < n_ && s_[qpos + 1] == q && s_[qpos + 2] == q;
    size_t qlen = triple ? 3 : 1;
    if (triple) flags |= kStrTriple;
    // Length of everything before the contents: rb""" gives 2 + 3 = 5, so the text starts at start
    // + aux.
    uint8_t aux = static_cast<uint8_t>(qpos - start + qlen);
    if (flags & (kStrF | kStrT)) {
      emit(Tok::FStringStart, start, qpos + qlen, flags, aux);
      pos_ = qpos + qlen;
      // From here loop() sends the bytes to fstring_literal() until this entry is popped or a
      // field is pushed above it.
      modes_.push_back({Mode::Body, flags, q, 0, static_cast<uint32_t>(start)});
      return;
    }
    size_t p = qpos + qlen;
    for (;;) {
      if (p >= n_) {
        if (triple)
          fail(fmt::format("unterminated triple-quoted string literal (detected at line {})", line(n_ ? n_ - 1 : 0)), start, start + 1);
        if (!modes_.empty()) fail("f-string: expecting '}'", start, start + 1);
        fail(fmt::format("unterminated string literal (detected at line {})", line(n_)), start, start + 1);
      }
      char c = s_[p];
      // The escaped character is skipped even in raw strings, so r"\"" does not end at the middle
      // quote. A CR LF after the backslash is skipped whole, which lets a single-quoted string go
      // on to the next line.
      if (c == '\\') {
        p++;
        if (p < n_) p += newline_at(p) ? newline_len(p) : 1;
        continue;
      }
      if ((c == '\n' || c == '\r') && !triple) {
        if (!modes_.empty()) fail("f-string: expecting '}'", start, start + 1);
        fail(fmt::format("unterminated string literal (detected at line {})", line(p)), start, start + 1);
      }
      // In a triple-quoted string one or two quotes are plain text; only three in a row close it.
      if (c == q && (!triple || (p + 2 < n_ && s_[p + 1] == q && s_[p + 2] == q))) {
        p += qlen;
        break;
      }
      p++;
    }
    pos_ = p;
    emit(Tok::String, start, p, flags, aux);
  }

  // Handles one stretch of text and returns at the closing quote, at the { of a field, or at the }
  // that ends a format spec. loop() calls it again when the top mode is literal once more.
  void fstring_literal() {
    // A reference into modes_: it must not be used after a push, which may move the elements, nor
    // after the pop of this entry.
    Mode& m = modes_.back();
    bool triple = m.flags & kStrTriple;
    bool raw = m.flags & kStrRaw;
    size_t start = pos_;
    // Empty stretches produce no token. On FStringMiddle the flag 1 marks text from a format spec
    // and does not mean kStrRaw.
    auto middle = [&](size_t end) {
      if (end > start) emit(Tok::FStringMiddle, start, end, m.kind == Mode::Spec ? 1 : 0);
    };
    for (;;) {
      if (pos_ >= n_) unterminated_fstring(modes_.front(), n_);
      char c = s_[pos_];
      if (c == m.quote && (!triple || (pos_ + 2 < n_ && s_[pos_ + 1] == c && s_[pos_ + 2] == c))) {
        // A closing quote inside a spec means the field's } never came, as in f"{x:5".
        if (m.kind == Mode::Spec) fail(fmt::format("{}: expecting '}}'", (m.flags & kStrT) ? "t-string" : "f-string"), pos_, pos_ + 1);
        middle(pos_);
        size_t ql = triple ? 3 : 1;
        emit(Tok::FStringEnd, pos_, pos_ + ql);
        pos_ += ql;
        modes_.pop_back();
        return;
      }
      if ((c == '\n' || c == '\r') && !triple) unterminated_fstring(m, pos_);
      if (c == '\\') {
        int d = peek(1);
        // The braces of a named escape such as \N{BULLET} belong to the escape and must not open a
        // field. Raw strings have no such escape, so there the brace does open one.
        if (!raw && d == 'N' && peek(2) == '{') {
          size_t p = pos_ + 3;
          while (p < n_ && s_[p] != '}' && s_[p] != m.quote && s_[p] != '\n') p++;
          pos_ = (p < n_ && s_[p] == '}') ? p + 1 : p;
          continue;
        }
        // Steps over the backslash alone, so the brace after it keeps its meaning: \{x} is a
        // backslash followed by a field.
        if (d == '{' || d == '}' || d < 0) {
          pos_++;
          continue;
        }
        pos_ += 1 + (newline_at(pos_ + 1) ? newline_len(pos_ + 1) : 1);
        continue;
      }
      if (c == '{') {
        // The doubled brace stays in the token as written, since tokens are only source ranges. In
        // a spec it is no escape: the first { opens a nested field.
        if (m.kind == Mode::Body && peek(1) == '{') {
          pos_ += 2;
          continue;
        }
        middle(pos_);
        emit(Tok::LBrace, pos_, pos_ + 1);
        pos_++;
        uint8_t fl = m.flags;
        uint32_t st = m.start;
        if (modes_.size() > 2 * kMaxBrackets) fail("too many nested parentheses", pos_ - 1, pos_);
        // The field's { is not put on brackets_. The recorded depth lets op() tell the } that ends
        // the field from one that closes a dict or set inside it.
        modes_.push_back({Mode::Expr, fl, 0, static_cast<uint32_t>(brackets_.size()), st});
        return;
      }
      if (c == '}') {
        if (m.kind == Mode::Body) {
          if (peek(1) == '}') {
            pos_ += 2;
            continue;
          }
          fail(fmt::format("{}: single '}}' is not allowed", (m.flags & kStrT) ? "t-string" : "f-string"), pos_, pos_ + 1);
        }
        middle(pos_);
        emit(Tok::RBrace, pos_, pos_ + 1);
        pos_++;
        // One brace closes both levels: for f"{x:5}" the stack goes from Body, Expr, Spec back to
        // Body.
        modes_.pop_back();  // the spec
        modes_.pop_back();  // its field
        return;
      }
      pos_++;
    }
  }

  // Turns one operator or bracket into a token, trying the longest spelling first. The field rules
  // come before the general ones because }, : and ! mean something else at a field's own depth.
  void op(int c) {
    size_t start = pos_;
    // Inside a replacement field, at its own bracket depth, `}` ends it,
    // `:` starts the format spec and `!` the conversion.
    if (!modes_.empty() && modes_.back().kind == Mode::Expr && brackets_.size() == modes_.back().depth) {
      // A copy, because the push for the spec below may move the elements of modes_.
      Mode m = modes_.back();
      if (c == '}') {
        emit(Tok::RBrace, start, start + 1);
        pos_++;
        modes_.pop_back();
        return;
      }
      // Tested before the walrus, so f"{x:=5}" is x with the spec =5, while in f"{(x:=5)}" the
      // parenthesis raises the depth and := is one token.
      if (c == ':') {
        emit(Tok::Colon, start, start + 1);
        pos_++;
        modes_.push_back({Mode::Spec, m.flags, m.quote, 0, m.start});
        // the spec belongs to the string whose field this is
        for (size_t i = modes_.size() - 1; i-- > 0;) {
          if (modes_[i].kind == Mode::Body) {
            modes_.back().quote = modes_[i].quote;
            modes_.back().flags = modes_[i].flags;
            break;
          }
        }
        return;
      }
      // Leaves != to the general code, so f"{a!=b}" compares while f"{a!r}" converts.
      if (c == '!' && peek(1) != '=') {
        emit(Tok::Exclamation, start, start + 1);
        pos_++;
        return;
      }
      // Without this check, the ) in (f"{a)}") would close the parenthesis opened outside the
      // string.
      if (c == ')' || c == ']') {
        fail(fmt::format("f-string: unmatched '{}'", static_cast<char>(c)), start, start + 1);
      }
    }
    auto two = [&](char a, char b) { return c == a && peek(1) == b; };
    Tok t;
    size_t len = 1;
    switch (c) {
      case '(': case '[': case '{': {
        if (brackets_.size() >= kMaxBrackets) fail("too many nested parentheses", start, start + 1);
        brackets_.push_back({static_cast<char>(c), static_cast<uint32_t>(start)});
        t = c == '(' ? Tok::LPar : c == '[' ? Tok::LSqb : Tok::LBrace;
        break;
      }
      case ')': case ']': case '}': {
        if (brackets_.empty()) fail(fmt::format("unmatched '{}'", static_cast<char>(c)), start, start + 1);
        char open = brackets_.back().c;
        char want = open == '(' ? ')' : open == '[' ? ']' : '}';
        if (want != c) {
          // The opener's line is worth naming only when it differs from the closer's.
          uint32_t ol = line(brackets_.back().pos), cl = line(start);
          if (ol != cl)
            fail(fmt::format("closing parenthesis '{}' does not match opening parenthesis '{}' on line {}",
                             static_cast<char>(c), open, ol), start, start + 1);
          fail(fmt::format("closing parenthesis '{}' does not match opening parenthesis '{}'", static_cast<char>(c), open),
               start, start + 1);
        }
        brackets_.pop_back();
        t = c == ')' ? Tok::RPar : c == ']' ? Tok::RSqb : Tok::RBrace;
        break;
      }
      case ':': if (two(':', '=')) { t = Tok::ColonEqual; len = 2; } else t = Tok::Colon; break;
      case ',': t = Tok::Comma; break;
      case ';': t = Tok::Semi; break;
      case '~': t = Tok::Tilde; break;
      case '.':
        // Two dots alone are two Dot tokens.
        if (peek(1) == '.' && peek(2) == '.') { t = Tok::Ellipsis; len = 3; } else t = Tok::Dot;
        break;
      case '+': if (two('+', '=')) { t = Tok::PlusEqual; len = 2; } else t = Tok::Plus; break;
      case '-':
        if (two('-', '=')) { t = Tok::MinEqual; len = 2; }
        else if (two('-', '>')) { t = Tok::RArrow; len = 2; }
        else t = Tok::Minus;
        break;
      case '*':
        if (two('*', '*')) {
          if (peek(2) == '=') { t = Tok::DoubleStarEqual; len = 3; } else { t = Tok::DoubleStar; len = 2; }
        } else if (two('*', '=')) { t = Tok::StarEqual; len = 2; }
        else t = Tok::Star;
        break;
      case '/':
        if (two('/', '/')) {
          if (peek(2) == '=') { t = Tok::DoubleSlashEqual; len = 3; } else { t = Tok::DoubleSlash; len = 2; }
        } else if (two('/', '=')) { t = Tok::SlashEqual; len = 2; }
        else t = Tok::Slash;
        break;
      case '|': if (two('|', '=')) { t = Tok::VBarEqual; len = 2; } else t = Tok::VBar; break;
      case '&': if (two('&', '=')) { t = Tok::AmperEqual; len = 2; } else t = Tok::Amper; break;
      case '%': if (two('%', '=')) { t = Tok::PercentEqual; len = 2; } else t = Tok::Percent; break;
      case '^': if (two('^', '=')) { t = Tok::CircumflexEqual; len = 2; } else t = Tok::Circumflex; break;
      case '@': if (two('@', '=')) { t = Tok::AtEqual; len = 2; } else t = Tok::At; break;
      case '=': if (two('=', '=')) { t = Tok::EqEqual; len = 2; } else t = Tok::Equal; break;
      case '!': if (two('!', '=')) { t = Tok::NotEqual; len = 2; } else t = Tok::Exclamation; break;
      case '<':
        if (two('<', '<')) {
          if (peek(2) == '=') { t = Tok::LeftShiftEqual; len = 3; } else { t = Tok::LeftShift; len = 2; }
        } else if (two('<', '=')) { t = Tok::LessEqual; len = 2; }
        else if (two('<', '>')) fail("invalid syntax", start, start + 2);
        else t = Tok::Less;
        break;
      case '>':
        if (two('>', '>')) {
          if (peek(2) == '=') { t = Tok::RightShiftEqual; len = 3; } else { t = Tok::RightShift; len = 2; }
        } else if (two('>', '=')) { t = Tok::GreaterEqual; len = 2; }
        else t = Tok::Greater;
        break;
      default:
        // Bytes from 0x80 up never get here, as token() sends them to name_rest(). Printable
        // leftovers such as $ and ? get the general message.
        if (c < 0x20 || c == 0x7F) fail(fmt::format("invalid non-printable character U+{:04X}", c), start, start + 1);
        fail("invalid syntax", start, start + 1);
    }
    pos_ += len;
    emit(t, start, pos_);
  }

  std::string_view s_;
  size_t n_;
  size_t pos_ = 0;
  TokenStream& out_;
  // True at the start, so the first line is measured as well and leading blanks before its code
  // give an Indent.
  bool at_line_start_ = true;
  // Columns of the open blocks, strictly increasing from the base 0. altindents_ is pushed and
  // popped in step with it and holds the other measure of the same lines.
  std::vector<int> indents_{0};
  std::vector<int> altindents_{0};
  // Shared by code inside and outside f-strings, which is why each field has to remember the depth
  // at which it opened.
  std::vector<Bracket> brackets_;
  std::vector<Mode> modes_;
};

}  // namespace

const char* token_text(Tok t) {
  switch (t) {
    case Tok::EndMarker: return "end of input";
    case Tok::Name: return "name";
    case Tok::Number: return "number";
    case Tok::String: return "string";
    case Tok::FStringStart: return "f-string start";
    case Tok::FStringMiddle: return "f-string text";
    case Tok::FStringEnd: return "f-string end";
    case Tok::Newline: return "newline";
    case Tok::Indent: return "indent";
    case Tok::Dedent: return "dedent";
    case Tok::Error: return "error";
// Operators and keywords take their spelling from the same lists that define the enum, so a new
// entry there needs no change here.
#define X(k, s) case Tok::k: return s;
      TESSARAN_OPERATORS(X) TESSARAN_KEYWORDS(X)
#undef X
  }
  return "?";
}

uint32_t line_of(const std::vector<uint32_t>& line_starts, uint32_t offset) {
  // Finds the first line start beyond the offset; the number of starts before it is the 1-based
  // line. With starts 0, 4, 9, offset 3 gives 1 and offset 4 gives 2. The list must be sorted, as
  // prepass() builds it.
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  return static_cast<uint32_t>(it - line_starts.begin());
}

// Tokens hold offsets and no text, so the caller must keep the source to read names and literals.
// Errors come back in the stream, not as a TokError.
TokenStream tokenize(std::string_view source) {
  TokenStream out;
  Tokenizer(source, out).run();
  return out;
}

}  // namespace tessaran::compile
