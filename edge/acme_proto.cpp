// RFC 8555 requests and the JSON of their answers. JSON is read without
// exceptions (parse with allow_exceptions off, every member type checked).
#include "edge/acme_proto.h"

#include <ctime>

#include <nlohmann/json.hpp>

namespace tessaran {

namespace {

using nlohmann::json;

json parse(const std::string& text) { return json::parse(text, nullptr, false); }

// Never throws: a name or address that is not UTF-8 goes out with U+FFFD
// and the CA refuses it in words.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> str_member(const json& j, const char* name) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool ok_status(long s) { return s >= 200 && s < 300; }

std::string what(const char* step, const AcmeResponse& r) { return std::string(step) + problem_text(r); }

std::expected<AcmeOrderState, std::string> order_from(const AcmeResponse& r, std::string url,
                                                      std::chrono::system_clock::time_point now) {
  json j = parse(r.body);
  AcmeOrderState o;
  o.url = std::move(url);
  auto status = str_member(j, "status");
  auto fin = str_member(j, "finalize");
  if (!status || !fin) return std::unexpected(std::string("the CA's order has no status or finalize URL"));
  o.status = *status;
  o.finalize = *fin;
  o.certificate = str_member(j, "certificate");
  if (auto it = j.find("authorizations"); it != j.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) o.authorizations.push_back(a.get<std::string>());
  o.retry_after = retry_after(r, now);
  return o;
}

}  // namespace

std::expected<AcmeDirectory, std::string> parse_directory(const std::string& text) {
  json j = parse(text);
  if (!j.is_object()) return std::unexpected(std::string("the directory is not a JSON object"));
  AcmeDirectory d;
  auto need = [&](const char* name, std::string& into) -> bool {
    auto v = str_member(j, name);
    if (v) into = *v;
    return v.has_value();
  };
  for (auto [name, into] : {std::pair{"newNonce", &d.new_nonce}, std::pair{"newAccount", &d.new_account},
                            std::pair{"newOrder", &d.new_order}})
    if (!need(name, *into)) return std::unexpected(std::string("the directory has no ") + name);
  d.new_authz = str_member(j, "newAuthz");
  d.revoke_cert = str_member(j, "revokeCert");
  d.key_change = str_member(j, "keyChange");
  d.renewal_info = str_member(j, "renewalInfo");
  if (auto it = j.find("meta"); it != j.end() && it->is_object()) d.meta_json = it->dump();
  return d;
}

std::string problem_text(const AcmeResponse& r) {
  json j = parse(r.body);
  auto detail = str_member(j, "detail");
  auto type = str_member(j, "type");
  std::string out;
  if (detail && !detail->empty()) out = *detail;
  if (type) {
    std::string t = *type;
    if (auto p = t.rfind(':'); p != std::string::npos) t = t.substr(p + 1);
    out = out.empty() ? t : out + " (" + t + ")";
  }
  if (out.empty()) out = "the CA answered " + std::to_string(r.status);
  return out;
}

std::optional<std::chrono::milliseconds> retry_after(const AcmeResponse& r,
                                                     std::chrono::system_clock::time_point now) {
  const std::string* v = r.header("retry-after");
  if (!v || v->empty()) return std::nullopt;
  bool digits = true;
  for (char c : *v) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    if (v->size() > 9) return std::nullopt;
    return std::chrono::seconds(std::stol(*v));
  }
  std::tm tm{};
  if (!strptime(v->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return std::nullopt;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::from_time_t(timegm(&tm)) - now);
  return std::max(wait, std::chrono::milliseconds(0));
}

std::expected<std::string, std::string> AcmeAccount::take_nonce() {
  if (nonce_) {
    std::string n = std::move(*nonce_);
    nonce_.reset();
    return n;
  }
  auto r = http_->head(dir_.new_nonce);
  if (!r) return std::unexpected(r.error());
  if (const std::string* n = r->header("replay-nonce"); n && !n->empty()) return *n;
  return std::unexpected("the CA gave no nonce (" + problem_text(*r) + ")");
}

void AcmeAccount::keep_nonce(const AcmeResponse& r) {
  if (const std::string* n = r.header("replay-nonce"); n && !n->empty()) nonce_ = *n;
}

std::expected<AcmeResponse, std::string> AcmeAccount::post(const std::string& url, const std::string& payload) {
  for (int attempt = 0;; ++attempt) {
    auto nonce = take_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    auto body = jws_sign(*key_, id_, *nonce, url, payload);
    if (!body) return std::unexpected(body.error());
    auto r = http_->post_jose(url, *body);
    if (!r) return std::unexpected(r.error());
    keep_nonce(*r);
    if (r->status == 400 && attempt < kBadNonceRetries) {
      auto type = str_member(parse(r->body), "type");
      if (type && *type == "urn:ietf:params:acme:error:badNonce") continue;
    }
    return r;
  }
}

std::expected<std::unique_ptr<AcmeAccount>, std::string> AcmeAccount::create(std::shared_ptr<AcmeHttp> http,
                                                                             const std::string& directory_url,
                                                                             const std::vector<std::string>& contact,
                                                                             std::shared_ptr<AccountKey> key) {
  auto d = http->get(directory_url);
  if (!d) return std::unexpected(d.error());
  if (!ok_status(d->status)) return std::unexpected(what("directory: ", *d));
  auto dir = parse_directory(d->body);
  if (!dir) return std::unexpected(dir.error());
  std::unique_ptr<AcmeAccount> a(new AcmeAccount(std::move(http), std::move(key), std::move(*dir)));
  json payload = {{"termsOfServiceAgreed", true}};
  if (!contact.empty()) payload["contact"] = contact;
  auto r = a->post(a->dir_.new_account, compact(payload));
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  const std::string* loc = r->header("location");
  if (!loc || loc->empty()) return std::unexpected(std::string("the CA gave no account URL"));
  a->id_ = *loc;
  return a;
}

std::expected<std::unique_ptr<AcmeAccount>, std::string> AcmeAccount::restore(
    std::shared_ptr<AcmeHttp> http, std::shared_ptr<AccountKey> key, std::string id,
    const std::optional<std::string>& directory_url, std::optional<AcmeDirectory> urls) {
  AcmeDirectory dir;
  if (urls) {
    dir = std::move(*urls);
  } else {
    if (!directory_url) return std::unexpected(std::string("the record names neither a directory nor its URLs"));
    auto d = http->get(*directory_url);
    if (!d) return std::unexpected(d.error());
    if (!ok_status(d->status)) return std::unexpected(what("directory: ", *d));
    auto parsed = parse_directory(d->body);
    if (!parsed) return std::unexpected(parsed.error());
    dir = std::move(*parsed);
  }
  std::unique_ptr<AcmeAccount> a(new AcmeAccount(std::move(http), std::move(key), std::move(dir)));
  a->id_ = std::move(id);
  return a;
}

std::expected<AcmeOrderState, std::string> AcmeAccount::new_order(const std::vector<std::string>& dns_names) {
  json ids = json::array();
  for (const auto& n : dns_names) ids.push_back({{"type", "dns"}, {"value", n}});
  json payload = {{"identifiers", ids}};
  auto r = post(dir_.new_order, compact(payload));
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  const std::string* loc = r->header("location");
  if (!loc || loc->empty()) return std::unexpected(std::string("the CA gave no order URL"));
  return order_from(*r, *loc, std::chrono::system_clock::now());
}

std::expected<AcmeOrderState, std::string> AcmeAccount::refresh(const AcmeOrderState& order) {
  auto r = post(order.url, "");
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  return order_from(*r, order.url, std::chrono::system_clock::now());
}

std::expected<AcmeAuthz, std::string> AcmeAccount::authorization(const std::string& url) {
  auto r = post(url, "");
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  json j = parse(r->body);
  AcmeAuthz a;
  auto status = str_member(j, "status");
  if (!status) return std::unexpected(std::string("the CA's authorization has no status"));
  a.status = *status;
  if (auto it = j.find("identifier"); it != j.end()) {
    a.id_type = str_member(*it, "type").value_or("");
    a.id_value = str_member(*it, "value").value_or("");
  }
  if (auto it = j.find("challenges"); it != j.end() && it->is_array())
    for (const auto& c : *it)
      a.challenges.push_back({str_member(c, "type").value_or(""), str_member(c, "url").value_or(""),
                              str_member(c, "token").value_or(""), str_member(c, "status").value_or("")});
  return a;
}

std::expected<void, std::string> AcmeAccount::challenge_ready(const std::string& url) {
  auto r = post(url, "{}");
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  return {};
}

std::expected<AcmeOrderState, std::string> AcmeAccount::finalize(const AcmeOrderState& order,
                                                                const std::string& csr_der) {
  json payload = {{"csr", base64url(csr_der)}};
  auto r = post(order.finalize, compact(payload));
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  return order_from(*r, order.url, std::chrono::system_clock::now());
}

std::expected<std::string, std::string> AcmeAccount::download(const std::string& url) {
  auto r = post(url, "");
  if (!r) return std::unexpected(r.error());
  if (!ok_status(r->status)) return std::unexpected(problem_text(*r));
  return std::move(r->body);
}

}  // namespace tessaran
