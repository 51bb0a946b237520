// Forwarding one request to a CPython worker and taking its answer back on
// the request's own thread: the Request frame, the head turned into
// status, headers and body (or a stream fed by the chunk pump), and the
// pool's error answers. Nothing here fails: every failure is an answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/request.h"
#include "edge/channel_body.h"
#include "edge/http.h"
#include "pool/pool.h"

namespace tessaran {

struct ForwardAnswer {
  // Set: the answer as it stands (the pool's 503, or a 500 with a fault id).
  std::optional<HttpResponse> ready;
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<ChannelBody> stream;  // set: the body comes from the worker's chunks
};

using ForwardDone = std::function<void(ForwardAnswer)>;

// The Request frame's JSON object (compact, keys in byte order).
[[nodiscard]] std::string request_json(const RequestContext& ctx);
// The whole Request frame for `ctx` under `id`, built in one buffer.
[[nodiscard]] std::string request_frame(const RequestContext& ctx, std::uint32_t id);

// Sends the request to the next live worker; `done` gets the answer on
// this thread. The returned function gives the request up (the client
// left, or its time-out won): the worker is told to cancel and `done` is
// not called.
[[nodiscard]] std::function<void()> forward_request(const RequestContext& ctx, ForwardDone done);

// The head of a ResponseHead payload: its status, headers and stream flag,
// or the 500's cause.
struct ParsedHead {
  std::uint16_t status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  bool stream = false;
  std::string body;
};
[[nodiscard]] std::expected<ParsedHead, std::string> parse_response_head(const WorkerReply& reply);

// The 503 "a worker went away" answer, logged with the failure text.
[[nodiscard]] HttpResponse worker_gone_answer(std::optional<std::string_view> request_id, std::string_view text);

// The CORS headers the app adds to a static answer for `origin`, asked of
// a worker and waited for at most `wait`; none when anything fails.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> cpython_cors_headers(const std::string& origin,
                                                                                  std::chrono::milliseconds wait);

// Feeds the chunks of streamed request `id` of `worker` into `tx`.
void poll_chunk(std::size_t worker, std::uint32_t id, std::shared_ptr<ChannelSender> tx);

}  // namespace tessaran
