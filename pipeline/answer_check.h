// The app's checked answer made into the HTTP answer that goes on the wire.
// What the HTTP layer would need to refuse or would frame wrongly never
// reaches it: a header name that is not a token or a value holding CR, LF
// or NUL, and a 1xx status as a final answer, are 500 answers with a fault
// id; an app content-length that disagrees with the body is dropped and the
// body we send frames itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/answers.h"
#include "edge/http.h"

namespace tessaran {

// A streamed body is sent as it is produced when `stream` is set and this
// thread has a worker loop (the app's content-length, which cannot be
// checked against it, is dropped); otherwise it is gathered whole under the
// body limit, a failure then being a 500.
[[nodiscard]] HttpResponse answer_to_response(AppAnswer answer, std::optional<std::string_view> request_id,
                                              bool stream = true);

// The refusal text for an app's header list that the HTTP layer cannot
// carry (a name that is not a token, a value with CR, LF or NUL), or
// nothing; the headers that pass are moved to `out`, names in lower case. A
// value with another control byte (below 0x20 but TAB, or 0x7F) is left
// out with the line "tessaran-server: dropped an invalid header <name>:
// <value>" on standard error, its control bytes shown as \xNN.
[[nodiscard]] std::optional<std::string> take_app_headers(std::vector<std::pair<std::string, std::string>>& in,
                                                          Headers& out);

// Removes the app's content-length when it disagrees with the whole body.
void drop_disagreeing_length(HttpResponse& r);

}  // namespace tessaran
