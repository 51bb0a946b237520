// The provider hook's cell and the page shown while it is empty.
#include "signin/sign_in_provider.h"

#include "ops/settings.h"
#include "signin/sign_in_pages.h"

namespace tessaran {

namespace {

SetOnce<SignInProvider> provider_cell;

}  // namespace

bool install_sign_in_provider(SignInProvider p) { return provider_cell.set(std::move(p)); }

const SignInProvider* sign_in_provider() { return provider_cell.get(); }

HttpResponse provider_missing_page() {
  return html_answer(error_document(
      "Login error", "Sign-in with Google is not available on this server yet: its provider step is not built in."));
}

}  // namespace tessaran
