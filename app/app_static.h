// What the pipeline asks the app outside a request: the CORS header pairs
// for a static answer, and the whole body of a streamed answer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tessaran {

// app.cors_headers(origin) as (name, value) pairs of str; no pairs when the
// app cannot be had, has no such method, raises or answers another shape.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> app_cors_headers(const std::string& origin);

// Pulls a streamed answer's items (stream.next(), each an item or a
// coroutine that finishes with one) until the stream ends, then removes its
// entries. This build's connection driver takes whole bodies, so the body is
// gathered here, at most `limit` bytes. A failure is written to standard
// error as "tessaran-server: stream <id> failed[ while parked]: <text>" and
// given back as the error.
[[nodiscard]] std::expected<std::string, std::string> read_stream_body(std::uint32_t id, std::uint64_t limit);

}  // namespace tessaran
