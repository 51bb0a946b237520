// File answers: an app answer carrying "x-tessaran-file" is replaced by
// the static-file service's answer for that file (type, length, ranges,
// preconditions), with the app's other headers laid over it. Only a
// regular file whose real path lies inside the app's directory is served:
// anything else is a 500 with a fault id, never a file from elsewhere.
#pragma once

#include <optional>
#include <string_view>

#include "edge/http.h"

namespace tessaran {

// `root`: the canonical directory the file must lie in (absent: none may
// be served). Leaves the answer alone when it has no usable header.
void apply_file_answer(const HttpRequest& req, HttpResponse& answer, const std::optional<std::string>& root,
                       std::optional<std::string_view> request_id);

// The app's directory, canonical; absent when there is none.
[[nodiscard]] const std::optional<std::string>& app_file_root();

}  // namespace tessaran
