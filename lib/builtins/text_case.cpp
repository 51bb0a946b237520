// Case mapping and character tests of str, on vm/unicode.h.
#include "lib/builtins/text_case.h"

#include "vm/unicode.h"

namespace tessaran {

namespace {

using unicode::next_char;

// Every character satisfies `pred`, and there is at least one.
template <class Pred>
bool all_chars(std::string_view text, Pred pred) {
  if (text.empty()) return false;
  for (std::size_t p = 0; p < text.size();) {
    // next_char moves p past the character it returns, so the loop needs no increment of its own
    // and p stays on character boundaries.
    if (!pred(next_char(text, p))) return false;
  }
  return true;
}

// Alphabetic covers the ASCII letters.
bool is_letter(char32_t c) { return unicode::is_alphabetic(c); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string lower_str(std::string_view text) { return unicode::to_lower(text); }
std::string upper_str(std::string_view text) { return unicode::to_upper(text); }

// Walks the text once, with word_start telling whether the previous character was a non-letter. An
// apostrophe therefore starts a word too: "it's ok" gives "It'S Ok".
std::string title_str(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool word_start = true;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t from = p;
    const char32_t c = next_char(text, p);
    if (is_letter(c)) {
      if (word_start) {
        unicode::append_upper(out, c);
      } else {
        unicode::append_lower(out, c);
      }
      word_start = false;
    } else {
      // A non-letter keeps its own bytes, from up to p, and goes through no case mapping.
      out.append(text.substr(from, p - from));
      word_start = true;
    }
  }
  return out;
}

std::string capitalize_str(std::string_view text) {
  std::string out;
  // Only a starting size: a full mapping can be longer than its character, as U+0390 (2 bytes)
  // upper-cases to three characters of 6 bytes, and the string then grows.
  out.reserve(text.size());
  bool first = true;
  for (std::size_t p = 0; p < text.size();) {
    const char32_t c = next_char(text, p);
    if (first) {
      unicode::append_upper(out, c);
    } else {
      unicode::append_lower(out, c);
    }
    first = false;
  }
  return out;
}

std::string swapcase_str(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    const char32_t c = next_char(text, p);
    if (unicode::is_uppercase(c)) {
      unicode::append_lower(out, c);
    } else {
      // Swapping twice need not give the text back: "ß" becomes "SS", which then becomes "ss".
      unicode::append_upper(out, c);
    }
  }
  return out;
}

bool str_isalpha(std::string_view text) { return all_chars(text, is_letter); }

bool str_isalnum(std::string_view text) {
  return all_chars(text, [](char32_t c) { return is_letter(c) || unicode::is_numeric(c); });
}

bool str_isdigit(std::string_view text) { return all_chars(text, is_ascii_digit); }

bool str_isspace(std::string_view text) { return all_chars(text, unicode::is_white_space); }

bool str_isascii(std::string_view text) { return unicode::is_ascii(text); }

namespace {

bool has_letter(std::string_view text) {
  for (std::size_t p = 0; p < text.size();) {
    if (is_letter(next_char(text, p))) return true;
  }
  return false;
}

// True for empty text, unlike all_chars, so a caller that must refuse empty text needs has_letter
// as well.
template <class Pred>
bool none_of_chars(std::string_view text, Pred pred) {
  for (std::size_t p = 0; p < text.size();) {
    if (pred(next_char(text, p))) return false;
  }
  return true;
}

}  // namespace

bool str_islower(std::string_view text) {
  // "a1" passes and "aB" fails on the B; "12" has no uppercase character but fails for want of a
  // letter.
  return has_letter(text) && none_of_chars(text, unicode::is_uppercase);
}

bool str_isupper(std::string_view text) {
  return has_letter(text) && none_of_chars(text, unicode::is_lowercase);
}

bool str_isidentifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t p = 0;
  const char32_t first = next_char(text, p);
  // A digit is refused here but accepted further on: "x1" is an identifier, "1x" is not.
  if (first != '_' && !is_letter(first)) return false;
  while (p < text.size()) {
    const char32_t c = next_char(text, p);
    if (c != '_' && !is_letter(c) && !unicode::is_numeric(c)) return false;
  }
  return true;
}

}  // namespace tessaran
