// The order flow. The store holds this flow's tokens from the publish to
// the end of the flow only: every way out after the publish withdraws them.
#include "edge/acme_order.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>

#include "edge/tls.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::string_view kWanted = "http-01";
constexpr std::string_view kWantedName = "Http01";

std::string no_challenge() { return "the CA offered no " + std::string(kWantedName) + " challenge"; }

std::string identifier_text(const AcmeAuthz& a) {
  std::string kind = a.id_type;
  if (kind == "ip") kind = "Ip";
  else if (kind == "permanent-identifier") kind = "PermanentIdentifier";
  else if (kind == "hardware-module") kind = "HardwareModule";
  return kind + "(" + a.id_value + ")";
}

const AcmeChallenge* wanted_challenge(const AcmeAuthz& a) {
  for (const auto& c : a.challenges)
    if (c.type == kWanted) return &c;
  return nullptr;
}

// Fetches until final() holds. A Retry-After past the deadline, or a next
// wait that would end past it, gives up with the time-out.
std::expected<AcmeOrderState, std::string> poll(const std::function<std::expected<AcmeOrderState, std::string>()>& fetch,
                                                const std::function<bool(const std::string&)>& final,
                                                AcmeClock& clock, const PollSchedule& s) {
  auto deadline = clock.now() + s.timeout;
  auto delay = std::chrono::duration<double, std::milli>(s.first);
  std::string timed_out = "the CA did not finish within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.timeout).count()) + " s";
  for (;;) {
    auto st = fetch();
    if (!st) return st;
    if (final(st->status)) return st;
    // A Retry-After of zero would have us ask without a pause: the schedule rules then.
    if (st->retry_after && st->retry_after->count() > 0) {
      if (clock.now() + *st->retry_after > deadline)
        return std::unexpected(timed_out + " (its Retry-After is later)");
      clock.sleep_for(*st->retry_after);
      continue;
    }
    clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    delay *= s.factor;
    if (clock.now() + std::chrono::duration_cast<std::chrono::milliseconds>(delay) > deadline)
      return std::unexpected(timed_out + " (the order is " + st->status + ")");
  }
}

// Passes 2 to 5 of the flow, after the publish.
std::expected<IssuedCert, std::string> answer_and_finish(AcmeAccount& account, const AcmeOrderState& order,
                                                         const std::vector<std::string>& names, AcmeClock& clock,
                                                         const PollSchedule& schedule) {
  for (const auto& url : order.authorizations) {
    auto a = account.authorization(url);
    if (!a) return std::unexpected("authorization: " + a.error());
    if (a->status == "valid") continue;
    const AcmeChallenge* c = wanted_challenge(*a);
    if (!c) return std::unexpected(no_challenge());
    if (auto r = account.challenge_ready(c->url); !r) return std::unexpected("challenge: " + r.error());
  }
  auto ready = poll([&] { return account.refresh(order); },
                    [](const std::string& s) { return s == "ready" || s == "invalid"; }, clock, schedule);
  if (!ready) return std::unexpected("validation: " + ready.error());

  ERR_clear_error();
  EVP_PKEY* raw = EVP_EC_gen("P-256");
  if (!raw) return std::unexpected("finalize: " + openssl_error_text("key generation failed"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  auto csr = make_csr(names, key.get());
  if (!csr) return std::unexpected("finalize: " + csr.error());
  std::string key_pem;
  {
    BIO* b = BIO_new(BIO_s_mem());
    if (!b || PEM_write_bio_PKCS8PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      BIO_free(b);
      return std::unexpected("finalize: " + openssl_error_text("cannot write the key"));
    }
    char* d = nullptr;
    long n = BIO_get_mem_data(b, &d);
    key_pem.assign(d, static_cast<std::size_t>(n));
    BIO_free(b);
  }
  auto fin = account.finalize(*ready, *csr);
  if (!fin) return std::unexpected("finalize: " + fin.error());

  auto done = poll([&] { return account.refresh(order); },
                   [](const std::string& s) { return s != "pending" && s != "ready" && s != "processing"; }, clock,
                   schedule);
  if (!done) return std::unexpected("certificate: " + done.error());
  if (done->status != "valid")
    return std::unexpected("certificate: the order is " + done->status + ", which leads to no certificate");
  if (!done->certificate) return std::unexpected(std::string("certificate: the order has no certificate URL"));
  auto chain = account.download(*done->certificate);
  if (!chain) return std::unexpected("certificate: " + chain.error());
  if (!is_valid_utf8(*chain)) return std::unexpected(std::string("certificate: the download is not UTF-8"));
  if (chain->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return std::unexpected(std::string("certificate: no certificate was received"));
  return IssuedCert{std::move(*chain), std::move(key_pem)};
}

}  // namespace

std::expected<std::string, std::string> make_csr(const std::vector<std::string>& names, EVP_PKEY* key) {
  ERR_clear_error();
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
  if (!req || X509_REQ_set_version(req.get(), 0) != 1) return std::unexpected(openssl_error_text("no CSR"));
  if (!names.empty()) {
    X509_NAME* subj = X509_REQ_get_subject_name(req.get());
    if (names.front().size() <= 64 &&
        X509_NAME_add_entry_by_txt(subj, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(names.front().c_str()), -1, -1, 0) != 1)
      return std::unexpected(openssl_error_text("CSR subject"));
  }
  GENERAL_NAMES* sans = sk_GENERAL_NAME_new_null();
  for (const auto& n : names) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (!g || !s) {
      GENERAL_NAME_free(g);
      ASN1_IA5STRING_free(s);
      GENERAL_NAMES_free(sans);
      return std::unexpected(std::string("out of memory"));
    }
    ASN1_STRING_set(s, n.data(), static_cast<int>(n.size()));
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    sk_GENERAL_NAME_push(sans, g);
  }
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subject_alt_name, 0, sans);
  GENERAL_NAMES_free(sans);
  bool ok = ext && exts && sk_X509_EXTENSION_push(exts, ext) > 0;
  if (!ok) X509_EXTENSION_free(ext);
  ok = ok && X509_REQ_add_extensions(req.get(), exts) == 1;
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  if (!ok) return std::unexpected(openssl_error_text("CSR names"));
  if (X509_REQ_set_pubkey(req.get(), key) != 1 || X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
    return std::unexpected(openssl_error_text("CSR signing"));
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(req.get(), &der);
  if (n <= 0) return std::unexpected(openssl_error_text("CSR encoding"));
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::expected<IssuedCert, std::string> acme_order(AcmeAccount& account, const std::vector<std::string>& names,
                                                  ChallengeStore& store, AcmeClock& clock, PollSchedule schedule) {
  auto order = account.new_order(names);
  if (!order) return std::unexpected("new order: " + order.error());
  std::vector<PendingChallenge> pending;
  for (const auto& url : order->authorizations) {
    auto a = account.authorization(url);
    if (!a) return std::unexpected("authorization: " + a.error());
    if (a->status == "valid") continue;
    const AcmeChallenge* c = wanted_challenge(*a);
    if (!c) return std::unexpected(no_challenge());
    if (a->id_type != "dns") return std::unexpected("an identifier that is not a name: " + identifier_text(*a));
    pending.push_back({c->token, key_authorization(account.key(), c->token)});
  }
  store.publish(pending);
  auto out = answer_and_finish(account, *order, names, clock, schedule);
  store.withdraw(pending);
  return out;
}

}  // namespace tessaran
