// The sign-in gate: the request layer that makes a site private. It strips
// identity headers a client may have forged, tells the app who is signed
// in, answers anonymous visitors of protected paths (401 under /api/, else
// a redirect to the login page), and turns an app's sign-in grant into the
// sign-in cookie. Invariant: an app's x-tessaran-auth-grant never reaches a
// browser, and a path is judged protected on the form the router and the
// file service see as well as on the form received.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"
#include "signin/sign_in_settings.h"
#include "signin/sign_in_token.h"

namespace tessaran {

struct Grant {
  std::string subject;
  std::string email;
  std::string name;
};

// A grant header's value: visible ASCII holding one JSON object with a text
// "email" and optional text "subject" and "name"; none otherwise.
[[nodiscard]] std::optional<Grant> read_grant(std::string_view value);
// Letters, digits and "-._~" as they are, every other byte as %XX.
[[nodiscard]] std::string percent_encode(std::string_view text);
// The path as the router and the file service resolve it: percent-decoded,
// "\" as "/", repeated "/" as one, "." and ".." segments resolved.
[[nodiscard]] std::string resolved_path(std::string_view path);
// Whether a path needs a sign-in under the protected prefixes.
[[nodiscard]] bool is_protected(const SignInSettings& s, std::string_view path);
// 303 to `location`; a bare 500 when it is not a valid header value.
[[nodiscard]] HttpResponse redirect_response(std::string_view location);

struct GateStep {
  enum class Kind { inner, app_signin, answered } kind = Kind::inner;
  HttpResponse answer;  // answered
};

// The gate before the inner service: strips and sets the identity headers
// and decides whether the request goes on.
[[nodiscard]] GateStep gate_request(const SignInSettings& s, HttpRequest& req, std::int64_t now_s);
// On the app's answer to its sign-in path for an anonymous request: the
// grant, when readable and allowed, becomes the sign-in cookie.
void finish_app_signin(const SignInSettings& s, HttpResponse& answer, std::int64_t now_s);

// The layer around the rest of the router.
[[nodiscard]] AsyncService sign_in_gate(std::shared_ptr<const SignInSettings> s, AsyncService inner);

}  // namespace tessaran
