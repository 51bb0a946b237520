// The account record and its one-time creation. The key never leaves this
// file except inside account.json, which is written 0600.
#include "edge/acme_account.h"

#include <nlohmann/json.hpp>

#include "edge/pem.h"

namespace tessaran {

namespace {

using ojson = nlohmann::ordered_json;

bool plain_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::optional<std::string> opt_str(const ojson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string acme_directory_url(const std::optional<std::string>& value) {
  if (!value || *value == "production") return std::string(kAcmeProduction);
  if (*value == "staging") return std::string(kAcmeStaging);
  return *value;
}

std::filesystem::path account_dir_name(std::string_view url, const std::filesystem::path& tls_dir) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (auto p = url.find('/'); p != std::string_view::npos) url = url.substr(0, p);
  std::string name;
  for (std::size_t i = 0; i < url.size();) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x80) {
      name += plain_char(c) ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One "_" for each non-ASCII character: skip its continuation bytes.
    name += '_';
    ++i;
    while (i < url.size() && (static_cast<unsigned char>(url[i]) & 0xC0) == 0x80) ++i;
  }
  if (name.empty()) name = "acme";
  return tls_dir / name;
}

std::string account_file_json(const AcmeAccountFile& f) {
  ojson j;
  j["id"] = f.id;
  j["key_pkcs8"] = f.key_pkcs8;
  j["directory"] = f.directory ? ojson(*f.directory) : ojson(nullptr);
  if (f.urls) {
    auto opt = [](const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); };
    ojson u;
    u["newNonce"] = f.urls->new_nonce;
    u["newAccount"] = f.urls->new_account;
    u["newOrder"] = f.urls->new_order;
    u["newAuthz"] = opt(f.urls->new_authz);
    u["revokeCert"] = opt(f.urls->revoke_cert);
    u["keyChange"] = opt(f.urls->key_change);
    u["renewalInfo"] = opt(f.urls->renewal_info);
    u["meta"] = ojson::parse(f.urls->meta_json, nullptr, false);
    j["urls"] = std::move(u);
  }
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::expected<AcmeAccountFile, std::string> parse_account_file(const std::string& text) {
  ojson j;
  try {
    j = ojson::parse(text);
  } catch (const ojson::exception& e) {
    std::string w = e.what();
    if (auto p = w.find("] "); w.starts_with("[json.exception") && p != std::string::npos) w = w.substr(p + 2);
    return std::unexpected(w);
  }
  if (!j.is_object()) return std::unexpected(std::string("the account record is not a JSON object"));
  AcmeAccountFile f;
  auto id = opt_str(j, "id");
  auto key = opt_str(j, "key_pkcs8");
  if (!id) return std::unexpected(std::string("the account record has no \"id\" text"));
  if (!key) return std::unexpected(std::string("the account record has no \"key_pkcs8\" text"));
  f.id = *id;
  f.key_pkcs8 = *key;
  f.directory = opt_str(j, "directory");
  if (auto it = j.find("urls"); it != j.end() && it->is_object()) {
    AcmeDirectory d;
    auto nn = opt_str(*it, "newNonce"), na = opt_str(*it, "newAccount"), no = opt_str(*it, "newOrder");
    if (nn && na && no) {
      d.new_nonce = *nn;
      d.new_account = *na;
      d.new_order = *no;
      d.new_authz = opt_str(*it, "newAuthz");
      d.revoke_cert = opt_str(*it, "revokeCert");
      d.key_change = opt_str(*it, "keyChange");
      d.renewal_info = opt_str(*it, "renewalInfo");
      if (auto m = it->find("meta"); m != it->end()) d.meta_json = m->dump();
      f.urls = std::move(d);
    }
  }
  return f;
}

std::expected<void, std::string> check_account_file(const std::filesystem::path& account_file) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(account_file, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return {};
  auto refuse = [&](const std::string& why) {
    return std::unexpected(account_file.string() + ": the ACME account cannot be read (" + why +
                           "): fix it, or move it away to make a new account");
  };
  if (st.type() != std::filesystem::file_type::regular) return refuse("not a regular file");
  if (auto text = read_whole_file(account_file); !text) return refuse(text.error());
  return {};
}

std::expected<std::filesystem::path, std::string> set_aside_account_file(const std::filesystem::path& account_file,
                                                                          std::time_t now) {
  std::filesystem::path old = account_file;
  old += ".gone-" + std::to_string(now);
  std::error_code ec;
  std::filesystem::rename(account_file, old, ec);
  if (ec) return std::unexpected(account_file.string() + ": cannot set it aside: " + ec.message());
  return old;
}

std::expected<std::unique_ptr<AcmeAccount>, std::string> acme_account(
    const std::optional<std::string>& email, const std::string& directory_url,
    const std::filesystem::path& account_file, const std::optional<std::filesystem::path>& root) {
  // A file there that cannot be read is never replaced by a new account.
  if (auto c = check_account_file(account_file); !c) return std::unexpected(c.error());
  auto text = read_whole_file(account_file);
  if (!text) {
    std::vector<std::string> contact;
    if (email) contact.push_back("mailto:" + *email);
    auto http = acme_client(root);
    if (!http) return std::unexpected(http.error());
    auto key = AccountKey::generate();
    if (!key) return std::unexpected("new account at " + directory_url + ": " + key.error());
    auto acct = AcmeAccount::create(*http, directory_url, contact, *key);
    if (!acct) return std::unexpected("new account at " + directory_url + ": " + acct.error());
    AcmeAccountFile f{(*acct)->id(), base64url((*key)->pkcs8_der()), directory_url, std::nullopt};
    if (auto w = write_file_checked(account_file, account_file_json(f)); !w) return std::unexpected(w.error());
    return acct;
  }
  auto f = parse_account_file(*text);
  if (!f) return std::unexpected(account_file.string() + ": " + f.error());
  auto http = acme_client(root);
  if (!http) return std::unexpected(http.error());
  auto der = base64url_decode(f->key_pkcs8);
  if (!der) return std::unexpected(std::string("account: the stored key is not base64url"));
  auto key = AccountKey::from_pkcs8(*der);
  if (!key) return std::unexpected("account: " + key.error());
  auto acct = AcmeAccount::restore(*http, *key, f->id, f->directory, f->urls);
  if (!acct) return std::unexpected("account: " + acct.error());
  return acct;
}

}  // namespace tessaran
