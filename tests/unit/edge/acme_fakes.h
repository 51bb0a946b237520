// A scripted certificate authority behind AcmeHttp and a clock that moves
// only when slept on, for the ACME client's and the renewal loop's tests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "edge/acme_clock.h"
#include "edge/acme_http.h"
#include "edge/jws.h"

namespace tessaran::testing_acme {

class FakeClock final : public AcmeClock {
 public:
  std::chrono::system_clock::time_point t = std::chrono::system_clock::now();
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::system_clock::time_point now() override { return t; }
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    t += d;
  }
};

struct Seen {
  std::string url;
  nlohmann::json protected_header;
  std::string payload;
};

class FakeHttp final : public AcmeHttp {
 public:
  using Handler = std::function<AcmeResponse(const std::string& payload)>;
  std::map<std::string, Handler> routes;
  std::vector<Seen> seen;
  int nonce_counter = 0;

  static AcmeResponse json_answer(long status, const nlohmann::json& body,
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    AcmeResponse r;
    r.status = status;
    r.body = body.dump();
    r.headers = std::move(headers);
    return r;
  }
  static AcmeResponse problem(long status, const std::string& type, const std::string& detail) {
    return json_answer(status, {{"type", "urn:ietf:params:acme:error:" + type}, {"detail", detail}});
  }

  std::expected<AcmeResponse, std::string> get(const std::string& url) override { return answer(url, ""); }
  std::expected<AcmeResponse, std::string> head(const std::string& url) override { return answer(url, ""); }
  std::expected<AcmeResponse, std::string> post_jose(const std::string& url, const std::string& body) override {
    auto j = nlohmann::json::parse(body);
    Seen s{url, nlohmann::json::parse(*base64url_decode(j["protected"].get<std::string>())),
           *base64url_decode(j["payload"].get<std::string>())};
    seen.push_back(s);
    return answer(url, s.payload);
  }

 private:
  std::expected<AcmeResponse, std::string> answer(const std::string& url, const std::string& payload) {
    auto it = routes.find(url);
    if (it == routes.end()) return std::unexpected(url + ": no route in the fake");
    AcmeResponse r = it->second(payload);
    r.headers.push_back({"replay-nonce", "n" + std::to_string(++nonce_counter)});
    return r;
  }
};

}  // namespace tessaran::testing_acme
