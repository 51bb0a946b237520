// Watches the frames a WebSocket client sends for a close frame whose reason
// is not UTF-8, so the close we answer with can say 1007 (inconsistent
// data) instead of the protocol error the WebSocket library sends for it.
// Only frame boundaries are tracked: headers are read, payloads skipped,
// except a close frame's (at most 125 bytes by the protocol).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaran {

class ClientCloseCheck {
 public:
  // Bytes as they came from the client, in order.
  void feed(std::string_view bytes);
  // A close frame with a code and a reason that is not UTF-8 has arrived.
  [[nodiscard]] bool bad_reason() const { return bad_; }

 private:
  std::string head_;            // the frame header so far
  std::uint64_t left_ = 0;      // payload bytes of the current frame still to come
  bool in_payload_ = false;
  bool close_ = false;          // the current frame is a close frame
  std::string payload_;         // a close frame's payload, still masked
  bool bad_ = false;
  bool done_ = false;           // a close frame was read: nothing after it counts

  void end_close();
};

// Rewrites a server close frame with code 1002 (protocol error) to 1007;
// false, leaving it alone, for anything else.
[[nodiscard]] bool close_as_bad_data(std::string& frame);

}  // namespace tessaran
