// The TLS stage of start-up: certificate-file mode (both files read once
// here: a replaced file takes effect at the next start) and ACME mode (the
// stored or placeholder certificate, the side listener, the thread "acme").
#include "server/tls_setup.h"

#include <sys/stat.h>


#include "edge/acme_account.h"
#include "edge/cert_manager.h"
#include "edge/challenge.h"
#include "edge/listen.h"
#include "edge/pem.h"
#include "edge/redirect.h"
#include "edge/tls.h"
#include "ops/diag.h"
#include "ops/log.h"

namespace tessaran {

namespace {

std::filesystem::path normalized(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  auto w = std::filesystem::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : w);
}

// The TLS directory's default: beside the app file, or beside --serve DIR.
std::filesystem::path default_tls_dir(const ServerConfig& config) {
  std::filesystem::path base = config.root;
  if (!config.app_module) {
    // Beside the served directory; the directory itself when it has no parent.
    std::filesystem::path dir = config.root;
    if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();  // a trailing "/"
    base = dir.has_parent_path() && dir.parent_path() != dir ? dir.parent_path() : dir;
  }
  return base / ".tessaran_tls";
}

void acme_event(bool error, std::string_view message) {
  diag_event(error ? DiagLevel::error : DiagLevel::info, "edge::host", message);
}

std::expected<TlsSetup, std::string> setup_acme(const ServerConfig& config,
                                                const std::optional<std::filesystem::path>& served_dir,
                                                std::uint16_t https_port, std::shared_ptr<ChallengeStore> store,
                                                const DriverSettings& side) {
  const TlsSettings& t = config.tls;
  std::filesystem::path tls_dir = t.dir ? *t.dir : default_tls_dir(config);
  if (served_dir && path_within(tls_dir, *served_dir))
    return std::unexpected("--tls-dir " + tls_dir.string() + " is inside the served directory " +
                           served_dir->string() + ": the private key would be downloadable. Put it outside.");
  AcmeSettings settings{t.domains, acme_directory_url(t.acme_directory), tls_dir, t.email, t.acme_root};
  auto started = CertManager::start(settings);
  if (!started) return std::unexpected(started.error());
  TlsSetup out;
  std::string names;
  for (const auto& n : t.domains) names += (names.empty() ? "" : ", ") + n;
  out.banner.push_back("tls: " + names + " from " + settings.directory +
                       (started->stored ? "" : " \u2014 a placeholder until the first certificate lands"));
  auto addr = spawn_http_thread(t.http_addr.value_or("0.0.0.0:80"),
                                plain_http_router(store, RedirectSettings{t.domains, https_port}), side);
  if (!addr) return std::unexpected(addr.error());
  out.banner.push_back("http on " + *addr + ": the ACME challenge, and a redirect to https for the rest");
  if (auto r = spawn_renewal_thread(std::move(settings), started->certs, store, acme_event); !r)
    return std::unexpected(r.error());
  auto tls = server_tls_config(started->certs);
  if (!tls) return std::unexpected(tls.error());
  out.config = std::move(*tls);
  return out;
}

}  // namespace

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = normalized(inner), o = normalized(outer);
  auto ii = i.begin();
  for (auto oi = o.begin(); oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // a trailing separator
    if (ii == i.end() || *ii != *oi) return false;
  }
  return true;
}

std::expected<TlsSetup, std::string> setup_tls(const ServerConfig& config,
                                               const std::optional<std::filesystem::path>& served_dir,
                                               int listen_fd, const DriverSettings& side) {
  const TlsSettings& t = config.tls;
  TlsSetup out;
  if (t.domains.empty() && !t.cert) {
    if (t.http_addr)
      return std::unexpected("--http-addr " + *t.http_addr + " redirects to https, and this server has no --tls");
    return out;
  }
  auto bound = bound_addr(listen_fd);
  if (!bound) return std::unexpected(bound.error());
  install_diagnostics();
  auto store = ChallengeStore::make();

  if (!t.domains.empty()) return setup_acme(config, served_dir, bound->port, std::move(store), side);

  const std::filesystem::path& cert_path = *t.cert;
  const std::filesystem::path& key_path = *t.key;
  auto cert_text = read_whole_file(cert_path);
  if (!cert_text) return std::unexpected("--tls-cert " + cert_path.string() + ": " + cert_text.error());
  auto key_text = read_whole_file(key_path);
  if (!key_text) return std::unexpected("--tls-key " + key_path.string() + ": " + key_text.error());
  // A key that the server itself hands out as a file is no secret.
  if (served_dir && path_within(key_path, *served_dir))
    return std::unexpected("--tls-key " + key_path.string() + " is inside the served directory " +
                           served_dir->string() + ": the private key would be downloadable. Put it outside.");
  auto ck = load_pem_cert(*cert_text, *key_text);
  if (!ck) return std::unexpected("--tls-cert " + cert_path.string() + ": " + ck.error());
  std::int64_t days = cert_days_left(*cert_text).value_or(0);
  if (days <= 0) return std::unexpected("--tls-cert " + cert_path.string() + ": the certificate has expired");
  if (auto wait = cert_seconds_until_valid(*cert_text); wait && *wait > 0)
    write_stderr_line("tessaran-server: --tls-cert " + cert_path.string() + ": the certificate is not valid for " +
                      std::to_string(*wait) + "s yet; clients will refuse it until then");
  if (struct stat st{}; ::stat(key_path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
    write_stderr_line("tessaran-server: --tls-key " + key_path.string() +
                      " is readable by other users: chmod 600 it");
  out.banner.push_back("tls: " + cert_path.string() + " (" + std::to_string(days) + " days left)");
  auto certs = Certs::make(*ck);

  if (t.http_addr) {
    auto addr = spawn_http_thread(*t.http_addr, plain_http_router(store, RedirectSettings{{}, bound->port}), side);
    if (!addr) return std::unexpected(addr.error());
    out.banner.push_back("http on " + *addr + ": a redirect to https");
  }
  auto tls = server_tls_config(std::move(certs));
  if (!tls) return std::unexpected(tls.error());
  out.config = std::move(*tls);
  return out;
}

}  // namespace tessaran
