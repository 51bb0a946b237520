// Verifies each token of a JSON file {"alg": {"token", "secret"|"pem"}}
// for about a second per algorithm and prints "<alg> <verifies/s>" lines.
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
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    std::uint64_t n = 0;
    while (Clock::now() - start < std::chrono::seconds(1)) {
      for (int i = 0; i < 64; ++i, ++n) {
        JwtStep s = verify_token(p, token, now / 1000, false, now);
        if (s.outcome.kind != Outcome::Kind::authenticated) {
          std::fprintf(stderr, "bench_jwt: %s token refused\n", alg.c_str());
          return 1;
        }
      }
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s %.0f\n", alg.c_str(), static_cast<double>(n) / secs);
  }
  return 0;
}
