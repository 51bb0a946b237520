// parse_key_set and the parked fetch. The fetches running on this thread
// are kept per cache, with the requests waiting on each; a thread's fetch
// completes on its own io_context, so nothing here crosses threads but the
// cache, which is touched only under its lock.
#include "signin/key_set.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "app/http_client.h"
#include "edge/serve.h"
#include "vm/text.h"

namespace tessaran {

namespace {

using Json = nlohmann::json;

// Tokens of key-set calls stay clear of the script futures' tokens.
std::uint64_t next_token() {
  static thread_local std::uint64_t n = 0;
  // The offset 2^62 sets the number range apart, and the counter goes up first, so the first token
  // is 2^62 + 1. The counter is per thread and needs no atomic, but two threads may give the same
  // number.
  return (std::uint64_t{1} << 62) + ++n;
}

struct Fetching {
  std::vector<std::function<void()>> waiters;
};
// An entry exists from just before a fetch starts until its completion runs; its presence is what
// makes later callers wait instead of starting another fetch on this thread.
thread_local std::unordered_map<const JwtKeyCache*, std::shared_ptr<Fetching>> running;

std::string fetch_error(const HttpCompletion& c) {
  if (c.error.find("larger than") != std::string::npos)
    return "the answer's body is larger than " + std::to_string(kKeySetBodyLimit) + " bytes";
  std::string_view e = c.error;
  if (e.starts_with("_http: ")) e.remove_prefix(7);
  return std::string(e);
}

}  // namespace

std::expected<KeySet, std::string> parse_key_set(std::string_view body) {
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("the answer is not JSON"));
  // find() is called only on an object; for another JSON type, end() stands in and the test below
  // refuses it.
  auto keys = doc.is_object() ? doc.find("keys") : doc.end();
  if (!doc.is_object() || keys == doc.end() || !keys->is_array())
    return std::unexpected(std::string("the answer is not a key set (no \"keys\" list)"));
  KeySet out;
  for (const Json& jwk : *keys) {
    // An entry that cannot be used is skipped, not fatal, so one unsupported key does not cost the
    // provider its other keys. A list with no usable entry is still a success and gives an empty
    // set.
    if (!jwk.is_object()) continue;
    auto kid = jwk.find("kid");
    if (kid == jwk.end() || !kid->is_string()) continue;
    auto key = read_jwk(jwk.dump());
    if (!key) continue;
    JwsAlg alg = default_algorithm(*key);
    if (auto a = jwk.find("alg"); a != jwk.end() && a->is_string())
      if (auto named = jws_alg_named(a->get_ref<const std::string&>())) alg = *named;
    // When a kid appears twice, the later entry wins.
    out.insert_or_assign(kid->get<std::string>(), KeySetEntry{std::move(*key), alg});
  }
  return out;
}

void finish_key_set_fetch(JwtKeyCache& cache, const std::string& url, std::expected<KeySet, std::string> got,
                          std::int64_t now_ms) {
  {
    std::lock_guard lock(cache.mu);
    // The time is set after a failure too, so verify_whole also holds back refetching from an
    // endpoint that keeps failing.
    cache.last_fetch_ms = now_ms;
    if (got) {
      // Only a good answer replaces the keys; after a failed fetch the old ones stay in use. The
      // generation moves under the same lock, which retires the tokens accepted under the old set.
      cache.keys = std::move(*got);
      cache.generation.fetch_add(1, std::memory_order_release);
    }
  }
  if (!got) {
    std::string line = "tessaran-server: JWKS " + url + ": " + got.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

bool fetch_key_set(const AuthProvider& p, std::function<void()> done) {
  // On a false return `done` has been dropped and will not be called, so the caller must not park
  // its request.
  if (!p.key_cache || !current_worker_io()) return false;
  const JwtKeyCache* id = p.key_cache.get();
  if (auto it = running.find(id); it != running.end()) {
    it->second->waiters.push_back(std::move(done));
    return true;
  }
  auto client = HttpClient::thread_client();
  if (!client) return false;
  auto f = std::make_shared<Fetching>();
  f->waiters.push_back(std::move(done));
  running[id] = f;
  HttpCall call;
  call.method = "GET";
  call.url = p.jwks_url;
  call.timeout = kKeySetTimeout;
  call.body_limit = kKeySetBodyLimit;
  call.token = next_token();
  call.headers.emplace_back("accept", "application/json");
  // The cache lives as long as the route table (the process).
  call.on_done = [cache = p.key_cache, url = p.jwks_url, id](HttpCompletion c) {
    std::expected<KeySet, std::string> got = std::unexpected(std::string());
    if (c.kind == HttpCompletion::Response)
      got = parse_key_set(std::string_view(reinterpret_cast<const char*>(c.data.data()), c.data.size()));
    else
      got = std::unexpected(fetch_error(c));
    // The cache is updated before any waiter runs, so a waiter that verifies again sees the new
    // keys, or the new fetch time.
    finish_key_set_fetch(*cache, url, std::move(got), unix_now_ms());
    auto it = running.find(id);
    if (it == running.end()) return;
    // The entry leaves the map before the waiters run: one of them may call fetch_key_set again,
    // and it must start a new fetch rather than append to the list being walked.
    std::shared_ptr<Fetching> over = std::move(it->second);
    running.erase(it);
    for (auto& w : over->waiters) w();
  };
  (*client)->start(std::move(call));
  return true;
}

}  // namespace tessaran
