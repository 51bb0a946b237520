// resolve_principal for apikey, basic and session providers, the bearer
// reader, the 401 answer, the hex step and the search over a route's
// providers. Every secret comparison is CRYPTO_memcmp over whole digests,
// and every configured API key is compared, so the time taken says nothing
// about which bytes or which key matched.
#include "signin/principal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "edge/headers.h"
#include "signin/jwt.h"
#include "vm/text.h"

namespace tessaran {

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The first authorization header split at its first space after trimming:
// the scheme and the trimmed rest; nothing when unreadable or without space.
std::optional<std::pair<std::string_view, std::string_view>> authorization_parts(const Headers& headers) {
  auto v = header_text(find_header(headers, "authorization"));
  if (!v) return std::nullopt;
  std::string_view t = trim_ows(*v);
  std::size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  return std::pair{t.substr(0, sp), trim_ows(t.substr(sp + 1))};
}

// Standard base64 with canonical "=" padding (RFC 4648 section 4), read as
// the URL alphabet's strict form once the padding is checked off.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string url(text.substr(0, text.size() - pad));
  if (url.size() % 4 != (pad ? 4 - pad : 0) % 4) return std::nullopt;
  for (char& c : url) {
    if (c == '-' || c == '_') return std::nullopt;
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return base64url_decode_strict(url);
}

Outcome resolve_apikey(const AuthProvider& p, const Headers& headers) {
  std::optional<std::string> key;
  if (p.header == "authorization") {
    key = read_authorization(headers);
  } else if (auto v = header_text(find_header(headers, ascii_lower(p.header)))) {
    key = std::string(trim_ows(*v));
  }
  if (!key || key->empty()) return Outcome::not_presented();
  std::string digest = sha256_digest(*key);
  const std::string* name = nullptr;
  for (const ApiKeyEntry& e : p.keys)
    if (same_secret(digest, e.digest)) name = &e.name;  // the last match names the caller
  if (!name) return Outcome::refused();
  return Outcome::found(nlohmann::json{{"kind", "apikey"}, {"name", *name}}.dump());
}

std::string derive(const BasicUser& u, std::string_view password) {
  std::string out(u.hash.size(), '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(u.salt.data()), static_cast<int>(u.salt.size()),
                        static_cast<int>(std::min<std::uint32_t>(u.iterations, 0x7FFFFFFF)), EVP_sha256(),
                        static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
    return {};
  return out;
}

Outcome resolve_basic(const AuthProvider& p, const Headers& headers) {
  auto parts = authorization_parts(headers);
  if (!parts || !ascii_iequals(parts->first, "basic")) return Outcome::not_presented();
  auto decoded = base64_decode(parts->second);
  if (!decoded || !is_valid_utf8(*decoded)) return Outcome::refused();
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return Outcome::refused();
  std::string user = decoded->substr(0, colon);
  std::string_view password = std::string_view(*decoded).substr(colon + 1);
  auto it = p.users.find(user);
  if (it == p.users.end()) return Outcome::refused();
  // Length-prefixed parts: no two different triples give the same input.
  std::string input;
  for (std::string_view part : {std::string_view(user), password, std::string_view(it->second.hash)}) {
    input += std::to_string(part.size());
    input += '\0';
    input += part;
    input += '\0';
  }
  std::string digest = sha256_digest(input);
  auto principal = [&] { return Outcome::found(nlohmann::json{{"kind", "basic"}, {"name", user}}.dump()); };
  if (p.verified->check(digest, unix_now_ms())) return principal();
  std::string derived = derive(it->second, password);
  if (!same_secret(derived, it->second.hash)) return Outcome::refused();
  p.verified->record(digest, unix_now_ms());
  return principal();
}

Outcome resolve_session(const AuthProvider& p, std::optional<std::string_view> session_text) {
  if (!session_text) return Outcome::not_presented();
  nlohmann::json doc = nlohmann::json::parse(*session_text, nullptr, false);
  if (!doc.is_object()) return Outcome::not_presented();
  auto it = doc.find(p.key_name);
  if (it == doc.end() || it->is_null()) return Outcome::not_presented();
  return Outcome::found(it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BasicVerifyCache::purge(std::int64_t now_ms) {
  while (!order_.empty() && (order_.front().second <= now_ms - kGoodForMs || order_.size() > kMaxEntries)) {
    auto it = entries_.find(order_.front().first);
    // A digest recorded again later keeps its later entry.
    if (it != entries_.end() && it->second == order_.front().second) entries_.erase(it);
    order_.pop_front();
  }
}

bool BasicVerifyCache::check(const std::string& digest, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  purge(now_ms);
  auto it = entries_.find(digest);
  return it != entries_.end() && it->second > now_ms - kGoodForMs;
}

void BasicVerifyCache::record(const std::string& digest, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  entries_[digest] = now_ms;
  order_.emplace_back(digest, now_ms);
  purge(now_ms);
}

std::size_t BasicVerifyCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<std::string> read_authorization(const Headers& headers) {
  auto parts = authorization_parts(headers);
  if (!parts || parts->first.size() != 6 || !ascii_iequals(parts->first, "bearer")) return std::nullopt;
  if (parts->second.empty()) return std::nullopt;
  return std::string(parts->second);
}

Outcome resolve_principal(const AuthProvider& provider, const Headers& headers,
                          std::optional<std::string_view> session_text) {
  switch (provider.kind) {
    case AuthProvider::Kind::apikey: return resolve_apikey(provider, headers);
    case AuthProvider::Kind::basic: return resolve_basic(provider, headers);
    case AuthProvider::Kind::session: return resolve_session(provider, session_text);
    case AuthProvider::Kind::jwt: return verify_jwt(provider, headers, unix_now_ms() / 1000, true).outcome;
  }
  return Outcome::not_presented();
}

HttpResponse unauthenticated(const std::vector<std::string>& challenges) {
  HttpResponse r;
  r.status = 401;
  r.headers.push_back({"content-type", "application/json"});
  for (const std::string& c : challenges) r.headers.push_back({"www-authenticate", c});
  r.body = R"({"detail":"not authenticated"})";
  return r;
}

std::optional<std::uint8_t> decode_hex_step(std::string_view hex, std::size_t pos) {
  if (pos > hex.size() || hex.size() - pos < 2) return std::nullopt;
  int hi = hex_value(hex[pos]), lo = hex_value(hex[pos + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

void continue_search(PrincipalSearch& s, const RouteAuth& auth, const Headers& headers,
                     std::optional<std::string_view> session_text) {
  for (; s.next < auth.providers.size(); ++s.next, s.fetched = false) {
    const AuthProvider& p = auth.providers[s.next];
    Outcome o;
    if (p.kind == AuthProvider::Kind::jwt) {
      JwtStep step = verify_jwt(p, headers, unix_now_ms() / 1000, s.fetched);
      if (step.needs_fetch) {
        s.end = PrincipalSearch::End::fetch;
        return;
      }
      o = std::move(step.outcome);
    } else {
      o = resolve_principal(p, headers, session_text);
    }
    if (o.kind == Outcome::Kind::authenticated) {
      s.principal = std::move(o.principal);
      s.end = PrincipalSearch::End::found;
      return;
    }
    if (o.kind == Outcome::Kind::refused) {
      s.refused = true;
      if (p.kind == AuthProvider::Kind::apikey || p.kind == AuthProvider::Kind::basic) s.failed_sign_in = true;
    }
  }
  s.end = !s.refused && auth.anonymous ? PrincipalSearch::End::anonymous : PrincipalSearch::End::unauthenticated;
}

}  // namespace tessaran
