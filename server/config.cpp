// The command line and TESSARAN_SERVER_* variables into a ServerConfig.
// The walk checks values as it meets them, so the first bad argument is the
// one reported; the steps after the walk run in a fixed order, so the
// earliest failing step is. An option on the command line always wins over
// its variable, which is read only when the option is absent.
#include <charconv>
#include <limits>

#include "server/config.h"
#include "server/option_parse.h"
#include "vm/text.h"

extern char** environ;

namespace tessaran {

std::optional<std::string> env_option(const Environment& env, std::string_view name) {
  std::string key = "TESSARAN_SERVER_";
  key += name;
  auto it = env.find(key);
  if (it == env.end() || !is_valid_utf8(it->second)) return std::nullopt;
  std::string_view v = trim_white_space(it->second);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

namespace {

// Every option of the command line: whether it takes a value, and the
// message when that value is missing (or, for most, refused in the walk).
struct OptionSpec {
  std::string_view name;
  bool takes_value;
  std::string_view missing;
};

constexpr OptionSpec kOptions[] = {
    {"--serve", true, "--serve needs a directory"},
    {"--addr", true, "--addr needs HOST:PORT, or unix:PATH for a socket file"},
    {"--workers", true, "--workers needs a positive count"},
    {"--path", true, "--path needs a directory"},
    {"--stress", false, ""},
    {"--runtime", true, "--runtime needs tessaran or cpython"},
    {"--python", true, "--python needs the interpreter's path"},
    {"--watch", false, ""},
    {"--grace", true, "--grace needs a duration: 10s, 500ms, 2min"},
    {"--log", true, "--log needs line, json or none"},
    {"--metrics", true, "--metrics needs HOST:PORT, and 127.0.0.1 is the one to want"},
    {"--pid-file", true, "--pid-file needs a path"},
    {"--body-limit", true, "--body-limit needs a size: 8388608, or 8MB"},
    {"--upload-limit", true, "--upload-limit needs a size: 67108864, or 64MB"},
    {"--http-body-limit", true, "--http-body-limit needs a size: 16777216, or 16MB"},
    {"--http-stream-idle", true, "--http-stream-idle needs a duration: 60s"},
    {"--heap-budget", true, "--heap-budget needs a size: 512MB, 2GB, or 0 for none"},
    {"--handler-timeout", true, "--handler-timeout needs a duration: 60s"},
    {"--http-timeout", true, "--http-timeout needs a duration: 30s"},
    {"--rate-limit", true, "--rate-limit needs a count over a period: 60/min, 100/10s, 5000/h"},
    {"--trust-proxy", false, ""},
    {"--compress", false, ""},
    {"--header-timeout", true, "--header-timeout needs a duration: 10s"},
    {"--body-timeout", true, "--body-timeout needs a duration: 30s"},
    {"--conn-limit", true, "--conn-limit needs a positive count of connections per address"},
    {"--ban", false, ""},
    {"--ban-after", true, "--ban-after needs a count over a period: 10/15min"},
    {"--ban-for", true, "--ban-for needs a duration: 1h, 15min"},
    {"--ban-exempt", true,
     "--ban-exempt needs addresses or ranges: 203.0.113.7,198.51.100.0/24"},
    {"--allow", true, "--allow needs addresses or ranges: 203.0.113.7,198.51.100.0/24"},
    {"--allow-countries", true, "--allow-countries needs ISO codes: ES,PT"},
    {"--geo-dir", true, "--geo-dir needs a directory"},
    {"--geo-db", true, "--geo-db needs a .mmdb file"},
    {"--security-headers", true, "--security-headers is on or off"},
    {"--csp", true, "--csp needs a policy, or none"},
    {"--auth", true, "--auth needs a provider (google)"},
    {"--auth-label", true, "--auth-label needs a name"},
    {"--session-name", true, "--session-name needs a cookie name"},
    {"--session-ttl", true, "--session-ttl needs a positive number of seconds"},
    {"--session-secret", true, "--session-secret needs a file path"},
    {"--session-insecure", false, ""},
    {"--tls", true, "--tls needs the domain names the certificate is for"},
    {"--tls-email", true, "--tls-email needs an address"},
    {"--acme-directory", true, "--acme-directory needs staging, production or a URL"},
    {"--acme-root", true, "--acme-root needs a PEM file"},
    {"--tls-dir", true, "--tls-dir needs a directory"},
    {"--tls-cert", true, "--tls-cert needs a PEM file"},
    {"--tls-key", true, "--tls-key needs a PEM file"},
    {"--http-addr", true, "--http-addr needs HOST:PORT"},
};

const OptionSpec* find_option(std::string_view arg) {
  for (const auto& o : kOptions)
    if (o.name == arg) return &o;
  return nullptr;
}

using Refusal = std::unexpected<std::string>;
Refusal refuse(std::string msg) { return Refusal(std::move(msg)); }

std::optional<LogFormat> log_word(std::string_view v) {
  if (v == "line") return LogFormat::line;
  if (v == "json") return LogFormat::json;
  if (v == "none") return LogFormat::none;
  return std::nullopt;
}

// --session-ttl: a signed 64-bit whole number with an optional "+", >= 1.
std::optional<std::uint64_t> parse_ttl(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '-' || v.front() == '+') return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 1) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<Duration> nonzero_duration(std::string_view v) {
  auto d = parse_duration(v);
  if (!d || d->is_zero()) return std::nullopt;
  return d;
}

// The checks made at once in the walk; the value is known to be present.
std::expected<void, std::string> check_in_walk(const OptionSpec& o, const std::string& v) {
  std::string_view n = o.name;
  bool ok = true;
  if (n == "--workers" || n == "--conn-limit") {
    ok = parse_count(v).has_value();
  } else if (n == "--session-ttl") {
    ok = parse_ttl(v).has_value();
  } else if (n == "--body-limit" || n == "--upload-limit" || n == "--http-body-limit" ||
             n == "--heap-budget") {
    ok = parse_size(v).has_value();  // zero is refused after the walk
  } else if (n == "--grace") {
    ok = parse_duration(v).has_value();
  } else if (n == "--header-timeout" || n == "--body-timeout" || n == "--ban-for" || n == "--http-stream-idle" ||
             n == "--handler-timeout" || n == "--http-timeout") {
    ok = nonzero_duration(v).has_value();
  } else if (n == "--rate-limit" || n == "--ban-after") {
    ok = parse_rate(v).has_value();
  } else if (n == "--log") {
    if (!log_word(v)) return refuse("--log is line, json or none, not " + v);
  } else if (n == "--auth") {
    if (v != "google") return refuse("--auth google is the only provider (" + v + " is not one)");
  } else if (n == "--security-headers") {
    ok = v == "on" || v == "off";
  }
  if (!ok) return refuse(std::string(o.missing));
  return {};
}

// "false" and "0" are off; for TESSARAN_SERVER_BAN also "off".
bool env_flag(const Environment& env, std::string_view name, bool off_word = false) {
  auto v = env_option(env, name);
  if (!v) return false;
  return !(*v == "false" || *v == "0" || (off_word && *v == "off"));
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args,
                                                           const Environment& env,
                                                           unsigned processors) {
  CommandLine cl;
  ServerConfig& c = cl.config;

  // The walk: the last value of each option, the --path values in order.
  std::map<std::string_view, std::string> given;
  std::vector<std::string> path_args;
  std::vector<std::string> tls_domains;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_valid_utf8(arg)) return refuse("an argument is not valid UTF-8");
    if (arg == "-h" || arg == "--help") {
      cl.help = true;
      return cl;
    }
    const OptionSpec* o = find_option(arg);
    if (!o) {
      if (cl.app || given.contains("--serve")) return refuse("unexpected argument: " + arg);
      cl.app = arg;
      continue;
    }
    if (!o->takes_value) {
      given[o->name] = "";
      continue;
    }
    if (i + 1 == args.size()) return refuse(std::string(o->missing));
    const std::string& v = args[++i];
    if (!is_valid_utf8(v)) return refuse("an argument is not valid UTF-8");
    if (auto r = check_in_walk(*o, v); !r) return std::unexpected(r.error());
    if (o->name == "--path") {
      path_args.push_back(v);
    } else {
      given[o->name] = v;
    }
  }
  c.stress = given.contains("--stress");

