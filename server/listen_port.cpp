// Decimal port texts above 65535 are refused before they reach the resolver.
#include "server/listen_port.h"

#include <algorithm>

namespace tessaran {

std::optional<std::string> port_out_of_range(std::string_view port) {
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  if (digits.size() <= 4 || (digits.size() == 5 && digits <= "65535")) return std::nullopt;
  return "port " + std::string(port) + " is out of range (0 to 65535)";
}

}  // namespace tessaran
