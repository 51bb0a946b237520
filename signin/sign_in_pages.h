// The built-in sign-in's own pages and the two routes that need no
// provider: the login page and logout. Invariant: every piece of text that
// comes from the settings, the request or the provider is HTML-escaped
// before it enters a page, and every redirect goes through
// redirect_response, which refuses a location that is not a header value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"
#include "signin/sign_in_errors.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

// "&", "<" and ">" as entities; quotes are left as they are.
[[nodiscard]] std::string html_escape(std::string_view text);
// The whole HTML document of a page: `body` is already HTML.
[[nodiscard]] std::string page_document(std::string_view title, std::string_view body);
[[nodiscard]] std::string error_document(std::string_view title, std::string_view message_html);
[[nodiscard]] HttpResponse sign_in_error_page(const OAuthError& e);
// The return_to of a /login or start query; an error answer when it is given twice.
[[nodiscard]] std::optional<std::string> return_to_of(std::string_view query, bool& twice);
// GET /login.
[[nodiscard]] HttpResponse login_page(const SignInSettings& s, const HttpRequest& req, std::int64_t now_s);
// GET /logout.
[[nodiscard]] HttpResponse logout(const SignInSettings& s);

}  // namespace tessaran