  auto opt = [&](std::string_view name) -> std::optional<std::string> {
    auto it = given.find(name);
    if (it == given.end()) return std::nullopt;
    return it->second;
  };
  auto has = [&](std::string_view name) { return given.contains(name); };
  auto opt_or_env = [&](std::string_view name, std::string_view var) {
    auto v = opt(name);
    return v ? v : env_option(env, var);
  };
  auto opt_path = [&](std::string_view name, std::string_view var)
      -> std::optional<std::filesystem::path> {
    auto v = opt_or_env(name, var);
    if (!v) return std::nullopt;
    return std::filesystem::path(*v);
  };

  // 1. The app or the served directory.
  if (!cl.app) cl.app = env_option(env, "APP");
  cl.serve_dir = opt_or_env("--serve", "SERVE");

  // 2, 3. TLS.
  if (auto t = opt("--tls")) c.tls.domains = split_comma_list(*t);
  if (c.tls.domains.empty()) {
    if (auto t = env_option(env, "TLS")) c.tls.domains = split_comma_list(*t);
  }
  c.tls.email = opt_or_env("--tls-email", "TLS_EMAIL");
  c.tls.acme_directory = opt_or_env("--acme-directory", "ACME_DIRECTORY");
  c.tls.acme_root = opt_path("--acme-root", "ACME_ROOT");
  c.tls.dir = opt_path("--tls-dir", "TLS_DIR");
  c.tls.cert = opt_path("--tls-cert", "TLS_CERT");
  c.tls.key = opt_path("--tls-key", "TLS_KEY");
  c.tls.http_addr = opt_or_env("--http-addr", "HTTP_ADDR");
  if (!c.tls.domains.empty() && c.tls.cert) {
    return refuse("--tls orders a certificate and --tls-cert brings one: pass one");
  }
  if (c.tls.cert.has_value() != c.tls.key.has_value()) {
    return refuse("--tls-cert and --tls-key go together");
  }

