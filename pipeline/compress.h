// Response compression (gzip and br) by the request's accept-encoding, for
// answers of 32 bytes or more whose content type is worth compressing.
#pragma once

#include <optional>
#include <string_view>

#include "edge/http.h"

namespace tessaran {

enum class Coding { identity, gzip, br };

// The coding the client prefers among gzip and br (highest q, br on a tie);
// identity when it offers neither.
[[nodiscard]] Coding choose_coding(std::optional<std::string_view> accept_encoding);

// Whether an answer of this content type may be compressed.
[[nodiscard]] bool compressible_type(std::string_view content_type);

// Compresses the answer in place when the client accepts a coding and the
// answer qualifies; file bodies are read into memory first (up to 8 MiB).
void compress_answer(HttpResponse& r, std::optional<std::string_view> accept_encoding);

}  // namespace tessaran
