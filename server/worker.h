// worker_thread_main: one worker's body. Subscribes to the StopSignal,
// builds its router once and serves its own handle of the listening socket
// on the edge's single-threaded loop until the signal fires and every
// connection it accepted has ended.
#pragma once

#include <expected>
#include <future>
#include <optional>
#include <memory>
#include <string>

namespace tessaran {

class ConnLimiter;
class TlsServerConfig;
struct SignInSettings;

struct WorkerStart {
  int listen_fd = -1;  // this worker's own non-blocking dup; the worker closes it
  std::shared_ptr<ConnLimiter> limiter;  // absent without --conn-limit
  std::shared_ptr<TlsServerConfig> tls;  // absent without TLS
  std::shared_ptr<const SignInSettings> sign_in;  // absent without --auth google
  // Present for the workers that start the app before accepting: gets
  // nothing when it started, else the start step's error text.
  std::shared_ptr<std::promise<std::optional<std::string>>> start_report;
};

[[nodiscard]] std::expected<void, std::string> worker_thread_main(WorkerStart start);

// A duplicate of the listening socket in non-blocking mode; the error is the
// operating system's text.
[[nodiscard]] std::expected<int, std::string> set_nonblocking_listener(int fd);

}  // namespace tessaran
