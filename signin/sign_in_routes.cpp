// auth_router and the two provider routes. A callback waits parked for the
// provider's answer the way the pipeline waits for a key set: the abandon
// closure the connection keeps owns the wait, and `done` holds it weakly,
// so a client that left leaves nothing behind but a dropped answer.
#include "signin/sign_in_routes.h"

#include <initializer_list>

#include "edge/errors.h"
#include "edge/headers.h"
#include "signin/revocations.h"
#include "signin/sign_in_gate.h"
#include "signin/sign_in_pages.h"
#include "signin/sign_in_paths.h"
#include "signin/sign_in_provider.h"

namespace tessaran {

namespace {

constexpr std::string_view kStartPath = "/auth/google/start";

// The first member of `names` given twice, or none.
std::optional<std::string_view> repeated_member(std::string_view query, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    bool twice = false;
    (void)query_member(query, name, twice);
    if (twice) return name;
  }
  return std::nullopt;
}

HttpResponse sign_in_start(const std::shared_ptr<const SignInSettings>& s, const HttpRequest& req) {
  std::string_view query = query_of(req);
  if (auto twice = repeated_member(query, {"return_to"})) return duplicate_field(*twice);
  std::optional<std::string_view> host = header_text(req.header("host"));
  bool unused = false;
  std::string back = safe_return_path(query_member(query, "return_to", unused), "/");
  std::string here = std::string(kStartPath) + "?return_to=" + percent_encode(back);
  if (auto moved = canonical_redirect(s->oidc.redirect_uri, host, here)) return redirect_response(*moved);
  const SignInProvider* p = sign_in_provider();
  if (!p || !p->start) return provider_missing_page();
  return p->start(req, s);
}

// The provider's answer arrives later: `reply` waits here until then.
struct ParkedCallback {
  Reply reply;
  bool over = false;
};

Abandon sign_in_callback(const std::shared_ptr<const SignInSettings>& s, const HttpRequest& req, Reply reply) {
  if (auto twice = repeated_member(query_of(req), {"code", "state", "error"})) {
    reply(duplicate_field(*twice));
    return {};
  }
  const SignInProvider* p = sign_in_provider();
  if (!p || !p->callback) {
    reply(provider_missing_page());
    return {};
  }
  if (!req.body_read) {
    // A GET whose body the driver did not take in: an HTTP/2 head of that
    // kind needs its answer at once, which a parked exchange cannot give.
    reply(error_response(413, "the sign-in callback takes no request body"));
    return {};
  }
  auto parked = std::make_shared<ParkedCallback>();
  parked->reply = std::move(reply);
  std::weak_ptr<ParkedCallback> weak = parked;
  p->callback(req, s, [weak](HttpResponse r) {
    auto w = weak.lock();
    if (!w || w->over) return;
    w->over = true;
    Reply out = std::move(w->reply);
    out(std::move(r));
  });
  if (parked->over) return {};
  return [parked] {
    parked->over = true;
    parked->reply = {};
  };
}

HttpResponse method_not_allowed() {
  HttpResponse r;
  r.status = 405;
  r.headers.push_back({"allow", "GET,HEAD"});
  return r;
}

}  // namespace

AsyncService auth_router(AsyncService app, std::shared_ptr<const SignInSettings> s) {
  AsyncService router = [s, app = std::move(app)](HttpRequest& req, Reply reply) -> Abandon {
    std::string_view path = req.path();
    bool ours = path == "/login" || path == "/logout" || path == kStartPath || path == "/auth/google/callback";
    if (!ours) return app(req, std::move(reply));
    if (req.method != "GET" && req.method != "HEAD") {
      reply(method_not_allowed());
      return {};
    }
    if (path == "/auth/google/callback") return sign_in_callback(s, req, std::move(reply));
    HttpResponse r = path == "/login"    ? login_page(*s, req, unix_seconds())
                     : path == "/logout" ? logout(*s)
                                         : sign_in_start(s, req);
    reply(std::move(r));
    return {};
  };
  return sign_in_gate(std::move(s), std::move(router));
}

}  // namespace tessaran
