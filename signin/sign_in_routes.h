// auth_router: the built-in sign-in's four routes added to a worker's
// router, and the whole of it wrapped in the sign-in gate. Invariant: every
// request of the worker, the app's and the sign-in routes' alike, passes the
// gate, and the sign-in routes answer only GET and HEAD.
#pragma once

#include <memory>

#include "edge/http.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

// /login, /logout, /auth/google/start and /auth/google/callback, matched on
// the path as received; every other path goes to `app`. The provider routes
// call the installed provider step (signin/sign_in_provider.h).
[[nodiscard]] AsyncService auth_router(AsyncService app, std::shared_ptr<const SignInSettings> s);

}  // namespace tessaran
