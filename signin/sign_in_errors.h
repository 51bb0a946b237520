// The ways the built-in sign-in can fail: one kind each, with a log text for
// the operator and a user text for the error page. Invariant: a user text
// never carries a detail, except the provider's own error code.
#pragma once

#include <string>
#include <string_view>

namespace tessaran {

struct OAuthError {
  enum class Kind {
    IdpError,
    MissingCodeOrState,
    NoStateCookie,
    BadStateCookie,
    StateMismatch,
    SignState,
    TokenExchange,
    IdTokenVerification,
    NonceMismatch,
    EmailNotVerified,
    NoEmail,
  };
  Kind kind;
  std::string detail;  // IdpError, SignState, TokenExchange, IdTokenVerification
};

[[nodiscard]] std::string log_text(const OAuthError& e);
[[nodiscard]] std::string error_text(const OAuthError& e);
// The error page's title above the user text.
[[nodiscard]] std::string_view error_title(const OAuthError& e);

}  // namespace tessaran