  // 4, 5. Response headers.
  if (auto v = opt("--security-headers")) {
    c.security_headers = *v == "on";
  } else if (auto e = env_option(env, "SECURITY_HEADERS")) {
    if (*e != "on" && *e != "off") {
      return refuse("TESSARAN_SERVER_SECURITY_HEADERS is on or off, not " + *e);
    }
    c.security_headers = *e == "on";
  }
  c.csp = opt_or_env("--csp", "CSP");

  // 6. Ban exemptions, whether or not banning is on.
  if (auto v = opt_or_env("--ban-exempt", "BAN_EXEMPT")) {
    auto r = parse_ban_exempt_ranges(*v);
    if (!r) return refuse(r.error());
    c.ban_exempt = std::move(*r);
  }

  // 7, 8. Time-outs.
  if (auto v = opt("--header-timeout")) {
    c.header_timeout = *nonzero_duration(*v);
  } else if (auto e = env_option(env, "HEADER_TIMEOUT")) {
    auto d = nonzero_duration(*e);
    if (!d) return refuse("TESSARAN_SERVER_HEADER_TIMEOUT needs a duration: 10s");
    c.header_timeout = *d;
  }
  if (auto v = opt("--body-timeout")) {
    c.body_timeout = *nonzero_duration(*v);
  } else if (auto e = env_option(env, "BODY_TIMEOUT")) {
    auto d = nonzero_duration(*e);
    if (!d) return refuse("TESSARAN_SERVER_BODY_TIMEOUT needs a duration: 30s");
    c.body_timeout = *d;
  }
  if (auto v = opt("--handler-timeout")) {
    c.handler_timeout = *nonzero_duration(*v);
  } else if (auto e = env_option(env, "HANDLER_TIMEOUT")) {
    auto d = nonzero_duration(*e);
    if (!d) return refuse("TESSARAN_SERVER_HANDLER_TIMEOUT needs a duration: 60s");
    c.handler_timeout = *d;
  }
  if (auto v = opt("--http-timeout")) {
    c.http_timeout = *nonzero_duration(*v);
  } else if (auto e = env_option(env, "HTTP_TIMEOUT")) {
    auto d = nonzero_duration(*e);
    if (!d) return refuse("TESSARAN_SERVER_HTTP_TIMEOUT needs a duration: 30s");
    c.http_timeout = *d;
  }
  if (auto v = opt("--heap-budget")) {
    c.heap_budget = parse_size(*v);
  } else if (auto e = env_option(env, "HEAP_BUDGET")) {
    c.heap_budget = parse_size(*e);
    if (!c.heap_budget) return refuse("TESSARAN_SERVER_HEAP_BUDGET needs a size: 512MB, 2GB, or 0 for none");
  }
  if (auto v = opt("--http-stream-idle")) {
    c.http_stream_idle = *nonzero_duration(*v);
  } else if (auto e = env_option(env, "HTTP_STREAM_IDLE")) {
    auto d = nonzero_duration(*e);
    if (!d) return refuse("TESSARAN_SERVER_HTTP_STREAM_IDLE needs a duration: 60s");
    c.http_stream_idle = *d;
  }

