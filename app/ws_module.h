// The `_ws` host module and the WebSocket sessions of this worker thread:
// the socket table, the session that runs the app's handler for the life of
// an upgraded connection, its two relays and the completions the host turn
// hands to the script's futures. Everything here runs on the worker thread
// that accepted the connection; socket ids are per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/request.h"

namespace tessaran {

class Vm;
class WsChannel;

void register_ws_module(Vm& vm);

// The `_ws` step of a host turn: every completion received so far resolves
// its future. The error is the rendered exception of a script call.
[[nodiscard]] std::optional<std::string> resolve_ws_completions(Vm& vm);

// Runs the app's handler for an upgraded connection (method "WEBSOCKET",
// the socket id under "ws") until it ends. `ctx` is the upgrade request's.
void start_websocket_session(std::shared_ptr<WsChannel> channel, RequestContext ctx);

// The stop notice: every session of this worker gets a close frame 1001
// "the server is restarting" when its outgoing queue has room now.
void restart_notice();

// The worker's loop has ended: sessions, queues and completions go.
void ws_worker_reset();

// This thread's open sessions and outstanding `_ws` futures (tests).
[[nodiscard]] std::size_t ws_socket_count();
[[nodiscard]] std::uint64_t ws_outstanding();

}  // namespace tessaran
