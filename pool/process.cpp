// Launching, replacing and stopping worker processes. Each worker runs in a
// process group of its own (so a signal to the group reaches it and its
// children alone) with the server's blocked stop signals unblocked again.
#include "pool/process.h"

#include <openssl/crypto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "ops/log.h"
#include "ops/settings.h"

extern char** environ;

namespace tessaran {

namespace {

std::atomic<bool> stopping{false};

constexpr const char* kSetByUs[] = {"PYTHONPATH=", "TESSARAN_SERVER_SHARED=", "TESSARAN_SERVER_WORKER_TOKEN=",
                                    "PYTHONUNBUFFERED=", "TESSARAN_SERVER_LOG_FORMAT="};

std::vector<std::string> worker_environment(const WorkerLaunch& l) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool ours = false;
    for (const char* p : kSetByUs) ours = ours || kv.starts_with(p);
    if (!ours) env.emplace_back(kv);
  }
  env.push_back("PYTHONPATH=" + l.pythonpath);
  env.push_back("TESSARAN_SERVER_SHARED=" + l.shared_dir.string());
  env.push_back("TESSARAN_SERVER_WORKER_TOKEN=" + worker_token());
  env.push_back("PYTHONUNBUFFERED=1");
  env.push_back(std::string("TESSARAN_SERVER_LOG_FORMAT=") +
                (current_log_format() == LogFormat::json ? "json" : "line"));
  return env;
}

void reap(WorkerChild& c) {
  if (c.ended) return;
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
  }
  c.ended = true;
  c.status = st;
}

// Whether the child has ended; reaps it when it has.
bool has_ended(WorkerChild& c) {
  if (c.ended) return true;
  int st = 0;
  pid_t r = ::waitpid(c.pid, &st, WNOHANG);
  if (r == c.pid || (r < 0 && errno == ECHILD)) {
    c.ended = true;
    c.status = st;
    return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> join_pythonpath(const std::vector<std::filesystem::path>& paths,
                                                        const std::filesystem::path& package, const char* inherited) {
  std::vector<std::string> parts;
  for (const auto& p : paths) parts.push_back(p.string());
  parts.push_back(package.string());
  std::string out;
  for (const auto& p : parts) {
    if (p.find(':') != std::string::npos) return std::unexpected("path segment contains `:`: " + p);
    if (!out.empty()) out += ':';
    out += p;
  }
  if (inherited && *inherited) out += std::string(":") + inherited;
  return out;
}

std::expected<void, std::string> spawn_cpython_worker(const WorkerLaunch& l, std::size_t index) {
  std::vector<std::string> args = {l.python, "-m", "tessaran_server._cpython", "--socket", l.socket,
                                   "--index", std::to_string(index), "--app", l.app.string()};
  for (const auto& p : l.paths) {
    args.push_back("--path");
    args.push_back(p.string());
  }
  std::vector<std::string> env = worker_environment(l);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, l.python.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  std::lock_guard lock(l.processes->mu);
  if (index >= l.processes->slots.size()) return {};
  if (auto& old = l.processes->slots[index]; old && !old->ended) {
    ::kill(-old->pid, SIGKILL);
    reap(*old);
  }
  l.processes->slots[index] = WorkerChild{pid, false, 0};
  l.processes->groups[index] = pid;
  return {};
}

const std::string& worker_token() {
  static const std::string token = [] {
    unsigned char raw[32];
    std::size_t got = 0;
    while (got < sizeof raw) {
      ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_stderr_line("tessaran-server: the operating system gave no random bytes for the worker token");
        std::abort();
      }
      got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
    return hex;
  }();
  return token;
}

bool token_matches(std::string_view presented) {
  const std::string& t = worker_token();
  return presented.size() == t.size() && CRYPTO_memcmp(presented.data(), t.data(), t.size()) == 0;
}

bool pool_stopping() { return stopping.load(std::memory_order_acquire); }
void set_pool_stopping() { stopping.store(true, std::memory_order_release); }

std::string exit_status_text(int status) {
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("exit code: {}", WEXITSTATUS(status));
}

void stop_worker_processes(WorkerProcessTable& table, std::chrono::nanoseconds grace) {
  std::lock_guard lock(table.mu);
  for (auto& slot : table.slots)
    if (slot && !slot->ended) ::kill(-slot->pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& slot : table.slots) {
    if (!slot) continue;
    while (!has_ended(*slot)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-slot->pid, SIGKILL);
        reap(*slot);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What the worker left running in its group goes with it.
    ::kill(-slot->pid, SIGKILL);
  }
}

void kill_worker_groups_now(const WorkerProcessTable& table) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (pid_t g = table.groups[i].load(); g > 0) ::kill(-g, SIGKILL);
}

void kill_worker_processes(WorkerProcessTable& table) {
  std::lock_guard lock(table.mu);
  for (auto& slot : table.slots) {
    if (!slot) continue;
    ::kill(-slot->pid, SIGKILL);
    reap(*slot);
  }
}

}  // namespace tessaran
