// Small pure functions over request headers and answer header maps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"

namespace tessaran {

// The value when every byte is visible ASCII or a tab; nothing otherwise.
[[nodiscard]] std::optional<std::string_view> header_text(const std::string* value);
// Exactly "websocket", ignoring ASCII case.
[[nodiscard]] bool is_websocket_token(std::optional<std::string_view> text);
// The boundary of a multipart/form-data content type, or nothing.
[[nodiscard]] std::optional<std::string> multipart_boundary(std::optional<std::string_view> content_type);
// Sets "x-tessaran-sign-in", replacing an earlier value.
void mark_failed_sign_in(Headers& headers, std::string_view value);
// HTTP/2 lets a client split Cookie into one header per cookie (RFC 9113
// 8.2.3): the pieces joined with "; " into the first, as HTTP/1 sends them.
void join_cookie_crumbs(Headers& headers);

}  // namespace tessaran
