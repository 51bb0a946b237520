// The sign-in provider hook filled with the OpenID Connect client: the
// start and callback routes of the built-in sign-in call into it.
#pragma once

#include "signin/sign_in_provider.h"

namespace tessaran {

// The hook's two members over the OpenID Connect client of the settings.
[[nodiscard]] SignInProvider oidc_sign_in_provider();
// Builds the client of the settings (saying so when the provider host is a
// test's) and installs the hook, at start-up before any worker starts;
// false when a provider was installed already.
bool install_oidc_sign_in(const SignInSettings& s);

}  // namespace tessaran
