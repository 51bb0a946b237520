// The request and answer that the connection driver hands to a service and
// takes back, for HTTP/1.1 and HTTP/2 alike. Header names are lower case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

struct Header {
  std::string name;  // lower case
  std::string value;
};

using Headers = std::vector<Header>;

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
  int version = 11;  // 10, 11 or 20
  std::string peer_ip;  // the TCP peer's address
  std::uint16_t peer_port = 0;

  [[nodiscard]] const std::string* header(std::string_view name) const {
    return find_header(headers, name);
  }
  // The path part of the target (before "?"); "/" for an empty one.
  [[nodiscard]] std::string_view path() const;
};

// Bodies up to this size are read before the service is called; a larger or
// chunked HTTP/1 body is not read, and its connection closes after the answer.
inline constexpr std::size_t kMaxBufferedBody = 65536;

// An open file and the byte range of it that forms an answer body.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool counted = false;  // holds a place in the descriptor budget
  // Takes `fd` as an answer body counted in the descriptor budget; nullptr,
  // leaving fd to the caller, when the process is short of descriptors.
  [[nodiscard]] static std::shared_ptr<FileBody> adopt(int fd);
  FileBody() = default;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();
};

struct HttpResponse {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  std::shared_ptr<FileBody> file;  // when set, the body is this file range

  [[nodiscard]] const std::string* header(std::string_view name) const {
    return find_header(headers, name);
  }
  [[nodiscard]] std::uint64_t body_size() const { return file ? file->length : body.size(); }
};

// The worker's router: called once per request on the connection's thread.
using Service = std::function<HttpResponse(HttpRequest&)>;

// An answer given later: called at most once, on the connection's thread.
using Reply = std::function<void(HttpResponse)>;
// Called by the driver when the client left before the reply came; after it
// the service must not call the reply.
using Abandon = std::function<void()>;
// A service that may answer later. It either calls `reply` before it
// returns (and gives an empty Abandon) or keeps it and gives an Abandon.
using AsyncService = std::function<Abandon(HttpRequest&, Reply)>;

// A synchronous service as an asynchronous one.
[[nodiscard]] AsyncService async_service(Service s);

// The reason phrase of a status ("" when unknown).
[[nodiscard]] std::string_view reason_phrase(unsigned status);

}  // namespace tessaran
