// ChallengeStore and the challenge route.
#include "edge/challenge.h"

#include "vm/text.h"

#include <mutex>

namespace tessaran {

std::optional<std::string> ChallengeStore::get(std::string_view token) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(std::string(token));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void ChallengeStore::publish(const std::vector<PendingChallenge>& challenges) {
  std::unique_lock lock(mu_);
  for (const auto& c : challenges) map_.insert_or_assign(c.token, c.key_authorization);
}

void ChallengeStore::withdraw(const std::vector<PendingChallenge>& challenges) {
  std::unique_lock lock(mu_);
  for (const auto& c : challenges) map_.erase(c.token);
}

namespace {

// Percent-decodes one path segment; none for a bad escape or a result
// that is not UTF-8 text.
std::optional<std::string> decode_segment(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // UTF-8 check.
  for (std::size_t i = 0; i < out.size();) {
    auto c = static_cast<unsigned char>(out[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > out.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(out[i + k]) & 0xc0) != 0x80) return std::nullopt;
    i += n;
  }
  return out;
}

HttpResponse empty(std::uint16_t status) {
  HttpResponse r;
  r.status = status;
  return r;
}

}  // namespace

std::optional<HttpResponse> serve_challenge(const ChallengeStore& store, const HttpRequest& req) {
  std::string_view path = req.path();
  if (!path.starts_with(kChallengePrefix)) return std::nullopt;
  std::string_view token = path.substr(kChallengePrefix.size());
  if (token.empty() || token.find('/') != std::string_view::npos) return std::nullopt;
  if (req.method != "GET" && req.method != "HEAD") {
    HttpResponse r = empty(405);
    r.headers.push_back({"allow", "GET,HEAD"});
    return r;
  }
  auto decoded = decode_segment(token);
  if (!decoded) return empty(400);
  auto value = store.get(*decoded);
  if (!value) return empty(404);
  HttpResponse r;
  r.headers.push_back({"content-type", "text/plain"});
  r.body = std::move(*value);
  return r;
}

}  // namespace tessaran
