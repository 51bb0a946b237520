// Start-up choice of certificate and the renewal loop. The thread "acme" is
// the only writer of the CA directory's key.pem and cert.pem and the only
// caller of Certs::swap.
#include "edge/cert_manager.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "edge/acme_account.h"
#include "edge/pem.h"

namespace tessaran {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  auto text = read_whole_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::time_t to_time(std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); }

// A file can be made, written and removed in dir.
std::expected<void, std::string> check_writable_dir(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / (".write-check-" + std::to_string(::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::write(fd, "x", 1) == 1;
  const int err = errno;
  if (fd >= 0) {
    ok = ::close(fd) == 0 && ok;
    ::unlink(probe.c_str());
  }
  if (!ok) return std::unexpected(dir.string() + ": the TLS directory cannot be written (" + std::strerror(err) + ")");
  return {};
}

// One ordering attempt: account, order, store, read back, swap.
std::expected<void, std::string> order_once(const AcmeSettings& s, const std::filesystem::path& dir, Certs& certs,
                                            ChallengeStore& store, AcmeClock& clock, const PollSchedule& schedule) {
  auto account = acme_account(s.email, s.directory, dir / "account.json", s.root);
  if (!account) return std::unexpected(account.error());
  auto issued = acme_order(**account, s.names, store, clock, schedule);
  // The CA has forgotten the stored account: a new one, the old file kept
  // beside it, and the order once more; else every round would fail alike.
  if (!issued && issued.error().find("(accountDoesNotExist)") != std::string::npos) {
    auto old = set_aside_account_file(dir / "account.json", to_time(clock.now()));
    if (!old) return std::unexpected(issued.error() + "; " + old.error());
    account = acme_account(s.email, s.directory, dir / "account.json", s.root);
    if (!account) return std::unexpected(account.error());
    issued = acme_order(**account, s.names, store, clock, schedule);
  }
  if (!issued) return std::unexpected(issued.error());
  if (auto w = store_cert_pair(dir, *issued); !w) return std::unexpected(w.error());
  auto ck = read_back_cert(dir, to_time(clock.now()));
  if (!ck) return std::unexpected(std::string("the certificate it wrote does not load"));
  certs.swap(std::move(ck));
  return {};
}

}  // namespace

std::filesystem::path ca_dir(const AcmeSettings& settings) {
  return account_dir_name(settings.directory, settings.tls_dir);
}

std::expected<CertStart, std::string> CertManager::start(const AcmeSettings& settings) {
  auto dir = ca_dir(settings);
  if (auto r = make_private_dir(dir); !r) return std::unexpected(r.error());
  // Found now, not after the CA has issued a certificate nothing can store
  // (a public CA counts duplicate certificates against a weekly limit).
  if (auto w = check_writable_dir(dir); !w) return std::unexpected(w.error());
  if (auto a = check_account_file(dir / "account.json"); !a) return std::unexpected(a.error());
  if (auto ck = read_back_cert(dir)) return CertStart{Certs::make(std::move(ck)), true};
  auto pair = placeholder_cert(settings.names, 7);
  if (!pair) return std::unexpected(pair.error());
  auto ck = load_pem_cert(pair->cert_pem, pair->key_pem);
  if (!ck) return std::unexpected(ck.error());
  return CertStart{Certs::make(std::move(*ck)), false};
}

std::shared_ptr<const CertKey> read_back_cert(const std::filesystem::path& dir, std::time_t now) {
  auto cert_file = read_file(dir / "cert.pem");
  auto key_file = read_file(dir / "key.pem");
  if (!cert_file || !key_file) return nullptr;
  std::string cert = std::move(*cert_file), key = std::move(*key_file);
  auto ck = load_pem_cert(cert, key);
  if (!ck) {
    // A store cut between its renames: the new key is in place and the new
    // certificate still waits as cert.new. Finish it.
    auto pending = read_file(dir / "cert.new");
    if (!pending) return nullptr;
    ck = load_pem_cert(*pending, key);
    if (!ck) return nullptr;
    if (::rename((dir / "cert.new").c_str(), (dir / "cert.pem").c_str()) != 0) return nullptr;
    sync_dir(dir);
    cert = std::move(*pending);
  }
  auto days = cert_days_left_at(cert, now);
  if (!days || *days < 1) return nullptr;
  return *ck;
}

std::optional<std::string> renewal_reason(const std::filesystem::path& dir, const std::vector<std::string>& names,
                                          std::time_t now) {
  auto cert = read_file(dir / "cert.pem");
  if (!cert) return std::string("none yet");
  std::int64_t days = cert_days_left_at(*cert, now).value_or(0);
  if (days <= kRenewWithinDays) return std::to_string(days) + " days left";
  if (auto missing = cert_names_host(*cert, names)) return "it does not name " + joined(*missing);
  auto key = read_file(dir / "key.pem").value_or("");
  if (auto ck = load_pem_cert(*cert, key); !ck) return ck.error();
  return std::nullopt;
}

std::expected<void, std::string> store_cert_pair(const std::filesystem::path& dir, const IssuedCert& issued) {
  auto key_tmp = write_sibling_synced(dir / "key.pem", issued.key_pem);
  if (!key_tmp) return std::unexpected(key_tmp.error());
  auto cert_tmp = write_sibling_synced(dir / "cert.pem", issued.chain_pem);
  if (!cert_tmp) {
    ::unlink(key_tmp->c_str());
    return std::unexpected(cert_tmp.error());
  }
  if (::rename(key_tmp->c_str(), (dir / "key.pem").c_str()) != 0)
    return std::unexpected((dir / "key.pem").string() + ": " + std::strerror(errno));
  if (::rename(cert_tmp->c_str(), (dir / "cert.pem").c_str()) != 0)
    return std::unexpected((dir / "cert.pem").string() + ": " + std::strerror(errno));
  sync_dir(dir);
  return {};
}

void renewal_loop(const AcmeSettings& settings, Certs& certs, ChallengeStore& store, AcmeClock& clock,
                  const AcmeLog& log, std::optional<int> rounds, PollSchedule schedule) {
  const auto dir = ca_dir(settings);
  std::chrono::seconds backoff = kFirstBackoff;
  AcmeStats& stats = acme_stats();
  for (int round = 0; !rounds || round < *rounds; ++round) {
    std::string error;
    try {
      auto reason = renewal_reason(dir, settings.names, to_time(clock.now()));
      if (!reason) {
        clock.sleep_for(kCheckInterval);
        continue;
      }
      log(false, "tls: ordering a certificate for " + joined(settings.names) + " (" + *reason + ")");
      if (auto r = order_once(settings, dir, certs, store, clock, schedule); r) {
        backoff = kFirstBackoff;
        stats.orders_ok.fetch_add(1, std::memory_order_relaxed);
        stats.backoff_seconds.store(0, std::memory_order_relaxed);
        auto cert = read_file(dir / "cert.pem");
        std::int64_t days = cert ? cert_days_left_at(*cert, to_time(clock.now())).value_or(0) : 0;
        log(false, "tls: serving the new certificate (" + std::to_string(days) + " days left)");
        clock.sleep_for(kCheckInterval);
        continue;
      } else {
        error = r.error();
      }
    } catch (const std::exception& e) {
      // Nothing in the loop should throw; if something does, the thread
      // must live on and say so, not end quietly.
      error = std::string("unexpected error: ") + e.what();
    } catch (...) {
      error = "unexpected error";
    }
    stats.orders_failed.fetch_add(1, std::memory_order_relaxed);
    stats.backoff_seconds.store(backoff.count(), std::memory_order_relaxed);
    log(true, "tls: the order failed, trying again in " + std::to_string(backoff.count() / 60) + " min: " + error +
                  " \u2014 check that port 80 is reachable from the internet and that " + joined(settings.names) +
                  " resolves here");
    clock.sleep_for(backoff);
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
}

std::expected<void, std::string> spawn_renewal_thread(AcmeSettings settings, std::shared_ptr<Certs> certs,
                                                      std::shared_ptr<ChallengeStore> store, AcmeLog log) {
  try {
    std::thread([settings = std::move(settings), certs = std::move(certs), store = std::move(store),
                 log = std::move(log)] {
      pthread_setname_np(pthread_self(), "acme");
      acme_stats().running.store(true);
      auto clock = system_acme_clock();
      renewal_loop(settings, *certs, *store, *clock, log);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace tessaran
