// serve: the start-up stages in their order, the banner, the threads, the
// joins and the end.
// Once the CPython pool has started, every way out of serve stops its
// workers.
#include "server/serve.h"
#include "server/reload.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <thread>
#include <vector>

#include "app/spool.h"
#include "app/worker_app.h"
#include "edge/conn_limit.h"
#include "edge/listen.h"
#include "ops/log.h"
#include "ops/metrics.h"
#include "ops/metrics_listener.h"
#include "ops/settings.h"
#include "ops/stop.h"
#include "pipeline/addr.h"
#include "pipeline/route_table.h"
#include "pipeline/security.h"
#include "pool/pool.h"
#include "server/guard_setup.h"
#include "signin/session_settings.h"
#include "signin/oidc_hook.h"
#include "signin/sign_in_settings.h"
#include "server/tls_setup.h"
#include "server/worker.h"
#include "vm/fatal.h"
#include "vm/memory_budget.h"

namespace tessaran {

namespace {

// The end of a worker that nothing asked to stop: an ERROR record, a plain
// line, and status 2 at once, so no request waits on a worker that is gone.
[[noreturn]] void worker_lost(const std::string& name, const std::string& why) {
  const std::string message = name + " ended: " + why;
  write_stderr_line(write_log_record(current_log_format() == LogFormat::none ? LogFormat::line : current_log_format(),
                                     40, "tessaran-server", message, std::nullopt));
  write_stderr_line("tessaran-server: " + message + "; stopping (status 2)");
  std::fflush(nullptr);
  std::_Exit(2);
}

bool stop_requested() {
  const StopSender* s = stop_signal_cell.get();
  return s && s->subscribe()->stopped();
}

// A broken invariant met by a worker thread: the same end as a lost worker.
void worker_fatal(std::string_view message) {
  char name[16] = "worker";
  (void)pthread_getname_np(pthread_self(), name, sizeof name);
  worker_lost(name, "internal error: " + std::string(message));
}

}  // namespace

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string listener_url(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "http://";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return fmt::format("http://[{}]:{}", buf, ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  return fmt::format("http://{}:{}", buf, ntohs(a->sin_port));
}

void notify_ready() {
  std::string notice = fmt::format("MAINPID={}\nREADY=1\n", ::getpid());
  (void)std::getenv("NOTIFY_SOCKET");  // prepared and dropped: nothing is sent
  (void)notice;
}

// Stops the CPython workers on every way out of serve that did not stop them.
struct PoolStop {
  bool armed = false;
  std::chrono::nanoseconds grace{};
  ~PoolStop() {
    if (armed) CPythonPool::stop(grace);
  }
  void now() {
    if (std::exchange(armed, false)) CPythonPool::stop(grace);
  }
};

struct AppFacts {
  std::vector<std::string> paths;
  std::vector<std::string> wants;
  std::optional<std::string> static_dir;
  std::optional<std::string> manifest;
};

// Stage 9 on the own runtime: one load on this thread, dropped after.
std::expected<AppFacts, std::string> first_load(const ServerConfig& config) {
  auto loaded = load_app(config.root, *config.app_module, config.paths, config.stress);
  if (!loaded) {
    std::string text = loaded.error();
    if (text.find("No module named") != std::string::npos)
      text += "\ntessaran's runtime has no site-packages. If the app needs CPython's libraries, serve it with "
              "`--runtime cpython` (and `--python` naming the venv's interpreter).";
    return std::unexpected(text);
  }
  WorkerApp& first = **loaded;
  return AppFacts{first.paths, first.wants, first.static_dir, first.manifest};
}

// Stage 9 on CPython: the pool's workers say what the app declares.
std::expected<AppFacts, std::string> start_pool(const ServerConfig& config, PoolStop& stop) {
  std::filesystem::path file = config.root / (*config.app_module + ".py");
  stop.armed = true;
  stop.grace = config.grace.to_chrono();
  set_end_now_hook(&CPythonPool::kill_now);
  auto info = CPythonPool::start(*config.python, file, config.paths, config.workers);
  if (!info) return std::unexpected(info.error());
  return AppFacts{std::move(info->paths), std::move(info->wants), std::move(info->static_dir),
                  std::move(info->manifest)};
}

bool declares_websocket(const RouteTable& table) {
  for (const Route& r : table.routes)
    if (r.method == "WEBSOCKET") return true;
  return false;
}

SessionInputs session_inputs(const ServerConfig& c) {
  SessionInputs in;
  if (const auto* w = wants_cell.get())
    for (const auto& want : *w) in.wants_session = in.wants_session || want == "session";
  if (const RouteTable* table = published_route_table()) {
    in.session_subject = table->session_subject;
    for (const Route& r : table->routes)
      if (r.auth)
        for (const auto& p : r.auth->providers)
          in.has_session_provider = in.has_session_provider || p.kind == AuthProvider::Kind::session;
  }
  in.name = c.session_name;
  in.ttl = static_cast<std::int64_t>(std::min<std::uint64_t>(c.session_ttl, INT64_MAX));
  in.secret = c.session_secret;
  in.insecure = c.session_insecure;
  in.app_module = c.app_module;
  in.app_dir = c.root;
  if (const auto* d = served_dir_cell.get()) in.served_dir = *d;
  in.path_within = &path_within;
  return in;
}

// Stage 12, the sign-in half: what load_sign_in_settings reads.
SignInInputs sign_in_inputs(const ServerConfig& c) {
  SignInInputs in;
  in.env = process_environment();
  in.auth_label = c.auth_label;
  in.app_module = c.app_module;
  in.app_dir = c.root;
  if (!c.app_module) in.served_dir = c.root;
  if (const auto* d = served_dir_cell.get()) in.files_dir = *d;
  if (const SessionSettings* s = sessions()) in.session_cookie_name = s->cookie_name;
  in.path_within = &path_within;
  return in;
}

}  // namespace

std::string banner_head(const ServerConfig& config, const std::string& url) {
  return fmt::format("tessaran-server: {} on {}, {} worker(s){}{}",
                     config.app_module ? *config.app_module : std::string("files only"), url, config.workers,
                     config.stress ? ", GC stress" : "", config.python ? ", handlers on CPython" : "");
}

void publish_config_settings(const ServerConfig& c) {
  if (c.app_module) {
    app_settings_cell.set(AppSettings{c.root, *c.app_module, c.paths, c.stress});
  } else {
    app_settings_cell.set(std::nullopt);
  }
  body_limit_cell.set(c.body_limit.value_or(kDefaultBodyLimit));
  upload_limit_cell.set(c.upload_limit.value_or(kDefaultUploadLimit));
  http_body_limit_cell.set(c.http_body_limit.value_or(kDefaultHttpBodyLimit));
  http_stream_idle_cell.set(c.http_stream_idle ? std::chrono::duration<double>(c.http_stream_idle->to_chrono()).count() : kDefaultHttpStreamIdle);
  heap_budget_cell.set(c.heap_budget.value_or(default_heap_budget(c.workers)));
  handler_timeout_cell.set(c.handler_timeout ? std::chrono::duration<double>(c.handler_timeout->to_chrono()).count()
                                             : kDefaultHandlerTimeout);
  http_timeout_cell.set(c.http_timeout ? std::chrono::duration<double>(c.http_timeout->to_chrono()).count()
                                       : kDefaultHttpTimeout);
  log_format_cell.set(c.log);
  proxy_trust_cell.set(c.trust_proxy);
  serve_settings_cell.set(ServeSettings{c.header_timeout});
  body_timeout_cell.set(c.body_timeout);
  compression_cell.set(c.compress);
  cpython_cell.set(c.python.has_value());
}

std::expected<void, std::string> serve(const ServerConfig& config) {
  // Before any thread exists, so every thread inherits the mask and only
  // the signals thread takes SIGINT and SIGTERM.
  block_stop_signals();

  // Stages 1, 2, 4 and 8 (cells from the config), 3 (old spool removed).
  publish_config_settings(config);
  remove_upload_spool();
  (void)remove_stale_spools();
  // Stages 5 to 7: the process rate limit, bans and the allow-list.
  auto guard_banner = setup_guard(config);
  if (!guard_banner) return std::unexpected(guard_banner.error());

  std::shared_ptr<ConnLimiter> limiter;
  if (config.conn_limit) {
    AddrRanges exempt{config.ban_exempt};
    limiter = ConnLimiter::make(static_cast<std::size_t>(*config.conn_limit),
                                [exempt](const IpAddr& ip) { return exempt.contains(ip); });
  }

  // Stages 9 and 10: the app, once, on the main thread; its wants, route
  // signature and route table are published before any worker starts.
  std::vector<std::string> route_lines;
  std::optional<std::filesystem::path> served;
  PoolStop pool_stop;
  if (config.app_module) {
    auto first = config.python ? start_pool(config, pool_stop) : first_load(config);
    if (!first) return std::unexpected(first.error());
    route_lines = first->paths;
    wants_cell.set(first->wants);
    route_signature_cell.set(first->manifest);
    std::optional<RouteTable> table;
    if (first->manifest) {
      auto read = read_route_table(*first->manifest);
      if (!read) return std::unexpected(read.error());
      if (config.python && declares_websocket(*read))
        write_stderr_line("tessaran-server: this app's @app.websocket routes answer 501 on --runtime cpython; "
                          "WebSockets run on the tessaran runtime");
      std::vector<std::string> labels;
      for (const Route& r : read->routes) labels.push_back(r.label);
      (void)metrics().publish_routes(labels);
      table = std::move(*read);
    }
    publish_route_table(std::move(table));
    if (first->static_dir) served = config.root / *first->static_dir;
  } else {
    served = config.root;
  }

  // Stage 11: the served directory.
  if (served) {
    const std::filesystem::path& dir = *served;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
      return std::unexpected("static=" + dir.string() + ": not a directory");
    if (!config.app_module) {
      std::filesystem::directory_iterator it(dir, ec);
      if (!ec && it == std::filesystem::directory_iterator())
        return std::unexpected("--serve " + dir.string() +
                               ": the directory is empty, so every page would be a 404 to whoever signs in. "
                               "Point it at the built site.");
    }
  }
  if (const RouteTable* table = published_route_table()) {
    std::optional<std::string> dir;
    if (served) dir = served->string();
    if (auto refusal = check_islands(*table, dir)) return std::unexpected(*refusal);
  }
  if (served && guard_banner->geo_dir && path_within(*guard_banner->geo_dir, *served))
    return std::unexpected("--geo-dir " + guard_banner->geo_dir->string() + " is inside the served directory " +
                           served->string() + ": put it outside");
  if (served) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*served, ec);
    served_dir_cell.set(ec ? std::filesystem::absolute(*served) : canonical);
  } else {
    served_dir_cell.set(std::nullopt);
  }

  // Stage 12: sessions, when the app or a route's policy uses them, then
  // the built-in sign-in with --auth google.
  if (auto r = prepare_sessions(session_inputs(config)); !r) return r;
  std::shared_ptr<const SignInSettings> sign_in;
  if (config.auth_google) {
    auto loaded = load_sign_in_settings(sign_in_inputs(config));
    if (!loaded) return std::unexpected(loaded.error());
    sign_in = std::make_shared<const SignInSettings>(std::move(*loaded));
    (void)install_oidc_sign_in(*sign_in);  // the provider step of the start and callback routes
  }

  // Stage 13: the metrics listener's bind.
  Fd metrics_fd;
  if (config.metrics) {
    auto fd = bind_metrics_socket(*config.metrics);
    if (!fd) return std::unexpected(fd.error());
    metrics_fd.fd = *fd;
  }

  // Stage 14: the main listener.
  if (config.addr.starts_with("unix:"))
    return std::unexpected(std::string("--addr unix: needs a Unix: this platform has no socket files"));
  // After a --watch restart the old image's socket, with what waits in its
  // backlog; else a new one.
  std::optional<int> inherited = config.watch ? take_inherited_listener() : std::nullopt;
  auto lfd = inherited ? std::expected<int, std::string>(*inherited) : bind_tcp_listener(config.addr);
  if (!lfd) return std::unexpected(lfd.error());
  Fd listener{*lfd};

  // Stage 15: TLS. The side listener shares the main one's limits.
  DriverSettings side;
  if (const ServeSettings* s = serve_settings_cell.get(); s && s->header_timeout)
    side.header_timeout = s->header_timeout->to_chrono();
  side.limiter = limiter;
  auto tls = setup_tls(config, *served_dir_cell.get(), listener.fd, side);
  if (!tls) return std::unexpected(tls.error());
  bool tls_on = tls->config != nullptr;

  // Stage 16: the response headers.
  auto headers = security_headers(config.security_headers, config.csp, tls_on);
  if (!headers) return std::unexpected(headers.error());
  response_headers_cell.set(std::move(*headers));

  // Stage 17: the banner.
  std::string url = listener_url(listener.fd);
  if (tls_on) url.replace(0, 4, "https");
  write_stdout_line(banner_head(config, url));
  for (const auto& line : route_lines) write_stdout_line("  " + line);
  if (served) write_stdout_line("  files from " + served->string());
  if (sign_in) write_stdout_line("  " + sign_in_banner(*sign_in));
  if (guard_banner->allow) write_stdout_line("  " + *guard_banner->allow);
  if (guard_banner->ban) write_stdout_line("  " + *guard_banner->ban);
  for (const auto& line : tls->banner) write_stdout_line("  " + line);
  if (config.metrics) write_stdout_line("  metrics on http://" + *config.metrics + "/metrics");

  // Threads.
  if (metrics_fd.fd >= 0) {
    if (auto r = start_metrics_thread(metrics_fd.fd); !r) return r;
    metrics_fd.fd = -1;
  }
  stop_signal_cell.set(StopSender());
  if (auto r = spawn_signal_thread(config.grace.to_chrono()); !r) return r;

  if (config.watch && config.app_module) {
    if (const auto* app = app_settings_cell.get(); app && *app)
      if (auto r = start_watch(**app, config.grace.to_chrono()); !r) return r;
  }

  std::vector<std::thread> joins;
  std::vector<std::future<std::optional<std::string>>> reports;
  std::vector<std::expected<void, std::string>> results(config.workers, std::expected<void, std::string>{});
  std::vector<char> panicked(config.workers, 0);
  for (std::uint64_t i = 0; i < config.workers; ++i) {
    // Every worker takes its handle of the one socket and its one backlog:
    // a worker busy in a handler accepts nothing, so what waits goes to the
    // others (sockets of their own in a port group would keep what the
    // kernel put in the busy one's queue, and reset it when closed).
    auto dup = set_nonblocking_listener(listener.fd);
    if (!dup) return std::unexpected(dup.error());
    WorkerStart start{*dup, limiter, tls->config, sign_in, nullptr};
    // R is 1 with an app: the first worker starts it and reports; with
    // --watch every worker loads its copy now, so a later edit on disk
    // cannot reach a worker that would otherwise load on first use.
    if ((i == 0 || config.watch) && config.app_module && !config.python) {
      start.start_report = std::make_shared<std::promise<std::optional<std::string>>>();
      reports.push_back(start.start_report->get_future());
    }
    try {
      joins.emplace_back([i, start, &results, &panicked]() mutable {
        std::string name = "worker-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        set_fatal_handler(worker_fatal);
        std::string why;
        try {
          results[i] = worker_thread_main(std::move(start));
          if (!results[i]) why = results[i].error();
        } catch (const std::exception& e) {
          panicked[i] = 1;
          why = std::string("a worker panicked: ") + e.what();
        } catch (...) {
          panicked[i] = 1;
          why = "a worker panicked";
        }
        // A worker that ends other than by a stop would strand what its
        // listener and loop still hold: the process ends at once instead.
        if (!why.empty() && !stop_requested()) worker_lost(name, why);
      });
    } catch (const std::system_error& e) {
      ::close(start.listen_fd);
      for (auto& t : joins) t.detach();
      return std::unexpected(std::string(e.what()));
    }
  }
  // Every worker holds its own handle now. Keeping this one open would let
  // the kernel go on completing handshakes after the workers stopped
  // accepting during a drain; without it, new connections are refused.
  // With --watch it is kept for a restart, whose new image serves them.
  std::unique_ptr<StopReceiver> kept_until_stop;
  if (config.watch && config.app_module) {
    const int kept = listener.fd;
    keep_listener_for_restart(kept);
    listener.fd = -1;  // kept to the restart, or to a stop that is no restart
    kept_until_stop = stop_signal_cell.get()->subscribe();
    kept_until_stop->on_stop([kept] {
      if (restart_requested()) return;
      keep_listener_for_restart(-1);
      ::close(kept);
    });
  } else {
    ::close(listener.fd);
    listener.fd = -1;
  }
  for (auto& report : reports) {
    std::optional<std::string> outcome;
    try {
      outcome = report.get();
    } catch (const std::future_error&) {
      outcome = "a worker stopped before it started";
    }
    if (outcome) {
      for (auto& t : joins) t.detach();
      return std::unexpected(*outcome);
    }
  }
  notify_ready();

  for (std::size_t i = 0; i < joins.size(); ++i) {
    joins[i].join();
    if (panicked[i] || !results[i]) {
      for (std::size_t j = i + 1; j < joins.size(); ++j) joins[j].detach();
      if (panicked[i]) return std::unexpected(std::string("a worker panicked"));
      return std::unexpected(results[i].error());
    }
  }
  pool_stop.now();
  if (restart_requested()) return std::unexpected(restart_self());
  remove_upload_spool();
  write_stdout_line("tessaran-server: stopped");
  return {};
}

}  // namespace tessaran