  // 9. Connection limit.
  if (auto v = opt("--conn-limit")) {
    c.conn_limit = parse_count(*v);
  } else if (auto e = env_option(env, "CONN_LIMIT")) {
    c.conn_limit = parse_count(*e);
    if (!c.conn_limit) return refuse("TESSARAN_SERVER_CONN_LIMIT needs a positive count");
  }

  // 10. Allow-list.
  if (auto v = opt_or_env("--allow-countries", "ALLOW_COUNTRIES")) {
    auto r = parse_country_codes(*v);
    if (!r) return refuse(r.error());
    c.allow.countries = std::move(*r);
  }
  if (auto v = opt_or_env("--allow", "ALLOW")) {
    auto r = parse_allow_ranges(*v);
    if (!r) return refuse(r.error());
    c.allow.ranges = std::move(*r);
  }
  c.allow.geo_dir = opt_path("--geo-dir", "GEO_DIR");
  c.allow.geo_db = opt_path("--geo-db", "GEO_DB");
  c.allow.geo_download_host = env_option(env, "GEO_DOWNLOAD_HOST");

  // 11. Banning; its variables are read only when it is on.
  if (has("--ban") || env_flag(env, "BAN", true)) {
    BanSettings b;
    b.exempt = c.ban_exempt;
    if (auto v = opt("--ban-after")) {
      b.after = *parse_rate(*v);
    } else if (auto e = env_option(env, "BAN_AFTER")) {
      auto r = parse_rate(*e);
      if (!r) return refuse("TESSARAN_SERVER_BAN_AFTER needs a count over a period: 10/15min");
      b.after = *r;
    }
    if (auto v = opt("--ban-for")) {
      b.ban_for = *nonzero_duration(*v);
    } else if (auto e = env_option(env, "BAN_FOR")) {
      auto d = nonzero_duration(*e);
      if (!d) return refuse("TESSARAN_SERVER_BAN_FOR needs a duration: 1h");
      b.ban_for = *d;
    }
    c.ban = std::move(b);
  }

  // 12. The main listener's address.
  if (auto v = opt_or_env("--addr", "ADDR")) {
    c.addr = *v;
  } else if (!c.tls.domains.empty() || c.tls.cert) {
    c.addr = "0.0.0.0:443";
  }

  // 13. Workers; a variable that is not a count is ignored.
  std::optional<std::uint64_t> workers;
  if (auto v = opt("--workers")) {
    workers = parse_count(*v);
  } else if (auto e = env_option(env, "WORKERS")) {
    workers = parse_count(*e);
  }

  // 14, 15. Sign-in.
  if (has("--auth")) {
    c.auth_google = true;
  } else if (auto e = env_option(env, "AUTH")) {
    if (*e != "google") {
      return refuse("TESSARAN_SERVER_AUTH=google is the only provider (" + *e + " is not one)");
    }
    c.auth_google = true;
  }
  c.auth_label = opt_or_env("--auth-label", "AUTH_LABEL");

  // 16. Log form.
  if (auto v = opt("--log")) {
    c.log = *log_word(*v);
  } else if (auto e = env_option(env, "LOG")) {
    auto f = log_word(*e);
    if (!f) return refuse("TESSARAN_SERVER_LOG is line, json or none, not " + *e);
    c.log = *f;
  }

  // 17. Sessions; a variable TTL that is not a positive number is ignored.
  c.session_name = opt_or_env("--session-name", "SESSION_NAME");
  c.session_secret = opt_path("--session-secret", "SESSION_SECRET");
  if (auto v = opt("--session-ttl")) {
    c.session_ttl = *parse_ttl(*v);
  } else if (auto e = env_option(env, "SESSION_TTL")) {
    c.session_ttl = parse_ttl(*e).value_or(kDefaultSessionTtl);
  }
  c.session_insecure = has("--session-insecure") || env_flag(env, "SESSION_INSECURE");

