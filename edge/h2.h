// One HTTP/2 server connection as a byte pump: received bytes go in, frames
// to send come out, and each complete request is handed to the service
// during receive(); its answer may come then or later (then on_output is
// called so the driver sends it). No I/O of its own; the Asio driver owns the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edge/http.h"

namespace tessaran {

// File bytes of a DATA frame left out of the output because the file cache
// holds them in memory: they belong at offset `at` of it, and a plain socket
// writes them from there (gathered with the frames around them, no copy
// through the output). `keep` holds the memory until then.
struct H2FileSpan {
  std::size_t at = 0;
  std::shared_ptr<const std::string> keep;
  const char* data = nullptr;
  std::size_t length = 0;
};

class H2Session {
 public:
  H2Session(const Service& service, std::string peer_ip, std::uint16_t peer_port);
  H2Session(AsyncService service, std::string peer_ip, std::uint16_t peer_port);
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Called when an answer given after receive() returned has frames to send.
  void set_on_output(std::function<void()> f);
  // Feeds bytes read from the client (the connection preface included).
  // False on a protocol error or flood: read no more; take_output still
  // gives the GOAWAY that ends the connection.
  [[nodiscard]] bool receive(const std::uint8_t* data, std::size_t len);
  // Appends frames waiting to be sent, up to about `budget` bytes. Answers
  // are built here, not when their request completes: a stream reset in the
  // same read never costs an answer, and none is built while its flow
  // control window is closed or the connection holds its cap of open files.
  // False on a fatal error. With `spans`, file payloads held in memory are
  // not copied into `out` but marked there (the budget counts them).
  [[nodiscard]] bool take_output(std::string& out, std::size_t budget, std::vector<H2FileSpan>* spans = nullptr);
  // True while either side still wants the connection.
  [[nodiscard]] bool alive() const;
  [[nodiscard]] bool want_write() const;
  // GOAWAY: the open streams finish, new ones are refused.
  void shutdown();
  // A keep-alive PING; ping_acked() says whether its ACK came back.
  void send_ping();
  [[nodiscard]] bool ping_outstanding() const;
  [[nodiscard]] std::size_t open_streams() const;
  // Frames queued to send (DATA not counted): the driver stops reading
  // while these wait behind a write the peer does not take.
  [[nodiscard]] std::size_t queued_frames() const;
  // Streams that still wait for request bytes from the client.
  [[nodiscard]] std::size_t streams_reading() const;
  // Resets every stream that still waits for request bytes.
  void reset_reading_streams();
  // Resets every stream whose answer made no progress for `stall`: not yet
  // begun (window closed, or behind the file cap) or with body left that
  // the client's window does not let out. What they hold is released.
  void reset_stalled(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds stall);
  // While the connection is idle (no stream, nothing to send): gives back
  // the buffers of a cut frame, of queued frames and of answer heads; they
  // are taken again with the next frame. True when any was held.
  bool release_idle();
  // Answer files this connection holds open.
  [[nodiscard]] std::size_t files_open() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaran
