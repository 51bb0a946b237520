// Pool start-up on the main thread: the pool directory (0700, ours), the
// loopback listener, the first generation of workers, their hellos under
// one deadline, the manifests compared, the record published and
// "cpython-io" started. Whatever fails or interrupts it, every worker
// launched so far is killed and reaped before the error goes back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/worker_app.h"
#include "ops/log.h"
#include "ops/settings.h"
#include "pool/hello.h"
#include "pool/pool.h"

namespace tessaran {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error() { return std::strerror(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::shared_ptr<WorkerProcessTable> started_table;
std::filesystem::path started_dir;

// The pool directory: made 0700 by us, or an existing one that is a real
// directory of ours (not a link someone left at the predictable name).
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir.string() + ": " + os_error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + os_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(dir.string() + ": not a directory of this user");
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(dir.string() + ": " + os_error());
  return {};
}

bool stop_signal_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

bool from_loopback(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
  return ntohl(a.sin_addr.s_addr) == INADDR_LOOPBACK;
}

// Reads exactly n bytes; the error is the OS text or "failed to fill whole buffer".
std::expected<void, std::string> read_exact(int fd, char* p, std::size_t n) {
  while (n) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno == EAGAIN || errno == EWOULDBLOCK ? std::string("timed out") : os_error());
    if (got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<WorkerFrame, std::string> read_frame_blocking(int fd, std::uint64_t cap) {
  char head[kFrameHeader];
  if (auto r = read_exact(fd, head, sizeof head); !r) return std::unexpected(r.error());
  std::uint32_t length = read_le32(head);
  if (length > cap) return std::unexpected(fmt::format("a frame of {} bytes is over the limit of {}", length, cap));
  WorkerFrame f;
  f.kind = static_cast<std::uint8_t>(head[4]);
  f.id = read_le32(head + 5);
  f.payload.resize(length < 5 ? 0 : length - 5);
  if (auto r = read_exact(fd, f.payload.data(), f.payload.size()); !r) return std::unexpected(r.error());
  return f;
}

std::vector<std::string> string_items(const nlohmann::json& doc, const char* key) {
  std::vector<std::string> out;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::optional<std::string> string_member(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct StartUp {
  std::shared_ptr<WorkerLaunch> launch;
  std::size_t n = 0;
  std::string python;

  // Steps 7 and 8: the hellos, one per worker, before the deadline.
  std::expected<CPythonAppInfo, std::string> hellos(int listener, std::vector<int>& places) {
    auto deadline = Clock::now() + pool_start_deadline();
    std::optional<nlohmann::json> reference;
    std::size_t count = 0;
    std::uint64_t cap = frame_length_cap(body_limit());
    while (count < n) {
      Fd conn{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
      if (conn.fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error());
        if (auto ended = ended_worker()) return std::unexpected(*ended);
        if (stop_signal_pending()) return std::unexpected(std::string("stopped while the CPython workers started"));
        if (Clock::now() > deadline) return std::unexpected(std::string("the CPython workers did not load the app in time"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (!from_loopback(conn.fd)) continue;
      int flags = ::fcntl(conn.fd, F_GETFL);
      if (flags < 0 || ::fcntl(conn.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error());
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() < 1000) left = std::chrono::microseconds(1000);
      timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
      (void)::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      auto frame = read_frame_blocking(conn.fd, cap);
      if (!frame) return std::unexpected("a worker said nothing: " + frame.error());
      if (frame->kind != static_cast<std::uint8_t>(WorkerFrameKind::Hello) || frame->id >= n)
        return std::unexpected(std::string("a worker spoke out of turn"));
      auto hello = read_hello(frame->payload);
      if (!hello) return std::unexpected(hello.error());
      if (!hello->token_ok)
        return std::unexpected(std::string("something connected to the workers' socket without this server's token"));
      if (hello->error) return std::unexpected("the app did not load on CPython:\n" + *hello->error);
      timeval zero{};
      (void)::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &zero, sizeof zero);
      int& place = places[frame->id];
      if (place >= 0) ::close(place);
      place = conn.release();
      if (!reference) {
        reference = std::move(hello->doc);
      } else {
        auto a = reference->find("manifest");
        auto b = hello->doc.find("manifest");
        bool same = (a == reference->end() && b == hello->doc.end()) ||
                    (a != reference->end() && b != hello->doc.end() && *a == *b);
        if (!same)
          return std::unexpected(std::string(
              "the CPython workers declared different routes from one another: routes must be declared the same "
              "way every time the module is imported"));
      }
      ++count;
    }
    CPythonAppInfo info;
    info.paths = string_items(*reference, "paths");
    info.wants = string_items(*reference, "wants");
    info.static_dir = string_member(*reference, "static");
    info.manifest = string_member(*reference, "manifest");
    return info;
  }

  std::optional<std::string> ended_worker() {
    WorkerProcessTable& t = *launch->processes;
    std::lock_guard lock(t.mu);
    for (std::size_t i = 0; i < t.slots.size(); ++i) {
      auto& c = t.slots[i];
      if (!c) continue;
      if (!c->ended) {
        int st = 0;
        if (::waitpid(c->pid, &st, WNOHANG) != c->pid) continue;
        c->ended = true;
        c->status = st;
      }
      return fmt::format("CPython worker {} exited before it was ready ({}): is tessaran_server importable by {}?", i,
                         exit_status_text(c->status), python);
    }
    return std::nullopt;
  }
};

}  // namespace

std::expected<CPythonAppInfo, std::string> CPythonPool::start(const std::string& python,
                                                              const std::filesystem::path& app,
                                                              const std::vector<std::filesystem::path>& paths,
                                                              std::size_t workers) {
  if (cpython_pool()) return std::unexpected(std::string("the CPython pool was started twice"));
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("tessaran-server-" + std::to_string(::getpid()));
  if (auto r = make_private_dir(dir); !r) return std::unexpected(r.error());

  Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd, 128) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(fmt::format("the workers' socket in {}: {}", dir.string(), os_error()));
  int flags = ::fcntl(listener.fd, F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(os_error());

  std::filesystem::path shared = dir / "shared";
  std::error_code ec;
  std::filesystem::remove_all(shared, ec);
  if (std::filesystem::create_directories(shared, ec); ec)
    return std::unexpected(shared.string() + ": " + ec.message());

  auto pythonpath = join_pythonpath(paths, package_dir(), std::getenv("PYTHONPATH"));
  if (!pythonpath) return std::unexpected(pythonpath.error());
  StartUp s;
  s.n = workers;
  s.python = python;
  s.launch = std::make_shared<WorkerLaunch>();
  s.launch->python = python;
  s.launch->app = app;
  s.launch->paths = paths;
  s.launch->socket = fmt::format("tcp:127.0.0.1:{}", ntohs(addr.sin_port));
  s.launch->shared_dir = shared;
  s.launch->pythonpath = *pythonpath;
  s.launch->processes = std::make_shared<WorkerProcessTable>(workers);
  started_table = s.launch->processes;
  started_dir = dir;

  std::vector<int> places(workers, -1);
  auto fail = [&](std::string text) -> std::expected<CPythonAppInfo, std::string> {
    kill_worker_processes(*s.launch->processes);
    for (int fd : places)
      if (fd >= 0) ::close(fd);
    return std::unexpected(std::move(text));
  };
  for (std::size_t i = 0; i < workers; ++i)
    if (auto r = spawn_cpython_worker(*s.launch, i); !r) return fail(python + ": " + r.error());
  auto info = s.hellos(listener.fd, places);
  if (!info) return fail(info.error());

  auto pool = std::make_unique<CPythonPool>();
  pool->processes = s.launch->processes;
  pool->dir = dir;
  std::vector<KeptConnection> kept;
  for (std::size_t i = 0; i < workers; ++i) {
    pool->workers.push_back(std::make_unique<CPythonWorker>());
    if (places[i] >= 0) kept.push_back({places[i], i});
    else pool->workers.back()->up = false;
  }
  if (!publish_pool(pool.get())) return fail("the CPython pool was started twice");
  pool.release();  // lives as long as the process
  try {
    std::thread([kept, fd = listener.release(), launch = s.launch]() mutable {
      cpython_io_thread(std::move(kept), fd, std::move(launch));
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return *info;
}

void CPythonPool::kill_now() {
  set_pool_stopping();
  if (started_table) kill_worker_groups_now(*started_table);
}

void CPythonPool::stop(std::chrono::nanoseconds grace) {
  set_pool_stopping();
  if (!started_table) return;
  stop_worker_processes(*started_table, grace);
  std::error_code ec;
  if (!started_dir.empty()) std::filesystem::remove_all(started_dir, ec);
}

}  // namespace tessaran
