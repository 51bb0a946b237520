// JsonReader: the byte-level JSON reader behind json.loads, one pass over
// UTF-8 text with no look-back. It knows nothing of runtime values: a Sink
// builds them (so the fuzz target can drive it without a Vm). Every refusal
// is a reason text and the byte offset where it was met; the reader stops at
// the first one.
//
// Sink interface (V is the sink's value type):
//   V null_value(); V bool_value(bool); V int_value(int64_t); V float_value(double);
//   V str_value(std::string_view text, bool in_input);   // in_input: text views the input
//   V key_value(std::string_view text, bool in_input);
//   Mark array_begin(); void array_push(Mark&, V); V array_end(Mark&);
//   Mark object_begin(); void object_set(Mark&, V key, V value); V object_end(Mark&);
// Texts handed to the sink are valid UTF-8 whenever the input is: escapes
// become UTF-8, and every surrogate that does not pair becomes U+FFFD.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "vm/text.h"

namespace tessaran {

template <class Sink>
class JsonReader {
 public:
  using V = typename Sink::ValueType;
  using Mark = typename Sink::Mark;
  // A value may lie inside at most this many arrays and objects.
  static constexpr size_t kMaxDepth = 200;

  JsonReader(std::string_view text, Sink& sink) : s_(text), sink_(sink) {}

  // The whole text: one value, then only whitespace.
  bool read(V& out) {
    if (!value(0, out)) return false;
    skip_ws();
    if (pos_ < s_.size()) return fail("Extra data", pos_);
    return true;
  }

  // After a failed read: why, and the byte offset from the start of the text.
  const char* reason() const { return reason_; }
  size_t error_pos() const { return error_pos_; }

 private:
  static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool fail(const char* reason, size_t pos) {
    reason_ = reason;
    error_pos_ = pos;
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }

  bool value(size_t depth, V& out) {
    if (depth > kMaxDepth) return fail("too deeply nested", pos_);
    skip_ws();
    if (pos_ >= s_.size()) return fail("Expecting value", pos_);
    switch (s_[pos_]) {
      case '"': {
        std::string_view text;
        bool in_input;
        if (!string(text, in_input)) return false;
        out = sink_.str_value(text, in_input);
        return true;
      }
      case '[': return array(depth, out);
      case '{': return object(depth, out);
      case 't': return literal("true", sink_.bool_value(true), out);
      case 'f': return literal("false", sink_.bool_value(false), out);
      case 'n': return literal("null", sink_.null_value(), out);
      default:
        if (s_[pos_] == '-' || is_digit(s_[pos_])) return number(out);
        return fail("Expecting value", pos_);
    }
  }

  bool literal(std::string_view word, V v, V& out) {
    if (s_.substr(pos_, word.size()) != word) return fail("Expecting value", pos_);
    pos_ += word.size();
    out = v;
    return true;
  }

