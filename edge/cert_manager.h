// The ACME certificate's lifecycle: what is served at start-up (the stored
// pair when it loads, else a 7-day placeholder), and the thread "acme",
// which checks twice a day, orders when the stored certificate is missing,
// short of days, missing a name or unusable, stores the pair and swaps it
// into the running Certs. Failures are logged and retried with a back-off
// of 5 min doubling to 60 min; the thread never gives up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edge/acme_clock.h"
#include "edge/acme_order.h"
#include "edge/challenge.h"
#include "edge/tls.h"
#include "ops/metrics.h"

namespace tessaran {

struct AcmeSettings {
  std::vector<std::string> names;
  std::string directory;  // the directory URL
  std::filesystem::path tls_dir;
  std::optional<std::string> email;
  std::optional<std::filesystem::path> root;
};

// Where the thread's events go: error or info, under the target
// "edge::host". Never handed a key or a signed request.
using AcmeLog = std::function<void(bool error, std::string_view message)>;

inline constexpr std::chrono::seconds kCheckInterval{43200};
inline constexpr std::chrono::seconds kFirstBackoff{300};
inline constexpr std::chrono::seconds kMaxBackoff{3600};
inline constexpr int kRenewWithinDays = 30;

struct CertStart {
  std::shared_ptr<Certs> certs;
  bool stored = false;  // false: a placeholder is served
};

class CertManager {
 public:
  // Creates the CA directory (0700, with its parents); the error is its
  // path, ": " and the system's text, or the placeholder's error.
  [[nodiscard]] static std::expected<CertStart, std::string> start(const AcmeSettings& settings);
};

[[nodiscard]] std::filesystem::path ca_dir(const AcmeSettings& settings);

// The stored pair when both files read, it has a day or more left and they
// load together. A store that stopped between its two renames (new key,
// old certificate, the new one still beside it as "cert.new") is finished
// here first, so a crash never costs a certificate.
[[nodiscard]] std::shared_ptr<const CertKey> read_back_cert(const std::filesystem::path& dir,
                                                            std::time_t now = std::time(nullptr));

// Why the stored certificate must be replaced, or none.
[[nodiscard]] std::optional<std::string> renewal_reason(const std::filesystem::path& dir,
                                                        const std::vector<std::string>& names, std::time_t now);

// Stores the pair: both written and synced as "key.new" and "cert.new"
// (0600), then renamed key first.
[[nodiscard]] std::expected<void, std::string> store_cert_pair(const std::filesystem::path& dir,
                                                               const IssuedCert& issued);

// The loop of the thread "acme". Runs `rounds` checks (each with its order
// and its wait) when given, else forever.
void renewal_loop(const AcmeSettings& settings, Certs& certs, ChallengeStore& store, AcmeClock& clock,
                  const AcmeLog& log, std::optional<int> rounds = std::nullopt, PollSchedule schedule = {});

// Starts the detached thread "acme" running renewal_loop on the system
// clock; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> spawn_renewal_thread(AcmeSettings settings,
                                                                    std::shared_ptr<Certs> certs,
                                                                    std::shared_ptr<ChallengeStore> store,
                                                                    AcmeLog log);

}  // namespace tessaran
