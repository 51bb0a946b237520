// Absolute-form targets and the text test of a path. An absolute target
// must name an http or https URI with a host and no user part; what the
// layers see is its path and query.
#include "edge/target.h"

#include "vm/text.h"

namespace tessaran {

std::string percent_decode_path(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool target_is_text(std::string_view target) {
  if (!is_valid_utf8(target)) return false;
  std::string_view path = target.substr(0, target.find('?'));
  if (path.find('%') == std::string_view::npos) return true;
  return is_valid_utf8(percent_decode_path(path));
}

TargetForm read_target_form(std::string_view target) {
  TargetForm f;
  if (target.empty() || target.front() == '/' || target == "*") return f;
  std::size_t sep = target.find("://");
  if (sep == std::string_view::npos) return f;  // authority form (CONNECT) or junk
  std::string_view scheme = target.substr(0, sep);
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return f;
  f.absolute = true;
  std::string_view rest = target.substr(sep + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!(ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https")) || authority.empty() ||
      authority.find('@') != std::string_view::npos || (!rest.empty() && rest.front() == '#')) {
    f.bad = true;
    return f;
  }
  f.authority = std::string(authority);
  f.origin = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return f;
}

}  // namespace tessaran
