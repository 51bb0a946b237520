// Verifies each token of a JSON file {"alg": {"token", "secret"|"pem"}}
// for about a second per algorithm, twice: through verify_token (the same
// token again and again, so all but the first are hits of the accepted-token
// cache) and through verify_token_fresh (the whole verification every time),
// and prints "<alg> <cached verifies/s> <fresh verifies/s>" lines.
// Every verification must accept the token, else the run fails.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "signin/jwt.h"

using namespace tessaran;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_jwt TOKENS.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(ss.str());
  for (const auto& [alg, item] : doc.items()) {
    AuthProvider p;
    p.kind = AuthProvider::Kind::jwt;
    if (item.contains("secret")) {
      p.key = hmac_key(item["secret"].get<std::string>());
    } else {
      p.key = read_public_key_pem(item["pem"].get<std::string>());
      p.key_kind = JwtKeyKind::rsa;
    }
    std::string token = item["token"].get<std::string>();
    auto now = unix_now_ms();
    double rate[2] = {0, 0};
    for (int fresh = 0; fresh < 2; ++fresh) {
      using Clock = std::chrono::steady_clock;
      auto start = Clock::now();
      std::uint64_t n = 0;
      while (Clock::now() - start < std::chrono::seconds(1)) {
        for (int i = 0; i < 64; ++i, ++n) {
          JwtStep s = fresh ? verify_token_fresh(p, token, now / 1000, false, now)
                            : verify_token(p, token, now / 1000, false, now);
          if (s.outcome.kind != Outcome::Kind::authenticated) {
            std::fprintf(stderr, "bench_jwt: %s token refused\n", alg.c_str());
            return 1;
          }
        }
      }
      rate[fresh] = static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("%s %.0f %.0f\n", alg.c_str(), rate[0], rate[1]);
  }
  return 0;
}
