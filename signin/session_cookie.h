// The sealed app session cookie: the session text, its expiry, issue time
// and subject as compact JSON, sealed with AES-256-GCM under the settings'
// key and carried as base64url without padding. Invariant: a cookie that is
// missing, malformed, forged, expired, revoked or sealed under another
// secret gives no session, and nothing here ever throws or reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signin/session_settings.h"

namespace tessaran {

// The longest session text an app may set, in bytes.
inline constexpr std::size_t kSessionTextLimit = 3072;

// The AppSession JSON of these values, members in the order d, exp, iat, sub.
[[nodiscard]] std::string session_payload(std::string_view text, std::uint64_t exp, std::uint64_t iat,
                                          const std::optional<std::string>& subject);

// The cookie value for a session made at `now_ms`; none when the text is not
// UTF-8 (it could not travel as JSON).
[[nodiscard]] std::optional<std::string> seal_session_at(const SessionSettings& s, std::string_view text,
                                                         const std::optional<std::string>& subject,
                                                         std::int64_t now_ms);
// "<name>=<value>; Path=/; HttpOnly; SameSite=Lax;[ Secure;] Max-Age=<n>",
// the layout of every cookie we set; none when it would hold a byte below
// 0x20 other than TAB, or 0x7F.
[[nodiscard]] std::optional<std::string> set_cookie_text(std::string_view name, std::string_view value, bool secure,
                                                         std::int64_t max_age);
// The Set-Cookie value; none when it would hold a control byte.
[[nodiscard]] std::optional<std::string> session_cookie_for(const SessionSettings& s, std::string_view value,
                                                            std::int64_t max_age);
// The session text of a Cookie header at `now_s` (Unix seconds).
[[nodiscard]] std::optional<std::string> read_session_cookie_at(const SessionSettings& s,
                                                                std::optional<std::string_view> cookie_header,
                                                                std::int64_t now_s);
// Seals any plaintext: nonce, ciphertext and tag as base64url.
[[nodiscard]] std::optional<std::string> seal_payload(const SessionSettings& s, std::string_view plain);
// Opens one cookie value; the plaintext JSON, or none.
[[nodiscard]] std::optional<std::string> open_sealed(const SessionSettings& s, std::string_view value);

// The same on the published settings and the system clock; none (or no
// cookie) while sessions are off.
[[nodiscard]] std::optional<std::string> seal_session(std::string_view text,
                                                      const std::optional<std::string>& subject);
[[nodiscard]] std::optional<std::string> session_cookie(std::string_view value, std::int64_t max_age);
[[nodiscard]] std::optional<std::string> read_session_cookie(std::optional<std::string_view> cookie_header);

}  // namespace tessaran
