// PEM certificate files: loading and its refusals, the placeholder, days
// left, missing names and the checked file write.
#include "edge/pem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace tessaran {
namespace {

// A self-signed P-256 certificate valid from now+from_s to now+to_s, with
// the given DNS names.
std::string cert_valid(long from_s, long to_s, const std::vector<std::string>& dns = {"a.test"}) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  std::time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(x), 0, from_s, &now);
  X509_time_adj_ex(X509_getm_notAfter(x), 0, to_s, &now);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("t"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  if (!dns.empty()) {
    std::string san;
    for (const auto& d : dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// The key of a placeholder re-encoded in another PEM form.
std::string reencode_key(const std::string& pkcs8, bool traditional) {
  BIO* in = BIO_new_mem_buf(pkcs8.data(), static_cast<int>(pkcs8.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  if (traditional) PEM_write_bio_PrivateKey_traditional(out, k, nullptr, nullptr, 0, nullptr, nullptr);
  else PEM_write_bio_PrivateKey(out, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(out);
  EVP_PKEY_free(k);
  return s;
}

TEST(LoadPemCert, AcceptsEveryKeyFormAndSkipsOtherSections) {
  auto p = placeholder_cert({"a.test", "127.0.0.1"}, 7);
  ASSERT_TRUE(p) << p.error();
  std::string sec1 = reencode_key(p->key_pem, true);
  ASSERT_NE(sec1.find("EC PRIVATE KEY"), std::string::npos);
  struct Case {
    const char* what;
    std::string chain, key;
  } cases[] = {
      {"pkcs8", p->cert_pem, p->key_pem},
      {"sec1", p->cert_pem, sec1},
      {"key before the certificates in the chain text", p->key_pem + p->cert_pem, p->key_pem},
      {"certificate before the key in the key text", p->cert_pem, p->cert_pem + sec1},
  };
  for (const auto& c : cases) {
    auto ck = load_pem_cert(c.chain, c.key);
    ASSERT_TRUE(ck) << c.what << ": " << ck.error();
    EXPECT_EQ((*ck)->chain().size(), 1u) << c.what;
  }
}

TEST(LoadPemCert, KeepsTheChainInFileOrder) {
  auto leaf = placeholder_cert({"a.test"}, 7);
  auto other = placeholder_cert({"b.test"}, 7);
  ASSERT_TRUE(leaf && other);
  auto ck = load_pem_cert(leaf->cert_pem + other->cert_pem, leaf->key_pem);
  ASSERT_TRUE(ck) << ck.error();
  ASSERT_EQ((*ck)->chain().size(), 2u);
  EXPECT_EQ((*ck)->leaf(), (*ck)->chain()[0]);
  EXPECT_NE((*ck)->debug_text().find("tessaran placeholder"), std::string::npos);
}

TEST(LoadPemCert, Refusals) {
  auto a = placeholder_cert({"a.test"}, 7);
  auto b = placeholder_cert({"b.test"}, 7);
  ASSERT_TRUE(a && b);
  std::string broken = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string chain, key, prefix;
  } cases[] = {
      {a->cert_pem, b->key_pem, "the key does not belong to the certificate: "},
      {"", a->key_pem, "no certificate in the PEM"},
      {a->key_pem, a->key_pem, "no certificate in the PEM"},
      {broken, a->key_pem, "the certificate is not PEM: "},
      {a->cert_pem, "", "the private key is not PEM: "},
      {a->cert_pem, a->cert_pem, "the private key is not PEM: "},
      {a->cert_pem,
       "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "the private key: "},
  };
  for (const auto& c : cases) {
    auto ck = load_pem_cert(c.chain, c.key);
    ASSERT_FALSE(ck) << c.prefix;
    EXPECT_TRUE(ck.error().starts_with(c.prefix)) << ck.error();
    EXPECT_GT(ck.error().size(), c.prefix.size() - 2) << ck.error();
  }
}

TEST(Placeholder, ValidForExactlyTheDaysAndNamesItsNames) {
  auto p = placeholder_cert({"a.test", "::1", "10.0.0.1"}, 7);
  ASSERT_TRUE(p) << p.error();
  BIO* b = BIO_new_mem_buf(p->cert_pem.data(), static_cast<int>(p->cert_pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(x, nullptr);
  int days = -1, secs = -1;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
  EXPECT_EQ(days, 7);
  EXPECT_EQ(secs, 0);
  EXPECT_EQ(X509_check_host(x, "a.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(x, "::1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(x, "10.0.0.1", 0), 1);
  X509_free(x);
  EXPECT_NE(p->key_pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  // Fresh keys every time.
  auto q = placeholder_cert({"a.test"}, 7);
  ASSERT_TRUE(q);
  EXPECT_NE(p->key_pem, q->key_pem);
  auto bad = placeholder_cert({"caf\xc3\xa9.test"}, 7);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("placeholder: ")) << bad.error();
}

TEST(CertDaysLeft, TruncatesTowardZero) {
  struct Case {
    long from, to;
    std::int64_t days;
  } cases[] = {
      {-60, 30 * 86400 + 3600, 30},
      {-60, 23 * 3600, 0},
      {-5 * 86400, -2 * 86400, -2},
      {-5 * 86400, -3600, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cert_days_left(cert_valid(c.from, c.to)), c.days) << c.to;
  EXPECT_EQ(cert_days_left("not a certificate"), std::nullopt);
  EXPECT_GT(*cert_seconds_until_valid(cert_valid(3600, 86400 * 9)), 3500);
  EXPECT_LE(*cert_seconds_until_valid(cert_valid(-10, 86400)), 0);
}

TEST(CertNamesHost, ReportsTheConfiguredNamesNotCovered) {
  std::string ab = cert_valid(-60, 86400, {"a.test", "B.test"});
  EXPECT_EQ(cert_names_host(ab, {"A.TEST", "b.test"}), std::nullopt);
  EXPECT_EQ(cert_names_host(ab, {"A.TEST", "c.test"}), std::vector<std::string>{"c.test"});
  std::string wild = cert_valid(-60, 86400, {"*.example.test"});
  EXPECT_EQ(cert_names_host(wild, {"www.example.test"}), std::vector<std::string>{"www.example.test"});
  std::string none = cert_valid(-60, 86400, {});
  EXPECT_EQ(cert_names_host(none, {"a.test"}), std::vector<std::string>{"a.test"});
  EXPECT_EQ(cert_names_host("junk", {"a.test"}), std::nullopt);
}

TEST(WriteFileChecked, WritesPrivatelyThroughASibling) {
  auto dir = std::filesystem::temp_directory_path() / ("tessaran-pem-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(make_private_dir(dir / "ca" / "host"));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "ca" / "host").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto target = dir / "ca" / "host" / "key.pem";
  ASSERT_TRUE(write_file_checked(target, "one"));
  ASSERT_TRUE(write_file_checked(target, "second"));
  std::ifstream in(target);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "second");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "ca" / "host" / "key.new"));
  // Extension-less names get ".new"; a failed rename leaves the target whole.
  ASSERT_TRUE(write_file_checked(dir / "plain", "x"));
  std::filesystem::create_directory(dir / "busy");
  std::filesystem::create_directory(dir / "busy" / "x");
  std::ofstream(dir / "busy" / "x" / "keep") << "old";
  auto r = write_file_checked(dir / "busy" / "x", "new contents");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((dir / "busy" / "x").string() + ": ")) << r.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "busy" / "x" / "keep"));
  auto w = write_file_checked(dir / "missing" / "a.pem", "x");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with((dir / "missing" / "a.new").string() + ": ")) << w.error();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaran
