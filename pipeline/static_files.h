// The static-file service: answers GET and HEAD from one directory with
// content types, ETags and Last-Modified, conditional requests (304), single
// byte ranges (206, 416) and index.html for directories. Nothing outside the
// directory is ever served: the request path is decoded once and refused when
// a segment is "..", holds a backslash or NUL, or an escape is malformed; and
// the file actually opened is checked to lie inside the directory, so a
// symbolic link that leads outside finds nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"

namespace tessaran {

// The decoded path relative to the directory ("" for the directory itself),
// or nothing when the request path cannot name a file inside it.
[[nodiscard]] std::optional<std::string> safe_relative_path(std::string_view uri_path);

enum class RangeKind { none, satisfiable, unsatisfiable };
struct ByteRange {
  RangeKind kind = RangeKind::none;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
// Reads a Range header against a file size. One range of bytes only: a list
// of ranges, another unit or bad syntax gives none (the whole file is sent).
[[nodiscard]] ByteRange parse_range(std::string_view header, std::uint64_t size);

[[nodiscard]] std::string_view content_type_for(std::string_view file_name);
// "/_tessaran/<name>" whose name has an inner "."-piece of 8+ hex digits.
[[nodiscard]] bool is_immutable_asset(std::string_view uri_path);

[[nodiscard]] std::string format_http_date(std::time_t t);
[[nodiscard]] std::optional<std::time_t> parse_http_date(std::string_view text);

// Whether a directory holds (canonical, absolute) `path`.
[[nodiscard]] bool path_inside(std::string_view root, std::string_view path);

// The answer, or nothing found (the caller answers 404). `root` must be the
// canonical absolute path of the directory.
[[nodiscard]] std::optional<HttpResponse> serve_static(const HttpRequest& req, const std::string& root);

// The clock the per-thread file cache ages its entries by (nullptr: the
// steady clock again); tests move it to make entries due for revalidation.
void set_static_cache_clock(std::chrono::steady_clock::time_point (*now)());

enum class OneFileRefusal { missing, outside, not_regular };

// The answer for the one file at `path` (absolute, or from the working
// directory), with the same preconditions and ranges as serve_static. The
// file is opened and then its real path checked: a path that leads (by a
// link or otherwise) outside `root` (canonical, absolute) is refused as
// outside, a directory or device as not_regular.
[[nodiscard]] std::expected<HttpResponse, OneFileRefusal> serve_one_file(const HttpRequest& req,
                                                                        const std::string& path,
                                                                        const std::string& root,
                                                                        std::string_view content_type);

}  // namespace tessaran
