// The pending ACME http-01 challenges: token to key authorization, written
// by the order flow and read by the side listener's challenge route. The
// lock is held only for the map operation; readers copy the value out.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edge/http.h"

namespace tessaran {

struct PendingChallenge {
  std::string token;
  std::string key_authorization;
};

class ChallengeStore {
 public:
  [[nodiscard]] static std::shared_ptr<ChallengeStore> make() { return std::make_shared<ChallengeStore>(); }
  [[nodiscard]] std::optional<std::string> get(std::string_view token) const;
  // Inserts (or replaces) every entry under one write lock.
  void publish(const std::vector<PendingChallenge>& challenges);
  // Removes every entry's token; absent tokens are passed over.
  void withdraw(const std::vector<PendingChallenge>& challenges);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::string> map_;
};

inline constexpr std::string_view kChallengePrefix = "/.well-known/acme-challenge/";

// The challenge route for a request, or nothing when the request is not
// for it (another path, or a path with further segments): 200 text/plain
// with the key authorization, 404 for an unknown token, 400 for a token
// that does not decode, 405 for a method other than GET and HEAD.
[[nodiscard]] std::optional<HttpResponse> serve_challenge(const ChallengeStore& store, const HttpRequest& req);

}  // namespace tessaran
