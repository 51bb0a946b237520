// The request target as the layers above see it: always origin form (an
// absolute-form target is taken apart here), and a path whose text, once
// percent-decoded, is UTF-8. Pure functions over the received bytes.
#pragma once

#include <string>
#include <string_view>

namespace tessaran {

// "%XX" escapes turned into their bytes; a "%" not followed by two hex
// digits stays as it is.
[[nodiscard]] std::string percent_decode_path(std::string_view path);

// Whether a target's path may be handed on: the target as received is
// UTF-8 (raw bytes above 127 included) and so is its path once decoded, so
// an overlong or broken sequence cannot pass for "." or "/".
[[nodiscard]] bool target_is_text(std::string_view target);
// The refusal's words (with 400).
inline constexpr std::string_view kNotText = "a request target that is not UTF-8 text";

struct TargetForm {
  bool absolute = false;  // "scheme://authority/path?query"
  bool bad = false;       // absolute, but not an http(s) URI with a host
  std::string authority;  // with `absolute`
  std::string origin;     // with `absolute`: path ("/" when empty) and query
};

// Reads an absolute-form target; anything else (origin form, "*", a
// CONNECT authority) gives absolute = false.
[[nodiscard]] TargetForm read_target_form(std::string_view target);

}  // namespace tessaran
