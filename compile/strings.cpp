// String literal values: what the escapes of a str or bytes literal mean.
// Unknown escapes keep their backslash, as in CPython.
#include "compile/strings.h"

#include <fmt/format.h>

#include "compile/unicode.h"

namespace tessaran::compile {

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool decode_string_body(std::string_view b, bool raw, bool bytes, std::string& out, StringDecodeError& err) {
  size_t n = b.size();
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n;) {
    char c = b[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < n && b[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (bytes && static_cast<unsigned char>(c) >= 0x80) {
      err = {"bytes can only contain ASCII literal characters", i, 1};
      return false;
    }
    if (c != '\\' || raw) {
      if (c == '\\' && raw && i + 1 < n && b[i + 1] == '\r') {
        // raw: backslash stays, the newline is normalised next round
        out += '\\';
        i++;
        continue;
      }
      out += c;
      i++;
      continue;
    }
    if (i + 1 >= n) {
      out += '\\';
      i++;
      continue;
    }
    char e = b[i + 1];
    size_t start = i;
    i += 2;
    switch (e) {
      case '\n': break;
      case '\r': if (i < n && b[i] == '\n') i++; break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2 && i < n && b[i] >= '0' && b[i] <= '7'; k++) v = v * 8 + static_cast<uint32_t>(b[i++] - '0');
        if (bytes) out += static_cast<char>(v & 0xFF);
        else utf8_append(out, v);
        break;
      }
      case 'x': {
        int h1 = i < n ? hexval(b[i]) : -1;
        int h2 = i + 1 < n ? hexval(b[i + 1]) : -1;
        if (h1 < 0 || h2 < 0) {
          size_t len = (h1 < 0 ? 0 : 1) + 2;
          err = {bytes ? fmt::format("(value error) invalid \\x escape at position {}", start)
                       : fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: truncated \\xXX escape",
                                     start, start + len - 1),
                 start, len};
          return false;
        }
        uint32_t v = static_cast<uint32_t>(h1 * 16 + h2);
        i += 2;
        if (bytes) out += static_cast<char>(v);
        else utf8_append(out, v);
        break;
      }
      case 'u': case 'U': case 'N': {
        if (bytes) {
          out += '\\';
          out += e;
          break;
        }
        if (e == 'N') {
          size_t close = i < n && b[i] == '{' ? b.find('}', i) : std::string_view::npos;
          if (close == std::string_view::npos || close == i + 1) {
            err = {fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: malformed \\N character escape",
                               start, std::min(n, start + 2) - 1),
                   start, 2};
            return false;
          }
          auto cp = char_by_name(b.substr(i + 1, close - i - 1));
          if (!cp) {
            err = {fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: unknown Unicode character name",
                               start, close),
                   start, close + 1 - start};
            return false;
          }
          utf8_append(out, *cp);
          i = close + 1;
          break;
        }
        size_t want = e == 'u' ? 4 : 8;
        uint32_t v = 0;
        size_t k = 0;
        for (; k < want && i + k < n && hexval(b[i + k]) >= 0; k++) v = v * 16 + static_cast<uint32_t>(hexval(b[i + k]));
        if (k < want) {
          err = {fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: truncated \\{}{} escape",
                             start, start + 1 + k, e, e == 'u' ? "XXXX" : "XXXXXXXX"),
                 start, 2 + k};
          return false;
        }
        if (v > 0x10FFFF) {
          err = {fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: illegal Unicode character",
                             start, start + 1 + want),
                 start, 2 + want};
          return false;
        }
        i += want;
        utf8_append(out, v);
        break;
      }
      default:
        out += '\\';
        i--;  // the character after the backslash is ordinary
        break;
    }
  }
  return true;
}

}  // namespace tessaran::compile
