// The body of a streamed answer: the stream object's items (stream.next(),
// each an item or a coroutine that finishes with one) pulled one at a time
// on the worker thread. Either sent as they come into a channel the
// connection reads (app_request_task), or gathered whole where the answer
// must be known in full (HEAD, a thread without a worker loop). Both remove
// the stream's entries when it ends, fails or its reader leaves, and write a
// failure to standard error as
// "tessaran-server: stream <id> failed[ while parked]: <text>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "edge/channel_body.h"

namespace tessaran {

// Starts the task that feeds stream `id` into `tx`, on this thread's worker
// loop. A receiver that goes away releases the stream, and a chunk
// coroutine parked at that moment is cancelled.
void app_request_task(std::uint32_t id, std::shared_ptr<ChannelSender> tx);

// Gathers stream `id` whole, at most `limit` bytes, driving parked chunks
// with the blocking wait.
[[nodiscard]] std::expected<std::string, std::string> read_stream_body(std::uint32_t id, std::uint64_t limit);

// Streams being fed on this thread (for tests and the end of a worker).
[[nodiscard]] std::size_t stream_tasks_running();

}  // namespace tessaran
