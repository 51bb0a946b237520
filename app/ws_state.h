// Internal to the `_ws` files: this worker thread's WebSocket state.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/ws_queue.h"
#include "edge/ws.h"

namespace tessaran {

struct WsIncoming {
  enum class Kind : std::uint8_t { Text, Binary, Closed } kind = Kind::Closed;
  std::string data;
};

using WsOutQueue = WsQueue<WsMessage>;
using WsInQueue = WsQueue<WsIncoming>;

struct WsSocket {
  WsOutQueue::Sender outgoing;
  std::optional<WsInQueue::Receiver> incoming;  // absent while a recv waits, or for good after the end
};

struct WsCompletion {
  enum class Kind : std::uint8_t { Text, Binary, Closed, Sent } kind = Kind::Closed;
  std::uint64_t token = 0;
  std::uint64_t socket = 0;
  std::optional<WsInQueue::Receiver> incoming;
  std::string data;
  bool accepted = false;
};

struct WsWorkerState {
  std::uint64_t next_id = 1;
  std::deque<WsCompletion> completions;
  std::map<std::uint64_t, WsSocket> sockets;
};

[[nodiscard]] WsWorkerState& ws_state();

}  // namespace tessaran
