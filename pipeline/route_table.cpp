// read_route_table: the manifest JSON to a RouteTable. The first refusal
// ends the read; nothing of a refused table is kept. The JSON library
// throws on bad input, so every call into it stays inside this file's one
// catch.
#include "pipeline/route_table.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "ops/access_log.h"
#include "ops/settings.h"
#include "ops/values.h"
#include "pipeline/rate_limit.h"
#include "signin/jwt.h"
#include "vm/text.h"

namespace tessaran {

namespace {

using Json = nlohmann::json;

struct Refusal {
  std::string message;
};

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> str_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool true_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint64_t> u64_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::string quoted_form(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string segments_text(const Route& r) {
  std::string out = "[";
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    if (i) out += ", ";
    out += r.segments[i] ? "Some(" + quoted_form(*r.segments[i]) + ")" : "None";
  }
  return out + "]";
}

bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

const char* const kAlgorithms[] = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                   "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};

bool basic_hash(std::string_view text, BasicUser& u) {
  std::vector<std::string_view> f;
  while (true) {
    std::size_t d = text.find('$');
    f.push_back(text.substr(0, d));
    if (d == std::string_view::npos) break;
    text.remove_prefix(d + 1);
  }
  if (f.size() != 4 || f[0] != "pbkdf2_sha256") return false;
  std::string_view digits = f[1];
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return false;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  auto salt = decode_hex(f[2]);
  auto hash = decode_hex(f[3]);
  if (n < 1 || n > 0xFFFFFFFFull || !salt || !hash || salt->empty() || hash->size() < 16) return false;
  u.iterations = static_cast<std::uint32_t>(n);
  u.salt = std::move(*salt);
  u.hash = std::move(*hash);
  return true;
}

AuthProvider read_provider(const Json& p, const std::string& label) {
  AuthProvider a;
  std::string kind = str_member(p, "kind").value_or("");
  if (kind == "jwt") {
    a.kind = AuthProvider::Kind::jwt;
    if (const Json* algs = member(p, "algorithms"); algs && algs->is_array()) {
      std::vector<std::string> list;
      for (const Json& e : *algs) {
        bool known = false;
        if (e.is_string())
          for (const char* name : kAlgorithms) known = known || e.get<std::string>() == name;
        if (!known) throw Refusal{label + ": JWT algorithm " + e.dump() + " is not one this server knows"};
        list.push_back(e.get<std::string>());
      }
      a.algorithms = std::move(list);
    }
    if (auto secret = str_member(p, "secret")) {
      a.key_kind = JwtKeyKind::secret;
      a.key = hmac_key(*secret);
    } else if (auto pem = str_member(p, "public_key")) {
      a.key = read_public_key_pem(*pem);
      if (!a.key) throw Refusal{label + ": JWT public_key is not an RSA, EC or Ed25519 PEM"};
      a.key_kind = a.key->kind == VerifyKey::Kind::rsa  ? JwtKeyKind::rsa
                   : a.key->kind == VerifyKey::Kind::ec ? JwtKeyKind::ec
                                                        : JwtKeyKind::ed25519;
    } else if (auto url = str_member(p, "jwks_url")) {
      a.key_kind = JwtKeyKind::jwks_url;
      a.jwks_url = *url;
      a.key_cache = std::make_shared<JwtKeyCache>();
    } else {
      throw Refusal{label + ": JWT needs a secret, a public_key or a jwks_url"};
    }
    if (a.key)
      for (JwsAlg alg : key_algorithms(*a.key)) a.default_algorithms.emplace_back(jws_alg_name(alg));
    a.issuer = str_member(p, "issuer");
    a.audience = str_member(p, "audience");
    a.leeway = u64_member(p, "leeway").value_or(0);
  } else if (kind == "basic") {
    a.kind = AuthProvider::Kind::basic;
    const Json* users = member(p, "users");
    if (!users || !users->is_object()) throw Refusal{label + ": Basic has no users"};
    for (const auto& [name, v] : users->items()) {
      BasicUser u;
      if (!basic_hash(v.is_string() ? v.get<std::string>() : std::string(), u))
        throw Refusal{label + ": Basic user " + quoted_form(name) + " is not a hash_password() hash"};
      a.users.emplace(name, std::move(u));
    }
    a.realm = str_member(p, "realm").value_or("tessaran");
  } else if (kind == "apikey") {
    a.kind = AuthProvider::Kind::apikey;
    const Json* keys = member(p, "keys");
    if (keys && keys->is_array())
      for (const Json& pair : *keys)
        if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string())
          a.keys.push_back({sha256(pair[0].get<std::string>()), pair[1].get<std::string>()});
    if (a.keys.empty()) throw Refusal{label + ": ApiKey has no keys"};
    a.header = str_member(p, "header").value_or("x-api-key");
  } else if (kind == "session") {
    a.kind = AuthProvider::Kind::session;
    a.key_name = str_member(p, "key").value_or("user");
  } else {
    throw Refusal{label + ": " + quoted_form(kind) + " is not an auth provider this server knows"};
  }
  return a;
}

Route read_route(const Json& r, RouteTable& table, std::map<std::string, std::size_t>& limit_keys) {
  Route route;
  auto method = str_member(r, "method");
  if (!r.is_object() || !method) throw Refusal{"a route has no method"};
  route.method = *method;
  const Json* segs = member(r, "segments");
  if (!segs || !segs->is_array()) throw Refusal{"a route has no segments"};
  std::size_t params = 0;
  for (const Json& s : *segs) {
    if (s.is_string()) {
      route.segments.emplace_back(s.get<std::string>());
    } else {
      route.segments.emplace_back(std::nullopt);
      ++params;
    }
  }
  if (const Json* names = member(r, "names"); names && names->is_array())
    for (const Json& n : *names)
      if (n.is_string()) route.names.push_back(n.get<std::string>());
  route.tail = true_member(r, "tail");
  if (params != route.names.size())
    throw Refusal{"the route " + route.method + " " + segments_text(route) + " does not describe itself consistently"};
  route.label = route.method + " " + str_member(r, "path").value_or("?");
  const std::string& label = route.label;
  const Json* policy = member(r, "policy");
  if (!policy || !policy->is_object()) return route;
  if (const Json* limit = member(*policy, "limit"); limit && limit->is_object()) {
    auto key = str_member(*limit, "key");
    if (!key) throw Refusal{"a limit has no key"};
    auto rate_text = str_member(*limit, "rate");
    if (!rate_text) throw Refusal{"a limit has no rate"};
    auto rate = parse_rate(*rate_text);
    if (!rate) throw Refusal{label + ": limit " + quoted_form(*rate_text) + " is not a rate: write it as 10/min"};
    auto [it, fresh] = limit_keys.emplace(*key, table.limiters.size());
    if (fresh) table.limiters.push_back({*key, *rate, std::make_shared<RateLimiter>(*rate)});
    route.limit = it->second;
  }
  route.body_limit = u64_member(*policy, "body_limit");
  if (auto ms = u64_member(*policy, "timeout_ms")) {
    constexpr std::uint64_t kMax = std::uint64_t{1} << 62;  // keeps the duration in range
    route.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, kMax)));
  }
  if (auto cache = str_member(*policy, "cache")) {
    if (!header_value_ok(*cache)) throw Refusal{label + ": cache " + quoted_form(*cache) + " cannot be a header value"};
    route.cache = *cache;
  }
  route.csrf = true_member(*policy, "csrf");
  if (const Json* auth = member(*policy, "auth"); auth && auth->is_object()) {
    RouteAuth ra;
    ra.anonymous = true_member(*auth, "anonymous");
    const Json* providers = member(*auth, "providers");
    if (!providers || !providers->is_array()) throw Refusal{label + ": auth has no providers"};
    for (const Json& p : *providers) ra.providers.push_back(read_provider(p, label));
    route.auth = std::move(ra);
  }
  return route;
}

}  // namespace

