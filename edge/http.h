// The request and answer that the connection driver hands to a service and
// takes back, for HTTP/1.1 and HTTP/2 alike. Header names are lower case.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edge/channel_body.h"

namespace tessaran {

struct Header {
  std::string name;  // lower case
  std::string value;
};

using Headers = std::vector<Header>;

// Makes `s` a copy of `v` in one pass: assign's general path (overlap, a
// replaced middle) costs more than the copy itself on short header texts.
inline void set_text(std::string& s, std::string_view v) {
  s.resize_and_overwrite(v.size(), [v](char* p, std::size_t) {
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return v.size();
  });
}

// First value of a header, or nullptr.
[[nodiscard]] const std::string* find_header(const Headers& h, std::string_view name);
// Replaces every value of the header by one.
void set_header(Headers& h, std::string_view name, std::string value);
void remove_header(Headers& h, std::string_view name);

struct HttpRequest {
  std::string method;
  std::string target;  // origin form: path and query as received
  Headers headers;
  std::string body;  // up to kMaxBufferedBody bytes
  bool body_read = true;  // false when the body was left unread (too large or chunked)
  bool body_streams = false;  // an unread body is fed to a BodyReader the service gives
  int version = 11;  // 10, 11 or 20
  std::string peer_ip;  // the TCP peer's address
  std::uint16_t peer_port = 0;
  bool upgradable = false;  // the connection can switch to WebSocket (HTTP/1)

  [[nodiscard]] const std::string* header(std::string_view name) const {
    return find_header(headers, name);
  }
  // The path part of the target (before "?"); "/" for an empty one.
  [[nodiscard]] std::string_view path() const;
};

// Bodies up to this size are read before the service is called; a larger or
// chunked HTTP/1 body is not: the service reads it through a BodyReader, or
// the connection closes after the answer.
inline constexpr std::size_t kMaxBufferedBody = 65536;

// An open file and the byte range of it that forms an answer body.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool counted = false;  // holds a place in the descriptor budget
  // When set, fd belongs to this open file (kept open by a cache and shared
  // by many answers) and is not closed here. Readers always give offsets
  // (pread, sendfile), so sharing a descriptor is safe.
  std::shared_ptr<const FileBody> shares;
  // The whole file's bytes (from its start, not from `offset`) when the
  // file cache holds them in memory: senders then copy or write from here
  // instead of reading the descriptor.
  std::shared_ptr<const std::string> bytes;
  // The range's bytes in memory, or nullptr when they must be read from fd.
  [[nodiscard]] const char* held() const {
    return bytes && offset + length <= bytes->size() ? bytes->data() + offset : nullptr;
  }
  // Takes `fd` as an answer body counted in the descriptor budget; nullptr,
  // leaving fd to the caller, when the process is short of descriptors.
  [[nodiscard]] static std::shared_ptr<FileBody> adopt(int fd);
  // A range of an open file, keeping that file open while it is sent.
  [[nodiscard]] static std::shared_ptr<FileBody> range_of(std::shared_ptr<const FileBody> open,
                                                          std::uint64_t offset, std::uint64_t length);
  FileBody() = default;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();
};

struct HttpResponse;
struct Upgrade;

// An answer given later: called at most once, on the connection's thread.
using Reply = std::function<void(HttpResponse&&)>;
// Called by the driver when the client left before the reply came; after it
// the service must not call the reply.
using Abandon = std::function<void()>;

// A request body read as it arrives, for bodies the driver does not buffer.
// The service answers such a request's head with `read_body` set instead of
// an answer; the driver then feeds the body piece by piece and takes the
// answer from finish(), at once or later. Dropping the reader unfinished
// (the client went away) must release whatever it holds.
class BodyReader {
 public:
  enum class End { complete, stopped, stalled, broken };
  virtual ~BodyReader() = default;
  // False: read no more; finish(stopped) gives the refusal.
  [[nodiscard]] virtual bool feed(std::string_view bytes) = 0;
  // The answer once the body ended goes to `reply` (now or later, as the
  // service's own answers do), with each layer's `then` applied in the
  // order they were added (innermost first). An Abandon is given when the
  // reply is still owed.
  [[nodiscard]] Abandon finish(End how, Reply reply);
  // Layers that work on the answer add themselves here.
  std::vector<std::function<void(HttpResponse&)>> then;

 protected:
  // Gives the answer to `reply` before returning (and an empty Abandon),
  // or keeps `reply` for later and gives the Abandon that lets it go.
  [[nodiscard]] virtual Abandon answer(End how, Reply reply) = 0;
};

struct HttpResponse {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  std::shared_ptr<FileBody> file;  // when set, the body is this file range
  std::shared_ptr<BodyReader> read_body;  // when set, the answer comes after the body
  std::shared_ptr<ChannelBody> stream;    // when set, the body is sent as it is produced
  // On a 101 answer: the connection leaves the driver for this WebSocket
  // session once the answer is written (edge/ws.h).
  std::shared_ptr<Upgrade> upgrade;

  [[nodiscard]] const std::string* header(std::string_view name) const {
    return find_header(headers, name);
  }
  // The size of a whole body (0 for a stream, whose size is not known).
  [[nodiscard]] std::uint64_t body_size() const { return file ? file->length : body.size(); }
};

// A layer's work on an answer: done on it now, or, when the answer only
// waits for the request body (read_body), on the real answer once it comes.
// The work is done in place when it can be, so no function object is made
// for the usual answer.
template <class F>
void on_final_answer(HttpResponse& r, F&& f) {
  if (r.read_body) r.read_body->then.push_back(std::forward<F>(f));
  else f(r);
}

// The worker's router: called once per request on the connection's thread.
using Service = std::function<HttpResponse(HttpRequest&)>;

// A service that may answer later. It either calls `reply` before it
// returns (and gives an empty Abandon) or keeps it and gives an Abandon.
using AsyncService = std::function<Abandon(HttpRequest&, Reply)>;

// A synchronous service as an asynchronous one.
[[nodiscard]] AsyncService async_service(Service s);

// The reason phrase of a status ("" when unknown).
[[nodiscard]] std::string_view reason_phrase(unsigned status);

}  // namespace tessaran
