// The metrics listener: a plain-HTTP listener of its own, on the thread
// "metrics", answering GET /metrics with the exposition text and every other
// path with 404. Asio and Beast stay inside metrics_listener.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessaran {

// Resolves "HOST:PORT" ("[::1]:9100" for IPv6) and binds and listens on the
// first resolved address that accepts, non-blocking and close-on-exec. The
// error is "--metrics <address as configured>: <error text>". The caller
// owns the descriptor until it hands it to start_metrics_thread.
[[nodiscard]] std::expected<int, std::string> bind_metrics_socket(std::string_view address);

// The local port of a bound socket (0 when it cannot be read).
[[nodiscard]] std::uint16_t socket_local_port(int fd);

// Starts the detached thread "metrics" serving on `fd`, which it takes over.
// The error is the system's text when the thread cannot start. Failures on
// the thread are written as "tessaran-server: metrics: <error>" and end it;
// requests are still counted.
[[nodiscard]] std::expected<void, std::string> start_metrics_thread(int fd);

// The answer the listener gives for a request target: status, content type
// and body. Exposed so the routing rule can be tested without a socket.
struct MetricsAnswer {
  unsigned status;
  std::string content_type;
  std::string body;
};
[[nodiscard]] MetricsAnswer metrics_handler(std::string_view target);

}  // namespace tessaran
