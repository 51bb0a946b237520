// The log and user texts of each OAuthError.
#include "signin/sign_in_errors.h"

namespace tessaran {

std::string log_text(const OAuthError& e) {
  using K = OAuthError::Kind;
  switch (e.kind) {
    case K::IdpError: return "idp returned error=" + e.detail;
    case K::MissingCodeOrState: return "callback without code/state";
    case K::NoStateCookie: return "no state cookie on callback";
    case K::BadStateCookie: return "state cookie failed HS256 verify or expired";
    case K::StateMismatch: return "csrf state mismatch";
    case K::SignState: return "sign state cookie: " + e.detail;
    case K::TokenExchange: return "token exchange: " + e.detail;
    case K::IdTokenVerification: return "id_token verification: " + e.detail;
    case K::NonceMismatch: return "id_token nonce mismatch";
    case K::EmailNotVerified: return "email_verified is false";
    case K::NoEmail: return "no email claim in id_token";
  }
  return "sign-in error";
}

std::string error_text(const OAuthError& e) {
  using K = OAuthError::Kind;
  switch (e.kind) {
    case K::IdpError: return "The identity provider returned: " + e.detail;
    case K::MissingCodeOrState: return "Missing authorization code.";
    case K::NoStateCookie: return "Missing or expired login state \u2014 please try again.";
    case K::BadStateCookie: return "Invalid or expired login state \u2014 please try again.";
    case K::StateMismatch: return "State mismatch (possible CSRF) \u2014 please try again.";
    case K::SignState: return "Could not start the login flow.";
    case K::TokenExchange: return "Could not complete the login.";
    case K::IdTokenVerification:
    case K::NonceMismatch: return "The identity token failed validation.";
    case K::EmailNotVerified: return "Your email address is not verified.";
    case K::NoEmail: return "The identity provider did not return an email address.";
  }
  return "Login error";
}

std::string_view error_title(const OAuthError& e) {
  return e.kind == OAuthError::Kind::IdpError ? "Login cancelled" : "Login error";
}

}  // namespace tessaran
