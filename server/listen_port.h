// The port check the two listeners' binds share: the resolver takes any
// decimal number and keeps its low 16 bits, so 99999 would bind 34463.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

// The refusal text of a decimal port above 65535 ("port 99999 is out of
// range (0 to 65535)"); none for a port in range or a service name, which
// the resolver judges itself.
[[nodiscard]] std::optional<std::string> port_out_of_range(std::string_view port);

}  // namespace tessaran
