// The HTTP/1.1 message rules that the parser leaves to us: how a request's
// body is framed (Transfer-Encoding and Content-Length), its Host, and the
// status a request line that did not parse gets. Pure functions over the
// received texts. A framing refusal always means closing the connection
// afterwards: with the body's end unknown, what follows cannot be trusted to
// be a request.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaran {

// The fields of one request head that these rules read, as received.
struct H1Head {
  int version = 11;                          // 10 or 11
  std::vector<std::string_view> transfer;    // every Transfer-Encoding value
  std::vector<std::string_view> length;      // every Content-Length value
  std::vector<std::string_view> host;        // every Host value
};

enum class BodyFraming { none, length, chunked };

struct HeadVerdict {
  unsigned refuse = 0;  // 0: accepted; else the status to answer before closing
  BodyFraming framing = BodyFraming::none;
  std::uint64_t length = 0;  // with BodyFraming::length
};

// Framing first (400 for anything ambiguous, 501 for a transfer coding we do
// not implement), then Host (400: missing on HTTP/1.1, repeated, or not a
// valid host[:port]).
[[nodiscard]] HeadVerdict check_head(const H1Head& head);

// A Host value: empty, or uri-host [":" port].
[[nodiscard]] bool valid_host(std::string_view value);

// The status for a request that the parser refused at its request line:
// 505 when the line is well formed with a version we do not speak
// ("HTTP/2.0"), else 400 (an extra token, "http/1.1", "HTTP/1.10", ...).
[[nodiscard]] unsigned request_line_refusal(std::string_view received);

// Where, in a request line ending "HTTP/1.N" with N of 2 to 9, the digit N
// is (such a request is read as 1.1); npos otherwise.
[[nodiscard]] std::size_t later_minor_version_at(std::string_view received);

// How many bytes of empty lines (CRLF or LF) precede a request line.
[[nodiscard]] std::size_t leading_empty_lines(std::string_view received);

}  // namespace tessaran
