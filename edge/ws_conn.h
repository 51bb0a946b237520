// Internal to edge: the WebSocket channel over a connection the HTTP/1
// driver gives up after its 101 answer.
#pragma once

#include <memory>
#include <string>

#include "edge/conn_stream.h"
#include "edge/ws.h"

namespace tessaran {

// `prefix`: bytes the client sent after its request, read before the
// socket. `hold` lives as long as the channel (the worker's count of
// upgraded connections, the connection's limiter and descriptor places).
// Null when the stream cannot be opened.
[[nodiscard]] std::shared_ptr<WsChannel> make_ws_channel(ConnStream stream, std::string prefix,
                                                         const WsSettings& settings, std::shared_ptr<void> hold);

}  // namespace tessaran
