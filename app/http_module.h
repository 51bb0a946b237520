// The `_http` module: outbound requests that return an asyncio future at
// once, answers taken whole (under --http-body-limit) or read as a stream
// frame by frame, and the host turn's step that resolves those futures from
// the thread's client. Tokens, futures and streams are per worker thread.
#pragma once

#include <optional>
#include <string>

namespace tessaran {

class Vm;

void register_http_module(Vm& vm);

// The host turn's `_http` step: every queued completion resolves its future
// (streams of requests that are over are released first). The error is the
// rendered exception of a script call, or of `_http._pending` gone missing.
[[nodiscard]] std::optional<std::string> resolve_http_completions(Vm& vm);

// Where the thread blocks rather than returning to its loop: drives this
// thread's transfers for up to `seconds`, returning early at a completion.
// False (at once) when no transfer is running.
bool drive_http_for(double seconds);

}  // namespace tessaran
