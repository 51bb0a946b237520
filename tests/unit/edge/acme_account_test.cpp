// The directory choice, the CA directory's name, the account record's JSON
// and the account file's failures that need no CA.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "edge/acme_account.h"
#include "edge/pem.h"

namespace tessaran {
namespace {

TEST(AcmeDirectoryUrl, NamesAndUrls) {
  EXPECT_EQ(acme_directory_url(std::nullopt), kAcmeProduction);
  EXPECT_EQ(acme_directory_url("production"), kAcmeProduction);
  EXPECT_EQ(acme_directory_url("staging"), kAcmeStaging);
  EXPECT_EQ(acme_directory_url("Staging"), "Staging");  // exact: a URL, not the staging directory
  EXPECT_EQ(acme_directory_url(""), "");
  EXPECT_EQ(acme_directory_url("https://ca.test/dir"), "https://ca.test/dir");
}

TEST(AccountDirName, HostAndPortOfTheUrl) {
  struct Case {
    std::string url, name;
  };
  for (const Case& c : std::vector<Case>{
           {"https://acme-v02.api.letsencrypt.org/directory", "acme-v02.api.letsencrypt.org"},
           {"https://localhost:14000/dir", "localhost_14000"},
           {"localhost:14000/dir", "localhost_14000"},  // no "://"
           {"https:///directory", "acme"},
           {"https://[::1]:14000/dir", "___1__14000"},
           {"https://b\xc3\xbc.test/dir", "b_.test"},  // one "_" per non-ASCII character
           {"https://ca.test", "ca.test"},
       })
    EXPECT_EQ(account_dir_name(c.url, "/tls"), std::filesystem::path("/tls") / c.name) << c.url;
  // Two URLs on one host share a CA directory.
  EXPECT_EQ(account_dir_name("https://ca.test/a", "t"), account_dir_name("https://ca.test/b", "t"));
}

TEST(AccountFile, CompactJsonInKeyOrderAndBack) {
  AcmeAccountFile f{"https://ca.test/acct/7", "a-b_c", "https://ca.test/dir", std::nullopt};
  EXPECT_EQ(account_file_json(f), R"({"id":"https://ca.test/acct/7","key_pkcs8":"a-b_c","directory":"https://ca.test/dir"})");
  f.directory.reset();
  EXPECT_EQ(account_file_json(f), R"({"id":"https://ca.test/acct/7","key_pkcs8":"a-b_c","directory":null})");
  auto back = parse_account_file("  " + account_file_json(f) + "\n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, f.id);
  EXPECT_FALSE(back->directory);

  auto with_urls = parse_account_file(
      R"({"id":"i","key_pkcs8":"k","urls":{"newNonce":"n","newAccount":"a","newOrder":"o","newAuthz":null,"meta":{"x":1}}})");
  ASSERT_TRUE(with_urls);
  ASSERT_TRUE(with_urls->urls);
  EXPECT_EQ(with_urls->urls->new_order, "o");
  EXPECT_FALSE(with_urls->urls->new_authz);
  EXPECT_EQ(with_urls->urls->meta_json, R"({"x":1})");
  auto again = parse_account_file(account_file_json(*with_urls));
  ASSERT_TRUE(again && again->urls);
  EXPECT_EQ(again->urls->new_nonce, "n");

  struct Bad {
    std::string text, has;
  };
  for (const Bad& b : std::vector<Bad>{{"", "end of input"},
                                       {"{}", "no \"id\""},
                                       {R"({"id":"i"})", "no \"key_pkcs8\""},
                                       {R"({"id":"i","key_pkcs8":"k"} x)", "line 1, column"},
                                       {"[1]", "not a JSON object"}}) {
    auto r = parse_account_file(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.has), std::string::npos) << r.error();
  }
}

class AccountFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/acme_acct_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::filesystem::path dir_;
};

TEST_F(AccountFiles, AnUnparsableFileMakesNoNewAccount) {
  write("account.json", "");
  // The directory URL is unreachable: a new account would fail differently.
  auto r = acme_account(std::nullopt, "http://127.0.0.1:1/dir", dir_ / "account.json", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind((dir_ / "account.json").string() + ": ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("end of input"), std::string::npos);
}

TEST_F(AccountFiles, AMissingFileCreatesAtTheDirectory) {
  auto r = acme_account("a@b.test", "http://127.0.0.1:1/dir", dir_ / "account.json", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("new account at http://127.0.0.1:1/dir: ", 0), 0u) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "account.json"));
}

TEST_F(AccountFiles, TheRootFileGivesItsFirstCertificate) {
  auto pair = placeholder_cert({"root.test"}, 3);
  ASSERT_TRUE(pair);
  write("key-then-cert.pem", pair->key_pem + pair->cert_pem);
  write("key-only.pem", pair->key_pem);
  auto ok = acme_client(dir_ / "key-then-cert.pem");
  EXPECT_TRUE(ok) << ok.error();
  for (const char* name : {"key-only.pem", "absent.pem"}) {
    auto bad = acme_client(dir_ / name);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind((dir_ / name).string() + ": ", 0), 0u) << bad.error();
  }
  // The same text through acme_account, before any network use.
  auto r = acme_account(std::nullopt, "https://ca.test/dir", dir_ / "account.json", dir_ / "key-only.pem");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind((dir_ / "key-only.pem").string() + ": ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

class AccountFileChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/acme_check_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(AccountFileChecks, AnUnreadableFileIsRefusedNeverReplaced) {
  const auto file = dir_ / "account.json";
  EXPECT_TRUE(check_account_file(file));  // none yet: a new account may be made
  std::filesystem::create_directory(file);  // there, but no file that reads
  auto c = check_account_file(file);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), file.string() + ": the ACME account cannot be read (not a regular file): fix it, or move it "
                                       "away to make a new account");
  auto r = acme_account(std::nullopt, "http://127.0.0.1:1/dir", file, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), c.error());
  EXPECT_TRUE(std::filesystem::is_directory(file));
  std::filesystem::remove(file);
  std::ofstream(file) << "{}";
  EXPECT_TRUE(check_account_file(file));
}

TEST_F(AccountFileChecks, AForgottenAccountIsSetAsideNotLost) {
  const auto file = dir_ / "account.json";
  std::ofstream(file) << "old account";
  auto old = set_aside_account_file(file, 1700000000);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(*old, dir_ / "account.json.gone-1700000000");
  EXPECT_FALSE(std::filesystem::exists(file));
  std::ifstream in(*old);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old account");
  EXPECT_FALSE(set_aside_account_file(file, 1700000001));  // nothing left to set aside
}

}  // namespace
}  // namespace tessaran