std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto byte = decode_hex_step(text, i);
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
  }
  return out;
}

std::vector<std::string> auth_challenges(const std::vector<AuthProvider>& providers) {
  std::vector<std::string> out;
  for (const AuthProvider& p : providers) {
    std::string c;
    if ((p.kind == AuthProvider::Kind::apikey && p.header == "authorization") || p.kind == AuthProvider::Kind::jwt) {
      c = "Bearer";
    } else if (p.kind == AuthProvider::Kind::basic) {
      std::string realm;
      for (char ch : p.realm)
        if (ch != '"') realm += ch;
      c = "Basic realm=\"" + realm + "\"";
    } else {
      continue;
    }
    if (header_value_ok(c)) out.push_back(std::move(c));
  }
  return out;
}

std::expected<RouteTable, std::string> read_route_table(std::string_view text) {
  try {
    Json doc;
    try {
      doc = Json::parse(text);
    } catch (const Json::exception& e) {
      return std::unexpected(std::string("the route table is not JSON: ") + e.what());
    }
    RouteTable table;
    table.fallback = str_member(doc, "fallback");
    table.session_subject = str_member(doc, "session_subject").value_or("user");
    if (const Json* islands = member(doc, "islands"); islands && islands->is_array())
      for (const Json& i : *islands)
        if (i.is_string()) table.islands.push_back(i.get<std::string>());
    const Json* routes = member(doc, "routes");
    if (!routes || !routes->is_array()) return std::unexpected(std::string("the route table has no routes"));
    std::map<std::string, std::size_t> limit_keys;
    for (const Json& r : *routes) table.add(read_route(r, table, limit_keys));
    return table;
  } catch (const Refusal& r) {
    return std::unexpected(r.message);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the route table is not JSON: ") + e.what());
  }
}

namespace {
SetOnce<std::optional<RouteTable>> route_table_cell;
}

const RouteTable* published_route_table() {
  const auto* t = route_table_cell.get();
  return t && *t ? &**t : nullptr;
}

bool publish_route_table(std::optional<RouteTable> table) { return route_table_cell.set(std::move(table)); }

}  // namespace tessaran
