// App session settings: what start-up decides about sessions (on or off,
// cookie, lifetime, cipher key, revocations, subject key) and the
// process-wide set-once cell that publishes it. Invariant: the cell is set
// once, before any worker starts, and never changes; the secret text itself
// is never kept, only the key derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "signin/revocations.h"

namespace tessaran {

struct SessionSettings {
  std::array<unsigned char, 32> cipher{};  // AES-256-GCM key
  std::int64_t ttl = 0;  // seconds, > 0
  std::filesystem::path revocation_file;
  std::shared_ptr<RevocationTable> revocations;
  std::string cookie_name;
  std::string subject_key = "user";
  bool secure = true;
};

// What prepare_sessions reads of the configuration and the app.
struct SessionInputs {
  bool wants_session = false;  // the app's wants list holds "session"
  bool has_session_provider = false;  // some route has an auth provider of kind session
  std::optional<std::string> name;  // --session-name
  std::int64_t ttl = 1'209'600;  // --session-ttl
  std::optional<std::filesystem::path> secret;  // --session-secret
  bool insecure = false;  // --session-insecure
  std::optional<std::string> app_module;
  std::filesystem::path app_dir;
  std::optional<std::filesystem::path> served_dir;
  std::optional<std::string> session_subject;  // from the route table
  // Whether the first path lies within the second (start-up's own rule).
  bool (*path_within)(const std::filesystem::path&, const std::filesystem::path&) = nullptr;
};

// The fixed label mixed into the key derivation: 21 ASCII characters.
inline constexpr std::string_view kSessionKeyLabel = "tessaran app sessions";
static_assert(kSessionKeyLabel.size() == 21);

// SHA-256(label, 0x00, secret): the cipher key for a secret text.
[[nodiscard]] std::array<unsigned char, 32> session_key(std::string_view secret);

// The settings for these inputs, or none when sessions are off, or the
// start-up refusal. Reads or makes the secret and reads the revocations.
[[nodiscard]] std::expected<std::optional<SessionSettings>, std::string> make_session_settings(
    const SessionInputs& in);

// make_session_settings, then the result published (off included).
[[nodiscard]] std::expected<void, std::string> prepare_sessions(const SessionInputs& in);

// The published settings; nullptr when sessions are off or not prepared.
[[nodiscard]] const SessionSettings* sessions();

}  // namespace tessaran
