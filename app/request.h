// The request handed to app.handle: the RequestContext the pipeline
// gathers, the AppRequest dict built from it (build_request), and the text
// helpers it shares with other parts: urlencoded forms, Cookie headers and
// safe upload file names. None of them can fail on valid text input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/answers.h"
#include "vm/value.h"

namespace tessaran {

struct WorkerApp;

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct Upload {
  std::string field;
  std::string filename;
  std::string content_type;
  std::uint64_t size = 0;
  std::uint64_t id = 0;
};

struct RouteMatchInfo {
  std::uint32_t index = 0;
  TextPairs params;
};

struct RequestContext {
  std::string method;
  std::string path;
  std::string query;
  TextPairs headers;  // names lower case, visible-ASCII values only
  std::string body;
  std::optional<std::string> session;
  TextPairs form_fields;
  std::optional<std::string> request_id;
  std::optional<std::string> trace;
  std::optional<RouteMatchInfo> route;
  std::optional<std::string> user;
  std::vector<Upload> uploads;
  std::optional<std::uint64_t> websocket_id;
};

// Builds the AppRequest, calls handle with it and runs the result to its
// first stop.
[[nodiscard]] RunOutcome build_request(WorkerApp& wa, const RequestContext& ctx);

void set_request_form(WorkerApp& wa, Value request, const TextPairs& fields);
[[nodiscard]] std::string form_decode(std::string_view bytes);
// "%" and two hex digits spell a byte (any other "%" stays), "+" is a space
// when plus_is_space; invalid UTF-8 in the result becomes U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view bytes, bool plus_is_space);
// The name/value pairs of an application/x-www-form-urlencoded body.
[[nodiscard]] TextPairs parse_urlencoded(std::string_view body);
[[nodiscard]] TextPairs split_cookies(std::string_view value);
[[nodiscard]] std::string safe_file_name(std::string_view name);

}  // namespace tessaran
