// The app's two session headers carried out on its answer:
// "x-tessaran-session" starts, replaces ("-": clears) the session cookie and
// "x-tessaran-session-revoke" revokes a subject. Invariant: neither header
// ever reaches the client, whether sessions are on or off; each session
// header becomes at most one Set-Cookie, in the app's order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/answers.h"
#include "signin/session_settings.h"

namespace tessaran {

using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

// The subject named by a session text: the subject member of its JSON
// object when that is a string (the string) or a number (its JSON text).
[[nodiscard]] std::optional<std::string> session_subject_of(std::string_view text, std::string_view key);
// The subject of a revoke header: the text of a JSON string, else the value.
[[nodiscard]] std::string revoke_subject_of(std::string_view value);

// Carries out and removes the session headers; `s` null: sessions are off.
void apply_session_headers_with(const SessionSettings* s, AnswerHeaders& headers);
// On the published settings.
void apply_session_headers(AppAnswer& answer);

}  // namespace tessaran
