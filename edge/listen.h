// Binding a TCP listening socket from an address text ("host:port" or
// "[v6]:port"), every resolved address tried in turn, and reading back the
// address a socket is bound to.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

// The listening socket (blocking, close-on-exec); the error is the address
// text, ": " and the reason.
[[nodiscard]] std::expected<int, std::string> bind_tcp_listener(const std::string& text);

struct BoundAddr {
  std::string text;  // "127.0.0.1:8443" or "[::1]:8443"
  std::uint16_t port = 0;
};

// The socket's local address; the error is the operating system's text.
[[nodiscard]] std::expected<BoundAddr, std::string> bound_addr(int fd);

}  // namespace tessaran