  // 18. Limits, rate limit, metrics, proxy trust, compression.
  auto limit = [&](std::string_view name, std::string_view var, std::string_view var_msg,
                   std::string_view zero_msg) -> std::expected<std::optional<std::uint64_t>, std::string> {
    std::optional<std::uint64_t> n;
    if (auto v = opt(name)) {
      n = parse_size(*v);
    } else if (auto e = env_option(env, var)) {
      n = parse_size(*e);
      if (!n) return refuse(std::string(var_msg));
    }
    if (n && *n == 0) return refuse(std::string(zero_msg));
    return n;
  };
  auto upload = limit("--upload-limit", "UPLOAD_LIMIT",
                      "TESSARAN_SERVER_UPLOAD_LIMIT needs a size: 67108864, or 64MB",
                      "--upload-limit 0 would refuse every upload");
  if (!upload) return refuse(upload.error());
  c.upload_limit = *upload;
  auto http_body = limit("--http-body-limit", "HTTP_BODY_LIMIT",
                         "TESSARAN_SERVER_HTTP_BODY_LIMIT needs a size: 16777216, or 16MB",
                         "--http-body-limit 0 would refuse every whole answer");
  if (!http_body) return refuse(http_body.error());
  c.http_body_limit = *http_body;
  if (auto v = opt("--rate-limit")) {
    c.rate_limit = parse_rate(*v);
  } else if (auto e = env_option(env, "RATE_LIMIT")) {
    c.rate_limit = parse_rate(*e);
    if (!c.rate_limit) {
      return refuse("TESSARAN_SERVER_RATE_LIMIT needs a count over a period: 60/min");
    }
  }
  c.metrics = opt_or_env("--metrics", "METRICS");
  c.trust_proxy = has("--trust-proxy") || env_flag(env, "TRUST_PROXY");
  c.compress = has("--compress") || env_flag(env, "COMPRESS");
  auto body = limit("--body-limit", "BODY_LIMIT",
                    "TESSARAN_SERVER_BODY_LIMIT needs a size: 8388608, or 8MB",
                    "--body-limit 0 would refuse every request that has a body");
  if (!body) return refuse(body.error());
  c.body_limit = *body;

  // 19. The runtime.
  std::string runtime = opt_or_env("--runtime", "RUNTIME").value_or("tessaran");
  if (runtime != "tessaran" && runtime != "cpython") {
    return refuse("--runtime is tessaran or cpython, not " + runtime);
  }
  if (runtime == "cpython") {
    c.python = opt_or_env("--python", "PYTHON").value_or("python3");
  }

  // 20. Module search path: --path values, then TESSARAN_SERVER_PATH as it is.
  for (auto& p : path_args) c.paths.emplace_back(p);
  if (auto it = env.find("TESSARAN_SERVER_PATH"); it != env.end()) {
    std::string_view rest = it->second;
    for (;;) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) c.paths.emplace_back(std::string(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  // 21. Drain and reload.
  if (auto v = opt("--grace")) {
    c.grace = *parse_duration(*v);
  } else if (auto e = env_option(env, "GRACE")) {
    auto d = parse_duration(*e);
    if (!d) return refuse("TESSARAN_SERVER_GRACE needs a duration: 10s");
    c.grace = *d;
  }
  c.watch = has("--watch") || env_flag(env, "WATCH");

  // 22. What is served (resolved against the file system by resolve_target).
  if (!cl.app && !cl.serve_dir) return refuse(std::string(usage_text()));
  if (cl.app && cl.serve_dir) {
    return refuse("an app and --serve are two different servers: pass one");
  }

  // 23, 24.
  c.workers = workers.value_or(processors == 0 ? 1 : processors);
  c.pid_file = opt_path("--pid-file", "PID_FILE");
  return cl;
}

std::expected<void, std::string> resolve_target(CommandLine& cl) {
  namespace fs = std::filesystem;
  ServerConfig& c = cl.config;
  std::error_code ec;
  if (cl.serve_dir) {
    fs::path resolved = fs::canonical(fs::path(*cl.serve_dir), ec);
    if (ec) return refuse(*cl.serve_dir + ": " + ec.message());
    if (!fs::is_directory(resolved, ec)) {
      return refuse("--serve " + resolved.string() + ": not a directory");
    }
    c.root = resolved;
    c.app_module.reset();
    return {};
  }
  if (!cl.app) return refuse(std::string(usage_text()));
  fs::path resolved = fs::canonical(fs::path(*cl.app), ec);
  if (ec) return refuse(*cl.app + ": " + ec.message());
  fs::path name = resolved.filename();
  if (name.empty() || !is_valid_utf8(name.native())) return refuse("the app must be a .py file");
  // stem(): the part before the last "."; ".py" and ".." stay whole.
  c.app_module = name.stem().native();
  c.root = resolved.parent_path();
  if (c.root.empty()) c.root = ".";
  return {};
}

std::expected<CommandLine, std::string> read_server_config(std::span<const std::string> args,
                                                           const Environment& env,
                                                           unsigned processors) {
  auto cl = parse_command_line(args, env, processors);
  if (!cl || cl->help) return cl;
  if (auto r = resolve_target(*cl); !r) return std::unexpected(r.error());
  return cl;
}

Environment process_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

}  // namespace tessaran
