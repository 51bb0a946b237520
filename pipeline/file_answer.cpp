// File answers (step 22.2 of the request road).
#include "pipeline/file_answer.h"

#include <array>
#include <filesystem>

#include "edge/errors.h"
#include "edge/headers.h"
#include "ops/access_log.h"
#include "ops/settings.h"
#include "pipeline/static_files.h"
#include "vm/text.h"

namespace tessaran {

namespace {

// Headers the file service sets and the app's answer may not replace.
constexpr std::array<std::string_view, 7> kKept = {"x-tessaran-file", "content-length", "content-range",
                                                   "accept-ranges",   "last-modified",  "etag",
                                                   "content-encoding"};

bool kept(const Header& h) {
  for (auto k : kKept)
    if (ascii_iequals(h.name, k)) return true;
  return ascii_iequals(h.name, "content-type") && h.value == "application/octet-stream";
}

// The type for a path's extension; a name that begins with its only dot
// has none.
std::string_view type_of(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !is_valid_utf8(name.substr(dot + 1)))
    return "application/octet-stream";
  std::string_view t = content_type_for(name);
  std::string value(t);
  if (!is_valid_header_value(value)) return "application/octet-stream";
  return t;
}

}  // namespace

const std::optional<std::string>& app_file_root() {
  static const std::optional<std::string> root = []() -> std::optional<std::string> {
    const auto* app = app_settings_cell.get();
    if (!app || !*app) return std::nullopt;
    std::error_code ec;
    auto dir = std::filesystem::canonical((*app)->dir.empty() ? "." : (*app)->dir, ec);
    if (ec) return std::nullopt;
    return dir.string();
  }();
  return root;
}

void apply_file_answer(const HttpRequest& req, HttpResponse& answer, const std::optional<std::string>& root,
                       std::optional<std::string_view> request_id) {
  auto path = header_text(answer.header("x-tessaran-file"));
  if (!path) return;
  std::string p(*path);
  if (!root) {
    answer = internal_error("x-tessaran-file names " + p + ", but the app has no directory to serve it from",
                            request_id);
    return;
  }
  auto served = serve_one_file(req, p, *root, type_of(p));
  if (!served) {
    if (served.error() == OneFileRefusal::missing) {
      answer = error_response(404, "not found");
      return;
    }
    answer = internal_error("x-tessaran-file names " + p + ", which is not a regular file inside " + *root,
                            request_id);
    return;
  }
  HttpResponse r = std::move(*served);
  for (const auto& h : answer.headers) {
    if (kept(h)) continue;
    set_header(r.headers, ascii_lower(h.name), h.value);
  }
  remove_header(r.headers, "x-tessaran-file");
  answer = std::move(r);
}

}  // namespace tessaran
