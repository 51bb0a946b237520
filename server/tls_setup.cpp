// The TLS stage of start-up, certificate-file mode. Both files are read once
// here: a replaced file takes effect at the next start.
#include "server/tls_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "edge/challenge.h"
#include "edge/listen.h"
#include "edge/pem.h"
#include "edge/redirect.h"
#include "edge/tls.h"
#include "server/diag.h"
#include "server/log.h"

namespace tessaran {

namespace {

std::expected<std::string, std::string> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("read error"));
  return s.str();
}

std::filesystem::path normalized(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  auto w = std::filesystem::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : w);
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

  if (!t.domains.empty())
    return std::unexpected(std::string(
        "--tls (certificates from ACME) is not built yet: bring a certificate with --tls-cert and --tls-key"));

  const std::filesystem::path& cert_path = *t.cert;
  const std::filesystem::path& key_path = *t.key;
  auto cert_text = read_whole(cert_path);
  if (!cert_text) return std::unexpected("--tls-cert " + cert_path.string() + ": " + cert_text.error());
  auto key_text = read_whole(key_path);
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
