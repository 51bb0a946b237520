// ServerConfig and the value types it is made of: sizes, durations, rates,
// address ranges, log forms. main builds one ServerConfig from the command
// line and the TESSARAN_SERVER_* variables; nothing changes it afterwards,
// and every value with a grammar has been checked before serve sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ops/values.h"
#include "pipeline/addr_range.h"

namespace tessaran {

struct TlsSettings {
  std::vector<std::string> domains;  // normalised by split_comma_list
  std::optional<std::string> email;
  std::optional<std::string> acme_directory;  // "staging", "production" or a URL
  std::optional<std::filesystem::path> acme_root;
  std::optional<std::filesystem::path> dir;  // absent: ".tessaran_tls"
  std::optional<std::filesystem::path> cert;  // present iff key is present
  std::optional<std::filesystem::path> key;
  std::optional<std::string> http_addr;  // absent: "0.0.0.0:80"
};

struct BanSettings {
  std::vector<AddrRange> exempt;  // a copy of ServerConfig::ban_exempt
  Rate after{10, Duration::seconds(900)};
  Duration ban_for = Duration::seconds(3600);  // never zero
};

struct AllowSettings {
  std::vector<std::string> countries;  // upper-case two-letter codes
  std::vector<AddrRange> ranges;
  std::optional<std::filesystem::path> geo_dir;
  std::optional<std::filesystem::path> geo_db;
  // TESSARAN_SERVER_GEO_DOWNLOAD_HOST: host[:port] of the https service the
  // refresher downloads from; absent: DB-IP's own.
  std::optional<std::string> geo_download_host;
};

inline constexpr std::uint64_t kDefaultSessionTtl = 1'209'600;  // 14 days

struct ServerConfig {
  std::optional<std::string> app_module;  // absent with --serve
  std::filesystem::path root;  // the app's directory, or the served directory
  std::string addr = "127.0.0.1:8000";
  std::uint64_t workers = 1;
  std::vector<std::filesystem::path> paths;
  bool stress = false;
  std::optional<std::string> python;  // present only on the CPython runtime
  bool auth_google = false;
  std::optional<std::string> auth_label;
  std::optional<std::uint64_t> body_limit;  // absent: 8,388,608
  std::optional<std::uint64_t> upload_limit;  // absent: 67,108,864
  std::optional<std::uint64_t> http_body_limit;  // absent: 16,777,216
  std::optional<Duration> http_stream_idle;  // absent: 60 s; never zero
  // Bytes each worker's runtime may hold; absent: a share of physical
  // memory (default_heap_budget); 0: no budget.
  std::optional<std::uint64_t> heap_budget;
  // How long a handler may keep the CPU when its route sets no timeout=;
  // absent: 60 s; never zero.
  std::optional<Duration> handler_timeout;
  // The time-out of an _http call that names none; absent: 30 s.
  std::optional<Duration> http_timeout;
  LogFormat log = LogFormat::line;
  bool compress = false;
  std::optional<Rate> rate_limit;
  bool trust_proxy = false;
  std::optional<std::string> metrics;
  std::optional<std::string> session_name;
  std::uint64_t session_ttl = kDefaultSessionTtl;
  std::optional<std::filesystem::path> session_secret;
  bool session_insecure = false;
  Duration grace = Duration::seconds(10);  // zero allowed
  bool watch = false;
  TlsSettings tls;
  bool security_headers = true;
  std::optional<std::string> csp;
  std::optional<BanSettings> ban;
  std::vector<AddrRange> ban_exempt;
  Duration header_timeout = Duration::seconds(10);  // never zero
  Duration body_timeout = Duration::seconds(30);  // never zero
  std::optional<std::uint64_t> conn_limit;
  AllowSettings allow;
  std::optional<std::filesystem::path> pid_file;
};

// The process environment as the parser sees it: name to raw value bytes.
using Environment = std::map<std::string, std::string, std::less<>>;

// This process's environment, read now.
[[nodiscard]] Environment process_environment();

// What the command line asks for before anything touches the file system.
struct CommandLine {
  bool help = false;  // -h or --help was met: print the usage text, status 0
  ServerConfig config;  // app_module and root are filled by resolve_target
  std::optional<std::string> app;  // APP.py as typed, else TESSARAN_SERVER_APP
  std::optional<std::string> serve_dir;  // --serve, else TESSARAN_SERVER_SERVE
};

// The usage text (no newline at its end).
[[nodiscard]] std::string_view usage_text();

// Reads the arguments (without the program name) and the environment into a
// CommandLine. Pure: no file system, no output. `processors` is what the
// operating system reports (0 counts as 1). The error is the refusal message
// (without the "tessaran-server: " prefix); the usage text itself is the
// error when neither an app nor a served directory is named. With help set,
// only the options before -h/--help have been looked at.
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string> args, const Environment& env, unsigned processors);

// Resolves the app file or served directory against the file system and fills
// config.app_module and config.root. The error is the refusal message.
[[nodiscard]] std::expected<void, std::string> resolve_target(CommandLine& cl);

// Both steps; the config to hand to serve.
[[nodiscard]] std::expected<CommandLine, std::string> read_server_config(
    std::span<const std::string> args, const Environment& env, unsigned processors);

// TESSARAN_SERVER_<name>, trimmed of Unicode white space; absent when unset,
// not valid UTF-8 or empty after trimming.
[[nodiscard]] std::optional<std::string> env_option(const Environment& env, std::string_view name);

}  // namespace tessaran
