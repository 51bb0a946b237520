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
// 200, text/html, the document as body.
[[nodiscard]] HttpResponse html_answer(std::string document);
[[nodiscard]] std::string error_document(std::string_view title, std::string_view message_html);
[[nodiscard]] HttpResponse sign_in_error_page(const OAuthError& e);
// The query of the request target, without "?" ("" when it has none).
[[nodiscard]] std::string_view query_of(const HttpRequest& req);
// One member of a form-decoded query ("+" a space, "%XX" a byte); `twice`
// is set when it is given more than once, which the router refuses.
[[nodiscard]] std::optional<std::string> query_member(std::string_view query, std::string_view name, bool& twice);
// The router's 400 for a query member given twice.
[[nodiscard]] HttpResponse duplicate_field(std::string_view name);
// GET /login.
[[nodiscard]] HttpResponse login_page(const SignInSettings& s, const HttpRequest& req, std::int64_t now_s);
// GET /logout.
[[nodiscard]] HttpResponse logout(const SignInSettings& s);

}  // namespace tessaran
