// The sign-in token and cookie.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "edge/jws.h"
#include "signin/sign_in_token.h"

using namespace tessaran;

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

SignInCookieSettings cookie_settings(std::string secret = "the sign-in secret", std::int64_t ttl = 3600) {
  return SignInCookieSettings{"shop_session", std::move(secret), ttl, true};
}

// A token with any header and claims, signed under `secret`.
std::string forge(std::string_view header, std::string_view claims, std::string_view secret) {
  std::string signing = base64url(header) + "." + base64url(claims);
  unsigned char mac[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &n);
  return signing + "." + base64url(std::string_view(reinterpret_cast<char*>(mac), n));
}

Headers cookies(std::initializer_list<std::string> values) {
  Headers h;
  for (const auto& v : values) h.push_back({"cookie", v});
  return h;
}

// The value of a Set-Cookie text.
std::string value_of(const std::string& set_cookie) {
  auto eq = set_cookie.find('=');
  return set_cookie.substr(eq + 1, set_cookie.find(';') - eq - 1);
}

}  // namespace

TEST(SignInToken, MintAndDecode) {
  auto s = cookie_settings();
  auto set = mint_session_token_at(s, "ann@example.com", "g-123", "Ann \"A\"", kNow);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, "shop_session=" + value_of(*set) + "; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age=3600");
  std::string token = value_of(*set);
  auto dot = token.find('.');
  EXPECT_EQ(*base64url_decode(token.substr(0, dot)), R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(*base64url_decode(token.substr(dot + 1, token.rfind('.') - dot - 1)),
            R"({"sub":"ann@example.com","exp":1800003600,"gsub":"g-123","name":"Ann \"A\""})");
  Claims want{"ann@example.com", kNow + 3600, "g-123", "Ann \"A\""};
  EXPECT_EQ(decode_session_token_at(s, cookies({"shop_session=" + token}), kNow), want);
  // Valid through the second of its exp, not after.
  EXPECT_EQ(decode_session_token_at(s, cookies({"shop_session=" + token}), kNow + 3600), want);
  EXPECT_EQ(decode_session_token_at(s, cookies({"shop_session=" + token}), kNow + 3601), std::nullopt);
}

TEST(SignInToken, WhichCookieIsRead) {
  auto s = cookie_settings();
  std::string good = value_of(*mint_session_token_at(s, "ann@example.com", "", "", kNow));
  struct Case {
    Headers headers;
    bool found;
  } cases[] = {
      {cookies({"a=1;   shop_session=" + good + "  ; b=2"}), true},
      {cookies({"shop_session=bad; shop_session=" + good}), false},
      {cookies({"Shop_session=" + good}), false},
      {cookies({"xshop_session=" + good}), false},
      {cookies({"a=1", "shop_session=" + good}), false},  // only the first header counts
      {cookies({"shop_session=" + good + "\x01"}), false},
      {cookies({"caf\xc3\xa9=1; shop_session=" + good}), false},  // not visible ASCII
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_session_token_at(s, c.headers, kNow).has_value(), c.found);
}

TEST(SignInToken, ForgedAndMalformedTokens) {
  auto s = cookie_settings();
  std::string claims = R"({"sub":"ann@example.com","exp":1800003600})";
  struct Case {
    std::string token;
    std::optional<Claims> want;
  } cases[] = {
      {forge(R"({"typ":"JWT","alg":"HS256"})", claims, s.secret), Claims{"ann@example.com", kNow + 3600, "", ""}},
      {forge(R"({"alg":"HS256"})", claims, s.secret), Claims{"ann@example.com", kNow + 3600, "", ""}},
      {forge(R"({"typ":"JWT","alg":"HS512"})", claims, s.secret), std::nullopt},
      {forge(R"({"typ":"JWT","alg":"none"})", claims, s.secret), std::nullopt},
      {forge(R"({"typ":"JWT"})", claims, s.secret), std::nullopt},
      {forge(R"({"alg":"HS256","alg":"HS256"})", claims, s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", claims, "another secret"), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":"ann@example.com"})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"exp":1800003600})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":"a","exp":1800003600,"sub":"b"})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":"a","exp":"1800003600"})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":"a","exp":1800003600.5})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":7,"exp":1800003600})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":"a","exp":1800003600,"gsub":1})", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"({"sub":"a","exp":1800003600,"x":[1],"nbf":9999999999})", s.secret),
       Claims{"a", kNow + 3600, "", ""}},
      {forge(R"({"alg":"HS256"})", "{\"sub\":\"\xff\",\"exp\":1800003600}", s.secret), std::nullopt},
      {forge(R"({"alg":"HS256"})", R"(["sub","exp"])", s.secret), std::nullopt},
      {"a.b", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token(s.secret, c.token, kNow), c.want) << c.token;
  // A changed byte anywhere, and padding.
  std::string good = forge(R"({"alg":"HS256"})", claims, s.secret);
  for (std::size_t i = 0; i < good.size(); i += 7) {
    std::string bad = good;
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    if (bad[i] == good[i]) continue;
    EXPECT_EQ(read_token(s.secret, bad, kNow), std::nullopt) << i;
  }
  EXPECT_EQ(read_token(s.secret, good + "=", kNow), std::nullopt);
}

TEST(SignInToken, CookieTexts) {
  auto s = cookie_settings("k", -5);
  auto set = mint_session_token_at(s, "ann@example.com", "", "", kNow);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->ends_with("; Secure; Max-Age=-5"));
  EXPECT_EQ(decode_session_token_at(s, cookies({"shop_session=" + value_of(*set)}), kNow), std::nullopt)
      << "a negative lifetime makes tokens already expired";
  s.secure = false;
  EXPECT_EQ(sign_in_cookie(s, "", 0), "shop_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
  s.name = "bad\nname";
  EXPECT_EQ(sign_in_cookie(s, "", 0), std::nullopt);
  EXPECT_EQ(mint_session_token_at(cookie_settings(), "caf\xe9", "", "", kNow), std::nullopt) << "not UTF-8";
  auto huge = cookie_settings("k", INT64_MAX);
  auto far = mint_session_token_at(huge, "a", "", "", kNow);
  ASSERT_TRUE(far);
  EXPECT_EQ(decode_session_token_at(huge, cookies({"shop_session=" + value_of(*far)}), kNow)->exp, INT64_MAX)
      << "now + ttl saturates";
}
