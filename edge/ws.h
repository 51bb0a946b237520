// A WebSocket connection on the server side, taken over from the HTTP/1
// driver once it has written the 101 answer: messages in, messages out, the
// protocol's own work (masking checks, UTF-8 checks of text, answers to
// pings, the close exchange) done inside. One read and one write may be
// under way at a time; every callback runs on the connection's thread.
// Every write has a deadline (a client that stops reading is dropped), and
// after a close frame of ours the client has a few seconds to answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaran {

struct WsSettings {
  std::uint64_t max_message = 8'388'608;
  std::size_t write_buffer = 8192;
  // Longest time one write may take before the connection is dropped.
  std::chrono::nanoseconds write_stall = std::chrono::seconds(30);
  // After a close frame is sent or received, how long the exchange may take.
  std::chrono::nanoseconds close_wait = std::chrono::seconds(5);
};

struct WsCloseFrame {
  std::uint16_t code = 1000;
  std::string reason;
};

// A message handed to the connection for sending.
struct WsMessage {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Pong, Close } kind = Kind::Text;
  std::string data;  // text, bytes or a ping/pong payload
  std::optional<WsCloseFrame> close;  // Close: absent sends a close frame without a code
};

class WsChannel {
 public:
  enum class Got : std::uint8_t { Text, Binary, Ended };
  // Ended: the client's close frame, a protocol violation, a message over
  // the limit or a broken connection.
  using ReadDone = std::function<void(Got, std::string)>;
  using WriteDone = std::function<void(bool ok)>;

  virtual ~WsChannel() = default;
  // The next text or binary message; pings and pongs are handled inside.
  virtual void read(ReadDone done) = 0;
  // Writes and flushes one message; a Close also waits for the exchange
  // to finish (bounded by close_wait). False: the connection is unusable.
  virtual void write(WsMessage message, WriteDone done) = 0;
};

// What a 101 answer carries: the settings of the WebSocket connection and
// the session that takes it. The driver calls `start` after the answer is
// written; when the switch fails, `start` is dropped without a call.
struct Upgrade {
  WsSettings settings;
  std::function<void(std::shared_ptr<WsChannel>)> start;
};

// The close code and reason as they may go on the wire: a code the
// protocol does not allow a peer to send (below 1000, 1004 to 1006, 1015,
// the unassigned 1016 to 2999, 5000 and above) becomes 1000, and the
// reason is cut to at most 123 bytes without splitting a UTF-8 sequence.
[[nodiscard]] WsCloseFrame wire_close_frame(std::uint16_t code, std::string reason);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
[[nodiscard]] std::string websocket_accept(std::string_view key);

}  // namespace tessaran
