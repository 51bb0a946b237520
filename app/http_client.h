// The worker thread's outbound HTTP client: one libcurl multi handle per
// thread, its sockets and timer watched on the worker's io_context (no
// thread per request, nothing blocks the worker), transfers that report
// back through a completion queue the host turn drains. A streamed answer
// holds at most one body frame waiting for the script, plus the one libcurl
// keeps while the transfer is paused: a slow reader slows the upstream
// instead of filling memory. Everything here belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaran {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpCompletion;

struct HttpCall {
  std::string method;
  std::string url;
  HttpHeaders headers;  // sent in order, repeated names all sent
  std::optional<std::vector<std::uint8_t>> body;
  std::optional<double> timeout;  // seconds, > 0; absent: no limit
  bool stream = false;
  std::uint64_t token = 0;
  std::int64_t request_key = 0;  // the request that made the call; 0: none
  // A whole answer larger than this fails (the client's limit when absent).
  std::optional<std::uint64_t> body_limit;
  // When set, the call's one completion goes here, called from this
  // thread's io_context (never inside start), instead of the queue the
  // host turn drains.
  std::function<void(HttpCompletion)> on_done;
};

struct HttpCompletion {
  enum Kind : std::uint8_t { Response, Streamed, Failed, Chunk } kind = Failed;
  enum Item : std::uint8_t { Data, End, Error } item = Data;  // Chunk only
  std::uint64_t token = 0;   // the future's token
  std::uint64_t stream = 0;  // Chunk: the stream read
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::vector<std::uint8_t> data;  // Response body, Chunk data
  std::string error;               // Failed, Chunk error
};

struct HttpClientSettings {
  std::uint64_t body_limit = 16'777'216;  // whole answers
  double stream_idle = 60;                // seconds a stream may wait unread
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // This thread's client, built on first use with the published settings;
  // the error is libcurl's text.
  [[nodiscard]] static std::expected<HttpClient*, std::string> thread_client();
  // This thread's client when one was built.
  [[nodiscard]] static HttpClient* existing();

  // Starts a transfer; its outcome arrives as one completion.
  void start(HttpCall call);
  // Fails call `token` without starting it (the completion comes later,
  // like every other).
  void refuse(std::uint64_t token, std::string error);
  // Starts reading the next item of `stream` for future `token`; false when
  // no readable stream has that token (unknown, ended, closed, or already
  // being read).
  [[nodiscard]] bool chunk(std::uint64_t token, std::uint64_t stream);
  // Drops the stream (and its transfer) when it waits in the table.
  void close(std::uint64_t stream);
  // After a data item was delivered: the stream waits in the table again.
  void give_back(std::uint64_t stream);
  // The stream is finished with (end, error, or nobody wants it).
  void drop(std::uint64_t stream);

  [[nodiscard]] std::optional<HttpCompletion> take_completion();
  [[nodiscard]] bool has_completions() const;
  // Transfers not yet reported, chunk reads waiting: what the loop waits on.
  [[nodiscard]] bool busy() const;

  // Drives the transfers for up to `seconds` without the worker's loop
  // (where the thread blocks: hooks, waits inside a request's step);
  // returns early once a completion is queued.
  void drive_for(double seconds);

  // Releases streams whose request is over (`alive` says no) or that waited
  // unread longer than the idle time. Runs by itself on a timer too, with
  // the predicate last given here.
  void sweep(std::function<bool(std::int64_t)> alive);

  // Counts for tests: streams in the table or being read, transfers running.
  [[nodiscard]] std::size_t stream_count() const;
  [[nodiscard]] std::size_t transfer_count() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared: queued handlers hold it weakly
};

}  // namespace tessaran
