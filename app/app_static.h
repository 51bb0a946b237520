// What the pipeline asks the app outside a request: the CORS header pairs
// for a static answer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessaran {

// app.cors_headers(origin) as (name, value) pairs of str; no pairs when the
// app cannot be had, has no such method, raises or answers another shape.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> app_cors_headers(const std::string& origin);

}  // namespace tessaran
