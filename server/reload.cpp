// The watch thread shares only the restart flag and the stop signal with
// the rest of the server; its test load runs in a runtime of its own.
#include "server/reload.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "app/worker_app.h"
#include "ops/log.h"
#include "ops/stop.h"

namespace tessaran {

namespace {

std::atomic<bool> restart_flag{false};
std::atomic<int> kept_listener{-1};
constexpr const char* kInheritedVar = "TESSARAN_RELOAD_LISTENER";

bool skipped(const std::string& name) {
  return name.starts_with('.') || name == "__pycache__" || name == "node_modules";
}

void watch_loop(AppSettings settings, Snapshot kept, std::chrono::nanoseconds grace) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Snapshot now = snapshot_app_files(settings.dir);
    if (now == kept) continue;
    kept = std::move(now);
    auto loaded = load_app(settings.dir, settings.module, settings.search_path, settings.stress);
    if (!loaded) {
      write_stderr_line("tessaran-server: the change does not load, so the old app keeps serving:\n" + loaded.error());
      continue;
    }
    loaded->reset();
    write_stdout_line("tessaran-server: a change in " + settings.dir.string() + ": restarting");
    restart_flag.exchange(true);
    signal_stop();
    // In-flight work gets the grace period, as at a stop; then the new
    // image starts whatever the old one still does.
    std::this_thread::sleep_for(grace);
    write_stderr_line("tessaran-server: the grace period is over: restarting with work still in flight");
    write_stderr_line("tessaran-server: " + restart_self());
    std::_Exit(2);
  }
}

}  // namespace

Snapshot snapshot_app_files(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  Snapshot out;
  std::vector<fs::path> stack{dir};
  while (!stack.empty()) {
    fs::path d = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(d, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& e = *it;
      std::string name = e.path().filename().string();
      if (skipped(name)) continue;
      std::error_code se;
      if (e.is_directory(se)) {  // follows symbolic links
        stack.push_back(e.path());
        continue;
      }
      if (name.size() < 3 || !name.ends_with(".py")) continue;
      struct stat st {};
      std::int64_t t = 0;
      if (::stat(e.path().c_str(), &st) == 0)
        t = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      out.emplace_back(e.path(), t);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<void, std::string> start_watch(const AppSettings& settings, std::chrono::nanoseconds grace) {
  Snapshot first = snapshot_app_files(settings.dir);
  try {
    std::thread t([settings, first = std::move(first), grace]() mutable {
      pthread_setname_np(pthread_self(), "watch");
      watch_loop(std::move(settings), std::move(first), grace);
    });
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

bool restart_requested() { return restart_flag.load(); }

void keep_listener_for_restart(int fd) { kept_listener.store(fd); }

std::optional<int> take_inherited_listener() {
  const char* v = std::getenv(kInheritedVar);
  if (!v) return std::nullopt;
  const int fd = std::atoi(v);
  ::unsetenv(kInheritedVar);
  int listening = 0;
  socklen_t len = sizeof listening;
  if (fd < 3 || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

std::string restart_self() {
  // The arguments exactly as this process received them.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (all.empty()) return "cannot read /proc/self/cmdline";
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing of this process but the standard streams and the kept main
  // listener reaches the new one: other handles would otherwise stay bound.
  const int keep = kept_listener.load();
  if (keep >= 3) {
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
    ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
    ::fcntl(keep, F_SETFD, 0);
    ::setenv(kInheritedVar, std::to_string(keep).c_str(), 1);
  } else {
    ::close_range(3, ~0U, 0);
  }
  // The signals thread blocked the console signals; the new process sets
  // up its own handling from a clean mask.
  sigset_t all_signals;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_UNBLOCK, &all_signals, nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace tessaran
