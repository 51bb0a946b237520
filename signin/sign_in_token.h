// The built-in sign-in's token and cookie: an HS256 JSON Web Token over the
// claims {sub, exp, gsub, name}, signed with the sign-in secret, carried in
// the sign-in cookie. Invariant: only a token whose signature verifies under
// our secret, whose header says HS256 and nothing weaker, and whose exp is
// not past ever reads as signed in; nothing here reports or throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

struct Claims {
  std::string sub;
  std::int64_t exp = 0;
  std::string gsub;
  std::string name;
  bool operator==(const Claims&) const = default;
};

// The compact token of these claims.
[[nodiscard]] std::string sign_claims(std::string_view secret, const Claims& c);
// The Set-Cookie text; none when it would hold a control byte.
[[nodiscard]] std::optional<std::string> sign_in_cookie(const SignInCookieSettings& s, std::string_view value,
                                                        std::int64_t max_age);
// A new sign-in cookie expiring ttl_secs after `now_s`.
[[nodiscard]] std::optional<std::string> mint_session_token_at(const SignInCookieSettings& s, std::string_view sub,
                                                               std::string_view gsub, std::string_view name,
                                                               std::int64_t now_s);
[[nodiscard]] std::optional<std::string> mint_session_token(const SignInCookieSettings& s, std::string_view sub,
                                                            std::string_view gsub, std::string_view name);
// The claims of a valid token in the request's first Cookie header at `now_s`.
[[nodiscard]] std::optional<Claims> decode_session_token_at(const SignInCookieSettings& s, const Headers& headers,
                                                            std::int64_t now_s);
[[nodiscard]] std::optional<Claims> decode_session_token(const SignInCookieSettings& s, const Headers& headers);
// The value of cookie `name` in the request's first Cookie header, when
// that header is visible ASCII: the first piece, trimmed, that begins with
// the name and "=" (names compare byte for byte).
[[nodiscard]] std::optional<std::string_view> read_cookie(const Headers& headers, std::string_view name);
// The claims of one token text, or none.
[[nodiscard]] std::optional<Claims> read_token(std::string_view secret, std::string_view token, std::int64_t now_s);

}  // namespace tessaran
