// The two rules at the edges of the sign-in flow: where a user may be sent
// back after signing in (a path on this site only), and the move to the
// configured sign-in host before a sign-in starts on another name of the
// server. Invariant: safe_return_path never gives a text that a browser
// would resolve to another origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

// The requested path when it is a path on this site, else `fallback`.
[[nodiscard]] std::string safe_return_path(std::optional<std::string_view> requested, std::string_view fallback);
// Whether a Host text names the local machine.
[[nodiscard]] bool is_loopback_host(std::string_view host);
// The absolute URL on the redirect URI's host to move to, or none to stay.
[[nodiscard]] std::optional<std::string> canonical_redirect(std::string_view redirect_uri,
                                                            std::optional<std::string_view> host,
                                                            std::string_view path_and_query);

}  // namespace tessaran
