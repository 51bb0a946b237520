// The str methods' algorithms over UTF-8 text, with no Vm: searching,
// splitting, replacing, stripping, padding and joining.
//
// Positions, counts and widths are in characters (code points); searches run
// over the UTF-8 bytes (self-synchronising, so byte matches are character
// matches) and byte offsets are turned back into character positions. Texts
// are well-formed UTF-8. Results that are pieces of an input are views into
// it: the caller keeps that text alive and in place while it uses them.
// Failures the methods report (an empty separator, a result too long) come
// back as a TextError; argument conversion and type errors are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/builtins/text_result.h"
#include "vm/utf8_index.h"

namespace tessaran {

using OptInt = std::optional<std::int64_t>;

// A str's text as the methods read it: its bytes, its character count and,
// when the str owns one, its offset index (else positions are found by
// scanning, which is fine for one lookup).
class StrText {
 public:
  explicit StrText(std::string_view bytes);
  StrText(std::string_view bytes, std::size_t chars, Utf8Index* index = nullptr)
      : bytes_(bytes), chars_(chars), index_(index) {}

  std::string_view bytes() const { return bytes_; }
  std::size_t chars() const { return chars_; }
  bool ascii() const { return chars_ == bytes_.size(); }
  // Character position to byte offset (positions at or past the end give
  // the byte length), and a boundary byte offset back to a position.
  std::size_t byte_offset(std::size_t char_pos) const;
  std::size_t char_position(std::size_t byte_off) const;

 private:
  std::string_view bytes_;
  std::size_t chars_;
  Utf8Index* index_;
};

// The part of a text that start and end select, in characters and bytes.
struct TextRange {
  std::size_t char_begin;
  std::size_t char_end;
  std::size_t byte_begin;
  std::size_t byte_end;
};

// Python's start/end rule: absent gives 0 and the length; negatives count from
// the end and are raised to 0; values past the end become the end; an end
// below the start is raised to the start.
TextRange clamp_char_range(const StrText& s, OptInt start, OptInt end);

// find/rfind/index/rindex: the character index of the leftmost (forward) or
// rightmost (backward) match wholly inside the range, or -1. An empty sub is
// found at the range's start (forward) or end (backward). index and rindex
// raise ValueError kSubstringNotFound on -1.
inline constexpr std::string_view kSubstringNotFound = "substring not found";
std::int64_t find_in_str(const StrText& s, std::string_view sub, OptInt start, OptInt end, bool backward);

// Non-overlapping matches in the range, left to right; an empty sub gives
// the range's character count plus one.
std::int64_t count_str(const StrText& s, std::string_view sub, OptInt start, OptInt end);

// startswith/endswith for one str prefix (or suffix) against a range that
// clamp_char_range gave; the caller walks a tuple of them, computing the
// range once.
bool affix_matches(std::string_view text, const TextRange& range, std::string_view affix, bool suffix);

// split/rsplit. sep absent means whitespace (White_Space). A negative or
// absent maxsplit means no limit. An empty sep is ValueError
// "empty separator".
TextResult<std::vector<std::string_view>> split_str(std::string_view text, std::optional<std::string_view> sep,
                                                    OptInt maxsplit, bool reverse);

// The whitespace scans of split, for callers that take the pieces one at a
// time: the first whitespace character at or after pos (text.size() if none),
// and the first non-whitespace one.
std::size_t find_white_space(std::string_view text, std::size_t pos);
std::size_t skip_white_space(std::string_view text, std::size_t pos);

// Lines ended by "\n", "\r" or "\r\n" only; keepends keeps the line ends.
std::vector<std::string_view> splitlines_str(std::string_view text, bool keepends);

// partition/rpartition: (before, sep, after); not found gives (text, "", "")
// forward and ("", "", text) backward. An empty sep is ValueError.
struct Partition {
  std::string_view before;
  std::string_view sep;
  std::string_view after;
};
TextResult<Partition> partition_str(std::string_view text, std::string_view sep, bool reverse);

// replace: the first `count` non-overlapping matches of old, or all of them
// when count is absent or negative. An empty old matches at every character
// boundary, start and end included. OverflowError "replace string is too
// long" when the result would pass kMaxTextBytes.
TextResult<std::string> replace_str(std::string_view text, std::string_view old, std::string_view repl,
                                    OptInt count);

std::string_view remove_prefix(std::string_view text, std::string_view prefix);
std::string_view remove_suffix(std::string_view text, std::string_view suffix);

// strip/lstrip/rstrip: White_Space when chars is absent, else the characters
// of chars (an empty chars removes nothing).
std::string_view strip_str(std::string_view text, std::optional<std::string_view> chars, bool left, bool right);

// The fill character of a padder: the first character of fillchar, a space
// when it is empty.
std::string_view fill_char(std::string_view fillchar);

// Padders: a width not above the character count gives the text unchanged.
// `fill` is one character (fill_char). OverflowError "padded string is too
// long" when the result would pass kMaxTextBytes.
enum class Align : unsigned char { Left, Right };
TextResult<std::string> center_str(const StrText& s, std::int64_t width, std::string_view fill);
TextResult<std::string> justify_str(const StrText& s, std::int64_t width, std::string_view fill, Align align);
TextResult<std::string> zfill_str(const StrText& s, std::int64_t width);

// Tabs to spaces up to the next multiple of tabsize (absent means 8); a line
// feed resets the column, a carriage return does not. A tab size of 0 or less
// removes tabs. OverflowError "new string is too long" past kMaxTextBytes.
TextResult<std::string> expandtabs_str(std::string_view text, OptInt tabsize);

// The items with sep between neighbours. OverflowError "join() result is too
// long for a Python string" past kMaxTextBytes.
TextResult<std::string> join_str(std::string_view sep, std::span<const std::string_view> items);

}  // namespace tessaran
