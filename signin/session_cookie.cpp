// seal_session, session_cookie, read_session_cookie.
#include "signin/session_cookie.h"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/request.h"
#include "edge/errors.h"
#include "edge/jws.h"
#include "signin/jose.h"
#include "signin/session_json.h"
#include "signin/revocations.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// The cipher is fetched once, and each thread keeps one context per
// direction with the key already set: a fetch by name takes the library's
// global locks, and that cost more than the sealing itself.
const EVP_CIPHER* aes_gcm() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}

struct KeyedCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  std::array<unsigned char, 32> key{};
  bool keyed = false;
  ~KeyedCtx() { EVP_CIPHER_CTX_free(p); }

  // Ready for one message under `k` with this nonce; false on a failure.
  bool start(bool encrypt, const std::array<unsigned char, 32>& k, const unsigned char* nonce) {
    if (!p || !aes_gcm()) return false;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!keyed || key != k) {
      keyed = false;
      if (init(p, aes_gcm(), nullptr, nullptr, nullptr) != 1 ||
          EVP_CIPHER_CTX_ctrl(p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
          init(p, nullptr, nullptr, k.data(), nullptr) != 1)
        return false;
      key = k;
      keyed = true;
    }
    if (init(p, nullptr, nullptr, nullptr, nonce) == 1) return true;
    keyed = false;
    return false;
  }
};

// Fresh nonces from the library's random source, taken 4 KiB at a time per
// thread: one call per nonce cost more than sealing. Each byte is used once.
bool fresh_nonce(unsigned char* out) {
  thread_local std::array<unsigned char, 4096 - 4096 % kNonce> pool;
  thread_local std::size_t used = pool.size();
  if (used == pool.size()) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) return false;
    used = 0;
  }
  std::copy_n(pool.data() + used, kNonce, out);
  std::fill_n(pool.data() + used, kNonce, 0);
  used += kNonce;
  return true;
}

KeyedCtx& sealer() {
  thread_local KeyedCtx c;
  return c;
}

KeyedCtx& opener() {
  thread_local KeyedCtx c;
  return c;
}

// Saturates at the largest signed 64-bit number: every reader of the
// payload takes whole numbers up to there, and it is 292 billion years away.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  constexpr auto kTop = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t out;
  if (__builtin_add_overflow(a, b, &out) || out > kTop) return kTop;
  return out;
}


}  // namespace

namespace {

struct Opened {
  std::string d;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::optional<std::string> sub;
};

// The AppSession members; none on any departure from the format.
std::optional<Opened> read_payload(std::string_view json) {
  Opened o;
  // The four members of the format are marked off in `known`; only a
  // payload with others keeps their names, to refuse a repeated one.
  unsigned known = 0;
  std::vector<std::string> others;
  using K = JsonMember::Kind;
  auto whole = [](const JsonMember& v, std::uint64_t& out) {
    if (v.kind != K::integer || v.integer < 0) return false;
    out = static_cast<std::uint64_t>(v.integer);
    return true;
  };
  auto first_time = [&](unsigned bit) {
    if (known & bit) return false;  // a repeated member
    known |= bit;
    return true;
  };
  bool ok = for_each_member(json, [&](const std::string& key, JsonMember& v) {
    if (key == "d") {
      if (!first_time(1) || v.kind != K::text) return false;
      o.d = std::move(v.text);
    } else if (key == "exp") {
      return first_time(2) && whole(v, o.exp);
    } else if (key == "iat") {
      return first_time(4) && whole(v, o.iat);
    } else if (key == "sub") {
      if (!first_time(8)) return false;
      if (v.kind == K::text) o.sub = std::move(v.text);
      else if (v.kind != K::null) return false;
    } else {
      for (const auto& k : others)
        if (k == key) return false;
      others.push_back(key);
    }
    return true;
  });
  if (!ok || !(known & 1) || !(known & 2)) return std::nullopt;
  return o;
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
  if (!fresh_nonce(out)) return std::nullopt;
  KeyedCtx& c = sealer();
  int n = 0, fin = 0;
  if (!c.start(true, s.cipher, out) ||
      EVP_EncryptUpdate(c.p, out + kNonce, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.p, out + kNonce + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plain.size()) != 1)
    return std::nullopt;
  return base64url(sealed);
}

std::optional<std::string> open_sealed(const SessionSettings& s, std::string_view value) {
  auto raw = base64url_decode_strict(value);
  if (!raw || raw->size() < kNonce + kTag) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  std::size_t len = raw->size() - kNonce - kTag;
  std::string plain(len, '\0');
  KeyedCtx& c = opener();
  int n = 0, fin = 0;
  unsigned char tag[kTag];
  std::copy(in + kNonce + len, in + kNonce + len + kTag, tag);
  if (!c.start(false, s.cipher, in) ||
      EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char*>(plain.data()), &n, in + kNonce,
                        static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char*>(plain.data()) + n, &fin) != 1)
    return std::nullopt;
  return plain;
}

std::optional<std::string> set_cookie_text(std::string_view name, std::string_view value, bool secure,
                                           std::int64_t max_age) {
  constexpr std::string_view kAttrs = "; Path=/; HttpOnly; SameSite=Lax;";
  constexpr std::string_view kSecure = " Secure;";
  constexpr std::string_view kMaxAge = " Max-Age=";
  char age[24];
  auto [end, ec] = std::to_chars(age, age + sizeof age, max_age);
  std::string out;
  out.reserve(name.size() + 1 + value.size() + kAttrs.size() + kSecure.size() + kMaxAge.size() + 24);
  out.append(name).append("=").append(value).append(kAttrs);
  if (secure) out.append(kSecure);
  out.append(kMaxAge).append(age, end);
  // The fixed attributes and the digits are clean; the name and the value
  // are checked in one pass without an early exit, which the compiler can
  // do many bytes at a time.
  bool bad = false;
  for (std::string_view part : {name, value})
    for (unsigned char c : part) bad |= (c < 0x20 && c != '\t') | (c == 0x7f);
  if (bad) return std::nullopt;
  return out;
}

std::optional<std::string> session_cookie_for(const SessionSettings& s, std::string_view value,
                                              std::int64_t max_age) {
  return set_cookie_text(s.cookie_name, value, s.secure, max_age);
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
