// The sign-in's two provider steps as answers: the start (the redirect to
// the provider with the state cookie) and the callback (state check, code
// exchange, ID-token check, the allowed list, the sign-in cookie). The
// callback waits at the network without holding the worker; its answer
// comes later on the same thread. Invariant: nothing secret (client secret,
// code, tokens, verifier) reaches a log line or a page; the provider's
// body is written at most kLoggedBodyLimit bytes long.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"
#include "signin/oidc.h"
#include "signin/oidc_id_token.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

struct CallbackQuery {
  std::optional<std::string> code, state, error;
};
// The members of a callback's query (form decoding).
[[nodiscard]] CallbackQuery callback_query(std::string_view query);

struct SignedInIdentity {
  std::string subject;
  std::string email;
  std::optional<std::string> name;
  std::string return_path;
};

using ProviderDone = std::function<void(std::expected<SignedInIdentity, OAuthError>)>;
// The provider side of the callback: every check up to the identity.
void provider_sign_in(const OidcClient& c, const CallbackQuery& q, const Headers& headers, std::int64_t now_s,
                      ProviderDone done);

// The answer for what the provider side gave: the error page, the "Not
// authorized" page, or the redirect with the sign-in cookie; each logs its line.
[[nodiscard]] HttpResponse sign_in_answer(const SignInSettings& s, const OidcClient& c,
                                          const std::expected<SignedInIdentity, OAuthError>& got, std::int64_t now_s);

// The whole callback; `done` gets the answer on this thread, later or at once.
void complete_sign_in(const SignInSettings& s, const OidcClient& c, const CallbackQuery& q, const Headers& headers,
                      std::function<void(HttpResponse)> done);

// The start's answer for a return_to as the query gave it: the redirect
// with the state cookie, or the logged error page.
[[nodiscard]] HttpResponse start_answer(const OidcClient& c, std::optional<std::string_view> return_to);

}  // namespace tessaran
