// The provider hook over oidc_callback: the start's answer and the parked
// callback, both on the OpenID Connect client built once from the settings.
#include "signin/oidc_hook.h"

#include "signin/oidc_callback.h"
#include "signin/sign_in_pages.h"

namespace tessaran {

SignInProvider oidc_sign_in_provider() {
  SignInProvider p;
  p.start = [](const HttpRequest& req, const SignInSettingsRef& s) {
    bool twice = false;  // the route refused a repeated return_to already
    return start_answer(*oidc_client_for(s->oidc), query_member(query_of(req), "return_to", twice));
  };
  p.callback = [](const HttpRequest& req, const SignInSettingsRef& s, std::function<void(HttpResponse)> done) {
    // The settings record is the process's; holding the handle keeps it for the calls.
    std::shared_ptr<const OidcClient> c = oidc_client_for(s->oidc);
    complete_sign_in(*s, *c, callback_query(query_of(req)), req.headers,
                     [s, c, done = std::move(done)](HttpResponse r) { done(std::move(r)); });
  };
  return p;
}

bool install_oidc_sign_in(const SignInSettings& s) {
  (void)oidc_client_for(s.oidc);
  return install_sign_in_provider(oidc_sign_in_provider());
}

}  // namespace tessaran