  bool array(size_t depth, V& out) {
    ++pos_;
    Mark mark = sink_.array_begin();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = sink_.array_end(mark);
      return true;
    }
    for (;;) {
      V item;
      if (!value(depth + 1, item)) return false;
      sink_.array_push(mark, item);
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        out = sink_.array_end(mark);
        return true;
      }
      return fail("Expecting ',' delimiter", pos_);
    }
  }

  bool object(size_t depth, V& out) {
    ++pos_;
    Mark mark = sink_.object_begin();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = sink_.object_end(mark);
      return true;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"')
        return fail("Expecting property name enclosed in double quotes", pos_);
      std::string_view text;
      bool in_input;
      if (!string(text, in_input)) return false;
      V key = sink_.key_value(text, in_input);
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("Expecting ':' delimiter", pos_);
      ++pos_;
      V item;
      if (!value(depth + 1, item)) return false;
      sink_.object_set(mark, key, item);
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        out = sink_.object_end(mark);
        return true;
      }
      return fail("Expecting ',' delimiter", pos_);
    }
  }

  bool number(V& out) {
    const size_t start = pos_;
    const size_t n = s_.size();
    if (s_[pos_] == '-') ++pos_;
    size_t digits = 0;
    while (pos_ < n && is_digit(s_[pos_])) ++pos_, ++digits;
    bool is_float = false, exponent = false;
    size_t exp_digits = 0;
    if (pos_ < n && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (pos_ < n && is_digit(s_[pos_])) ++pos_, ++digits;
    }
    if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = exponent = true;
      ++pos_;
      if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      while (pos_ < n && is_digit(s_[pos_])) ++pos_, ++exp_digits;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      int64_t i;
      auto [end, ec] = std::from_chars(first, last, i);
      if (ec == std::errc() && end == last) {
        out = sink_.int_value(i);
        return true;
      }
    }
    // Not an int (a fraction, an exponent, or beyond 64 bits): a double.
    if (digits == 0 || (exponent && exp_digits == 0)) return fail("Invalid number", pos_);
    double d;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Overflow and underflow: strtod gives the infinity or the (sub)normal
      // nearest, where from_chars leaves the value unset.
      std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || end != last) {
      return fail("Invalid number", pos_);
    }
    out = sink_.float_value(d);
    return true;
  }

  // Four hex digits at i (the caller checked they are there).
  bool hex4(size_t i, uint32_t& u) const {
    u = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = hex_value(s_[i + k]);
      if (d < 0) return false;
      u = u << 4 | uint32_t(d);
    }
    return true;
  }

  void append_utf8(uint32_t cp) {
    if (cp < 0x80) {
      buf_ += char(cp);
    } else if (cp < 0x800) {
      buf_ += char(0xC0 | cp >> 6);
      buf_ += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      buf_ += char(0xE0 | cp >> 12);
      buf_ += char(0x80 | (cp >> 6 & 0x3F));
      buf_ += char(0x80 | (cp & 0x3F));
    } else {
      buf_ += char(0xF0 | cp >> 18);
      buf_ += char(0x80 | (cp >> 12 & 0x3F));
      buf_ += char(0x80 | (cp >> 6 & 0x3F));
      buf_ += char(0x80 | (cp & 0x3F));
    }
  }

  // The position just past the character that starts at i (UTF-8 lead byte),
  // never past the end.
  size_t past_char(size_t i) const {
    unsigned char c = static_cast<unsigned char>(s_[i]);
    size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return i + len < s_.size() ? i + len : s_.size();
  }

  // The first quote or backslash at or after i; the input's end when there
  // is none. Eight bytes a step: a byte equal to q turns w ^ q's byte to
  // zero, and the lowest byte flagged by the zero test is exactly the first
  // zero (a borrow only flags bytes above one).
  size_t plain_run_end(size_t i) const {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const size_t n = s_.size();
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s_.data() + i, 8);
      const uint64_t q = w ^ (kOnes * uint8_t('"')), b = w ^ (kOnes * uint8_t('\\'));
      const uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
      if (hit) return i + size_t(std::countr_zero(hit) >> 3);
    }
    while (i < n && s_[i] != '"' && s_[i] != '\\') ++i;
    return i;
  }

  // pos_ at the opening quote. A string without escapes is a view of the
  // input; with escapes it is decoded into buf_, valid until the next string.
  bool string(std::string_view& text, bool& in_input) {
    const size_t quote = pos_;
    const size_t n = s_.size();
    size_t i = pos_ + 1;
    const size_t start = i;
    i = plain_run_end(i);
    if (i >= n) return fail("Unterminated string starting at", quote);
    if (s_[i] == '"') {
      text = s_.substr(start, i - start);
      in_input = true;
      pos_ = i + 1;
      return true;
    }
    buf_.assign(s_.data() + start, i - start);
    for (;;) {
      if (i >= n) return fail("Unterminated string starting at", quote);
      char c = s_[i];
      if (c == '"') break;
      if (c != '\\') {
        size_t run = i;
        i = plain_run_end(i);
        buf_.append(s_.data() + run, i - run);
        continue;
      }
      if (i + 1 >= n) return fail("Unterminated string", n);
      char e = s_[i + 1];
      switch (e) {
        case '"':
        case '\\':
        case '/': buf_ += e; break;
        case 'b': buf_ += '\b'; break;
        case 'f': buf_ += '\f'; break;
        case 'n': buf_ += '\n'; break;
        case 'r': buf_ += '\r'; break;
        case 't': buf_ += '\t'; break;
        case 'u': {
          uint32_t u;
          if (i + 6 > n) return fail("Invalid \\uXXXX escape", i + 2);
          if (!hex4(i + 2, u)) return fail("Invalid \\uXXXX escape", i + 6);
          i += 6;
          uint32_t cp = u;
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t lo;
            // Only an escape holding a low surrogate completes the pair;
            // anything else is read on its own afterwards.
            if (i + 6 <= n && s_[i] == '\\' && s_[i + 1] == 'u' && hex4(i + 2, lo) && lo >= 0xDC00 &&
                lo <= 0xDFFF) {
              cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              cp = 0xFFFD;
            }
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = 0xFFFD;
          }
          append_utf8(cp);
          continue;
        }
        default: return fail("Invalid \\escape", past_char(i + 1));
      }
      i += 2;
    }
    text = buf_;
    in_input = false;
    pos_ = i + 1;
    return true;
  }

  std::string_view s_;
  Sink& sink_;
  size_t pos_ = 0;
  std::string buf_;
  const char* reason_ = nullptr;
  size_t error_pos_ = 0;
};

}  // namespace tessaran
