// complete_sign_in and the start's answer.
#include "signin/oidc_callback.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "edge/errors.h"
#include "signin/revocations.h"
#include "signin/sign_in_gate.h"
#include "signin/sign_in_pages.h"
#include "signin/sign_in_paths.h"
#include "signin/sign_in_token.h"
#include "vm/text.h"

namespace tessaran {

namespace {

using Kind = OAuthError::Kind;

std::unexpected<OAuthError> fail(Kind k, std::string detail = {}) {
  return std::unexpected(OAuthError{k, std::move(detail)});
}

// The token endpoint's refusal as the log shows it: status, reason, body.
std::string refusal_text(const OutboundAnswer& a) {
  std::string body = utf8_lossy(a.body);
  std::string t = std::to_string(a.status);
  if (auto r = reason_phrase(a.status); !r.empty()) t += " " + std::string(r);
  if (body.size() > kLoggedBodyLimit) {
    std::size_t cut = kLoggedBodyLimit;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    body = body.substr(0, cut) + "... (" + std::to_string(a.body.size()) + " bytes)";
  }
  return t + " " + body;
}

std::optional<std::string> id_token_of(std::string_view body, std::string& why) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return why = "the answer is not JSON", std::nullopt;
  auto t = j.is_object() ? j.find("id_token") : j.end();
  if (!j.is_object() || t == j.end()) return why = "missing field `id_token`", std::nullopt;
  if (!t->is_string()) return why = "`id_token` is not a string", std::nullopt;
  return t->get<std::string>();
}

}  // namespace

CallbackQuery callback_query(std::string_view query) {
  bool twice = false;  // the route refused repeated members already
  return CallbackQuery{query_member(query, "code", twice), query_member(query, "state", twice),
                       query_member(query, "error", twice)};
}

void provider_sign_in(const OidcClient& c, const CallbackQuery& q, const Headers& headers, std::int64_t now_s,
                      ProviderDone done) {
  if (q.error) return done(fail(Kind::IdpError, *q.error));
  if (!q.code || !q.state) return done(fail(Kind::MissingCodeOrState));
  auto cookie = read_cookie(headers, c.state_cookie_name);  // a view into `headers`
  if (!cookie) return done(fail(Kind::NoStateCookie));
  auto state = read_state(c.state_secret, *cookie, now_s);
  if (!state) return done(fail(Kind::BadStateCookie));
  if (!same_bytes(state->s, *q.state)) return done(fail(Kind::StateMismatch));
  std::string form = "grant_type=authorization_code&code=" + percent_encode(*q.code) +
                     "&redirect_uri=" + percent_encode(c.redirect_uri) + "&client_id=" + percent_encode(c.client_id) +
                     "&client_secret=" + percent_encode(c.client_secret) +
                     "&code_verifier=" + percent_encode(state->v);
  OutboundRequest req{"POST",
                      c.provider.token_endpoint,
                      {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}},
                      std::move(form)};
  c.http(std::move(req), [&c, st = std::move(*state), done = std::move(done)](OutboundResult r) mutable {
    if (!r) return done(fail(Kind::TokenExchange, r.error()));
    if (r->status < 200 || r->status > 299) return done(fail(Kind::TokenExchange, refusal_text(*r)));
    std::string why;
    auto token = id_token_of(r->body, why);
    if (!token) return done(fail(Kind::TokenExchange, "decode token response: " + why));
    verify_id_token(c, std::move(*token),
                    [st = std::move(st), done = std::move(done)](std::expected<RawClaims, std::string> claims) {
                      if (!claims) return done(fail(Kind::IdTokenVerification, claims.error()));
                      if (!claims->nonce || !same_bytes(*claims->nonce, st.n)) return done(fail(Kind::NonceMismatch));
                      auto who = identity_from_claims(*claims);
                      if (!who) return done(std::unexpected(who.error()));
                      done(SignedInIdentity{std::move(who->subject), std::move(who->email), claims->name,
                                            safe_return_path(st.r, "")});
                    });
  });
}

HttpResponse sign_in_answer(const SignInSettings& s, const OidcClient& c,
                            const std::expected<SignedInIdentity, OAuthError>& got, std::int64_t now_s) {
  std::string clear = clear_state_cookie(c);
  if (!got) {
    sign_in_log("sign-in failed: " + log_text(got.error()));
    HttpResponse r = sign_in_error_page(got.error());
    r.headers.push_back({"set-cookie", clear});
    return r;
  }
  const SignedInIdentity& who = *got;
  if (!email_allowed(s, who.email)) {
    sign_in_log("sign-in denied for " + who.email + " (not on the list)");
    HttpResponse r;
    r.status = 200;
    r.headers.push_back({"content-type", "text/html; charset=utf-8"});
    r.body = error_document("Not authorized", html_escape(who.email) + " is not on this site's list.");
    r.headers.push_back({"set-cookie", clear});
    return r;
  }
  sign_in_log("sign-in for " + who.email, true);
  auto minted = mint_session_token_at(s.cookie, who.email, who.subject, who.name.value_or(""), now_s);
  if (!minted) return plain_response(500, "could not mint a session");
  HttpResponse r = redirect_response(who.return_path);
  r.headers.push_back({"set-cookie", std::move(*minted)});
  r.headers.push_back({"set-cookie", clear});
  return r;
}

void complete_sign_in(const SignInSettings& s, const OidcClient& c, const CallbackQuery& q, const Headers& headers,
                      std::function<void(HttpResponse)> done) {
  // The settings and the client are the process's, shared by every worker.
  provider_sign_in(c, q, headers, unix_seconds(),
                   [&s, &c, done = std::move(done)](std::expected<SignedInIdentity, OAuthError> got) {
                     done(sign_in_answer(s, c, got, unix_seconds()));
                   });
}

HttpResponse start_answer(const OidcClient& c, std::optional<std::string_view> return_to) {
  auto start = authorize_redirect(c, return_to, "/");
  if (!start) {
    sign_in_log("sign-in could not start: " + log_text(start.error()));
    return sign_in_error_page(start.error());
  }
  HttpResponse r = redirect_response(start->url);
  r.headers.push_back({"set-cookie", std::move(start->cookie)});
  return r;
}

}  // namespace tessaran
