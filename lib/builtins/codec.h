// Text encodings of str.encode and bytes.decode: UTF-8, ASCII and Latin-1.
//
// A name the runtime has no codec for is a LookupError, never a silent
// UTF-8: a script that asks for cp1252 must not get bytes it did not ask
// for. The calls without arguments are UTF-8 with replacement on decode
// (decode_utf8_replace), which cannot fail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/builtins/text_result.h"

namespace tessaran {

enum class Encoding : unsigned char { Utf8, Ascii, Latin1 };
enum class CodecErrors : unsigned char { Strict, Replace, Ignore };

// Encoding names as Python spells them, case, "-", "_" and spaces aside:
// utf-8 (utf8, u8, utf), ascii (us-ascii, 646), latin-1 (latin1, latin,
// iso-8859-1, iso8859-1, 8859, cp819, l1). Others: LookupError
// "unknown encoding: <name>".
TextResult<Encoding> lookup_encoding(std::string_view name);
// "strict", "replace", "ignore"; others: LookupError "unknown error handler
// name '<name>'".
TextResult<CodecErrors> lookup_error_handler(std::string_view name);
// The codec's own name in messages ("utf-8", "ascii", "latin-1").
std::string_view encoding_name(Encoding enc);

// A str's text in an encoding. Characters the encoding lacks: UnicodeError
// "'ascii' codec can't encode character '\xe9' in position 0: ordinal not in
// range(128)" when strict, "?" with replace, nothing with ignore.
TextResult<std::vector<std::uint8_t>> encode_text(std::string_view text, Encoding enc, CodecErrors errors);

// Bytes to text. Ill-formed input: UnicodeError "'utf-8' codec can't decode
// byte 0xff in position 0: invalid start byte" when strict, one U+FFFD per
// maximal ill-formed subsequence with replace, nothing with ignore.
TextResult<std::string> decode_bytes(std::span<const std::uint8_t> data, Encoding enc, CodecErrors errors);

// UTF-8 decoding that replaces each maximal ill-formed subsequence by one
// U+FFFD (the Unicode Standard's substitution practice).
std::string decode_utf8_replace(std::span<const std::uint8_t> data);

}  // namespace tessaran
