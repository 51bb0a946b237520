// Decoding of string literal bodies: escapes, newlines, \N{...} names.
#pragma once

#include <string>
#include <string_view>

namespace tessaran::compile {

struct StringDecodeError {
  std::string message;
  size_t offset = 0;  // within the body
  size_t length = 1;
};

// Appends the value of a literal body (the text between the quotes) to out.
// raw: no escapes; bytes: the value is bytes and only ASCII may be written
// literally. CRLF and CR in the body become "\n". Returns false and fills err
// on a bad escape.
bool decode_string_body(std::string_view body, bool raw, bool bytes, std::string& out,
                        StringDecodeError& err);

}  // namespace tessaran::compile
