// One worker's event loop: accepts on its own handle of the listening socket,
// admits each connection through the limiter and drives it as HTTP/1.1 or
// HTTP/2 (chosen from the first bytes) until it ends. Single-threaded: the
// service runs on the thread that called run(); only stop() may be called
// from another thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "edge/conn_limit.h"
#include "edge/http.h"

namespace boost::asio {
class io_context;
}

namespace tessaran {

class TlsServerConfig;

struct DriverSettings {
  // HTTP/1: the request head must arrive within this, counted from when the
  // connection starts waiting for a request (idle keep-alive included).
  std::chrono::nanoseconds header_timeout = std::chrono::seconds(10);
  // Longest pause while reading a request body or writing an answer.
  std::chrono::nanoseconds stall_timeout = std::chrono::seconds(30);
  std::chrono::nanoseconds h2_ping_interval = std::chrono::seconds(30);
  std::chrono::nanoseconds h2_ping_timeout = std::chrono::seconds(20);
  // After the stop notice, how long idle keep-alive connections stay usable.
  std::chrono::nanoseconds drain_delay = std::chrono::seconds(1);
  std::shared_ptr<ConnLimiter> limiter;  // absent: every connection admitted
  std::shared_ptr<TlsServerConfig> tls;  // absent: plain TCP
  // Run on the worker's thread when the stop notice comes, before the
  // connections are told (the WebSocket sessions' close frames).
  std::function<void()> before_stop;
  // One of the main listener's workers, which share its backlog: takes part
  // in the accept share (edge/accept_share.h).
  bool accept_share = false;
};

class EdgeWorker {
 public:
  // Takes ownership of listen_fd (a dup of the listening socket).
  EdgeWorker(int listen_fd, DriverSettings settings, Service service);
  EdgeWorker(int listen_fd, DriverSettings settings, AsyncService service);
  ~EdgeWorker();
  EdgeWorker(const EdgeWorker&) = delete;
  EdgeWorker& operator=(const EdgeWorker&) = delete;

  // Accepts and serves until stop() has been called and every connection
  // has ended. The error is the operating system's text when the listening
  // handle cannot be taken.
  [[nodiscard]] std::string run();
  // Thread-safe: stop accepting, close the handle and drain the connections.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The io_context of the EdgeWorker running on this thread (inside run()),
// or nullptr: what the app's event loop schedules its turns on.
[[nodiscard]] boost::asio::io_context* current_worker_io();

}  // namespace tessaran
