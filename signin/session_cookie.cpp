// seal_session, session_cookie, read_session_cookie.
#include "signin/session_cookie.h"

#include <chrono>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/request.h"
#include "edge/errors.h"
#include "edge/jws.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict base64url: no padding, the alphabet only, a possible length, and
// the unused low bits of the last character zero.
std::optional<std::string> decode_strict(std::string_view text) {
  std::size_t rest = text.size() % 4;
  if (rest == 1) return std::nullopt;
  for (char c : text)
    if (b64_value(c) < 0) return std::nullopt;
  if (rest != 0) {
    int last = b64_value(text.back());
    if ((rest == 2 && (last & 0x0f)) || (rest == 3 && (last & 0x03))) return std::nullopt;
  }
  return base64url_decode(text);
}

struct Opened {
  std::string d;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::optional<std::string> sub;
};

bool non_negative_integer(const nlohmann::json& j, std::uint64_t& out) {
  if (j.is_number_unsigned()) {
    out = j.get<std::uint64_t>();
    return true;
  }
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(j.get<std::int64_t>());
    return true;
  }
  return false;
}

// The AppSession members; none on any departure from the format. The
// library throws on invalid UTF-8 and bad syntax: that stays here.
std::optional<Opened> read_payload(std::string_view json) {
  try {
    bool repeated = false;
    std::set<std::string> seen;
    nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
      if (ev == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(v.get<std::string>()).second)
        repeated = true;
      return true;
    };
    nlohmann::json j = nlohmann::json::parse(json, cb);
    if (repeated || !j.is_object()) return std::nullopt;
    Opened o;
    auto d = j.find("d");
    auto exp = j.find("exp");
    if (d == j.end() || !d->is_string() || exp == j.end() || !non_negative_integer(*exp, o.exp)) return std::nullopt;
    o.d = d->get<std::string>();
    if (auto iat = j.find("iat"); iat != j.end() && !non_negative_integer(*iat, o.iat)) return std::nullopt;
    if (auto sub = j.find("sub"); sub != j.end()) {
      if (sub->is_string()) o.sub = sub->get<std::string>();
      else if (!sub->is_null()) return std::nullopt;
    }
    return o;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

std::string session_payload(std::string_view text, std::uint64_t exp, std::uint64_t iat,
                            const std::optional<std::string>& subject) {
  std::string out = "{\"d\":" + json_string(text) + ",\"exp\":" + std::to_string(exp) +
                    ",\"iat\":" + std::to_string(iat);
  if (subject) out += ",\"sub\":" + json_string(*subject);
  out += '}';
  return out;
}

std::optional<std::string> seal_session_at(const SessionSettings& s, std::string_view text,
                                           const std::optional<std::string>& subject, std::int64_t now_ms) {
  if (!is_valid_utf8(text) || (subject && !is_valid_utf8(*subject))) return std::nullopt;
  std::int64_t iat = now_ms < 0 ? 0 : now_ms;
  if (subject && s.revocations)
    if (auto last = s.revocations->latest(*subject); last && *last >= iat)
      iat = *last == std::numeric_limits<std::int64_t>::max() ? *last : *last + 1;
  std::uint64_t iat_u = static_cast<std::uint64_t>(iat);
  std::uint64_t exp = add_saturating(iat_u / 1000, static_cast<std::uint64_t>(s.ttl));
  return seal_payload(s, session_payload(text, exp, iat_u, subject));
}

std::optional<std::string> seal_payload(const SessionSettings& s, std::string_view plain) {
  std::string sealed(kNonce + plain.size() + kTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(out, kNonce) != 1) return std::nullopt;
  CipherCtx c;
  int n = 0, fin = 0;
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.p, nullptr, nullptr, s.cipher.data(), out) != 1 ||
      EVP_EncryptUpdate(c.p, out + kNonce, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.p, out + kNonce + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plain.size()) != 1)
    return std::nullopt;
  return base64url(sealed);
}

std::optional<std::string> open_sealed(const SessionSettings& s, std::string_view value) {
  auto raw = decode_strict(value);
  if (!raw || raw->size() < kNonce + kTag) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  std::size_t len = raw->size() - kNonce - kTag;
  std::string plain(len, '\0');
  CipherCtx c;
  int n = 0, fin = 0;
  unsigned char tag[kTag];
  std::copy(in + kNonce + len, in + kNonce + len + kTag, tag);
  if (!c.p || EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.p, nullptr, nullptr, s.cipher.data(), in) != 1 ||
      EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char*>(plain.data()), &n, in + kNonce,
                        static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char*>(plain.data()) + n, &fin) != 1)
    return std::nullopt;
  return plain;
}

std::optional<std::string> session_cookie_for(const SessionSettings& s, std::string_view value,
                                              std::int64_t max_age) {
  std::string out = s.cookie_name + "=" + std::string(value) + "; Path=/; HttpOnly; SameSite=Lax;";
  if (s.secure) out += " Secure;";
  out += " Max-Age=" + std::to_string(max_age);
  for (unsigned char c : out)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
  return out;
}

std::optional<std::string> read_session_cookie_at(const SessionSettings& s,
                                                  std::optional<std::string_view> cookie_header,
                                                  std::int64_t now_s) {
  if (!cookie_header) return std::nullopt;
  std::optional<std::string> value;
  for (auto& [name, v] : split_cookies(*cookie_header))
    if (name == s.cookie_name) {
      value = std::move(v);
      break;
    }
  if (!value) return std::nullopt;
  auto plain = open_sealed(s, *value);
  if (!plain) return std::nullopt;
  auto o = read_payload(*plain);
  if (!o) return std::nullopt;
  if (o->exp <= static_cast<std::uint64_t>(now_s < 0 ? 0 : now_s)) return std::nullopt;
  if (o->sub && s.revocations) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto iat = static_cast<std::int64_t>(std::min(o->iat, kMax));
    if (s.revocations->is_revoked(*o->sub, iat)) return std::nullopt;
  }
  return std::move(o->d);
}

std::optional<std::string> seal_session(std::string_view text, const std::optional<std::string>& subject) {
  const SessionSettings* s = sessions();
  if (!s) return std::nullopt;
  return seal_session_at(*s, text, subject, unix_millis());
}

std::optional<std::string> session_cookie(std::string_view value, std::int64_t max_age) {
  const SessionSettings* s = sessions();
  if (!s) return std::nullopt;
  return session_cookie_for(*s, value, max_age);
}

std::optional<std::string> read_session_cookie(std::optional<std::string_view> cookie_header) {
  const SessionSettings* s = sessions();
  if (!s) return std::nullopt;
  return read_session_cookie_at(*s, cookie_header, unix_seconds());
}

}  // namespace tessaran
