// The provider step of the built-in sign-in, as a hook: the OpenID Connect
// code fills it once at start-up and the two provider routes call it.
// Invariant: the hook is set at most once, before any worker starts, and
// only read afterwards; while it is empty, /auth/google/start and
// /auth/google/callback answer an error page saying so, never a redirect.
//
// The contract of the two members. Both are called on the worker thread of
// the request, for GET and HEAD only (the route answers other methods 405);
// the request is borrowed for the call alone (copy what is needed later);
// the settings handle may be kept, it is the process's one record.
//
// start(req, settings) -> the whole answer of GET /auth/google/start.
//   Called after the route has done what needs no provider: a return_to
//   given twice is answered 400, and a start on another host name is moved
//   to the redirect URI's host (canonical_redirect) without calling start.
//   start reads return_to itself (absent when not given) and gives either
//   the redirect to the provider's authorization URL, made with
//   redirect_response, with the state cookie's Set-Cookie text appended as
//   a "set-cookie" header; or, when the flow cannot start, writes
//   "tessaran-server: sign-in could not start: <log text>" to standard error
//   and gives sign_in_error_page of the error. It makes no outbound call and
//   must not block the worker.
//
// callback(req, settings, done) answers GET /auth/google/callback.
//   Called once the query has been checked (code, state or error given
//   twice is answered 400 before; a request whose body the driver left
//   unread is answered 413, as an HTTP/2 head of that kind cannot wait).
//   done(answer) must be called exactly once
//   and only on this same thread: either before callback returns (an answer
//   known without the provider: a provider error, a missing or bad state),
//   or later from this worker's event loop, when the outbound calls (code
//   exchange, key set) made on the worker's own HTTP client
//   (HttpClient::thread_client(), as fetch_key_set does) are over. Until
//   then the request stays parked and the worker serves other connections;
//   every outbound call must have a time limit, so done always comes. When
//   the client has left meanwhile, done may still be called: the answer is
//   dropped. When the thread has no loop to make calls on
//   (current_worker_io() is nullptr), done is called at once with an error
//   page. The answer is complete_sign_in's: the redirect to the return path
//   with the sign-in cookie (mint_session_token), the "Not authorized"
//   page, or sign_in_error_page of the error after its log line.
//
// Both answers leave through the sign-in gate and the outer layers (guard,
// response headers); they are never compressed.
#pragma once

#include <functional>
#include <memory>

#include "edge/http.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

using SignInSettingsRef = std::shared_ptr<const SignInSettings>;

struct SignInProvider {
  std::function<HttpResponse(const HttpRequest& req, const SignInSettingsRef& settings)> start;
  std::function<void(const HttpRequest& req, const SignInSettingsRef& settings,
                     std::function<void(HttpResponse)> done)>
      callback;
};

// Start-up, at the sign-in stage of serve, before any worker starts. False
// (and `p` dropped) when a provider was installed already.
bool install_sign_in_provider(SignInProvider p);

// The installed provider, or nullptr.
[[nodiscard]] const SignInProvider* sign_in_provider();

// The answer of both provider routes while no provider is installed: the
// error page, status 200, saying that sign-in with the provider is not
// available on this server.
[[nodiscard]] HttpResponse provider_missing_page();

}  // namespace tessaran
