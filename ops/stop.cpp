// Stop signal and drain. The value sits behind a read-write lock; callbacks
// of the receivers run under their own mutex so that a receiver that goes
// away never gets called afterwards.
#include <atomic>
#include "ops/stop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "ops/log.h"

namespace tessaran {

struct StopState {
  mutable std::shared_mutex mu;
  bool stopped = false;
  std::uint64_t version = 0;
  std::mutex wmu;
  std::condition_variable cv;
  std::uint64_t next_id = 1;
  std::size_t receivers = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

SetOnce<StopSender> stop_signal_cell;

StopReceiver::StopReceiver(std::shared_ptr<StopState> s) : s_(std::move(s)) {
  std::lock_guard lock(s_->wmu);
  id_ = s_->next_id++;
  ++s_->receivers;
  std::shared_lock rl(s_->mu);
  seen_ = s_->version;
}

StopReceiver::~StopReceiver() {
  std::lock_guard lock(s_->wmu);
  --s_->receivers;
  std::erase_if(s_->callbacks, [&](const auto& e) { return e.first == id_; });
}

bool StopReceiver::stopped() const {
  std::shared_lock rl(s_->mu);
  return s_->stopped;
}

void StopReceiver::on_stop(std::function<void()> cb) {
  std::unique_lock lock(s_->wmu);
  std::erase_if(s_->callbacks, [&](const auto& e) { return e.first == id_; });
  if (stopped()) {
    lock.unlock();
    cb();
    return;
  }
  s_->callbacks.emplace_back(id_, std::move(cb));
}

void StopReceiver::wait_changed() {
  std::unique_lock lock(s_->wmu);
  s_->cv.wait(lock, [&] {
    std::shared_lock rl(s_->mu);
    return s_->version != seen_;
  });
  std::shared_lock rl(s_->mu);
  seen_ = s_->version;
}

StopSender::StopSender() : s_(std::make_shared<StopState>()) {}

std::unique_ptr<StopReceiver> StopSender::subscribe() const { return std::make_unique<StopReceiver>(s_); }

std::size_t StopSender::receivers() const {
  std::lock_guard lock(s_->wmu);
  return s_->receivers;
}

void StopSender::fire() const {
  std::lock_guard lock(s_->wmu);
  if (s_->receivers == 0) return;
  {
    std::unique_lock wl(s_->mu);
    s_->stopped = true;
    ++s_->version;
  }
  auto callbacks = std::move(s_->callbacks);
  s_->callbacks.clear();
  for (auto& [id, cb] : callbacks) cb();
  s_->cv.notify_all();
}

void signal_stop() {
  if (const StopSender* s = stop_signal_cell.get()) s->fire();
}

std::string draining_line(std::chrono::nanoseconds grace) {
  double secs = static_cast<double>(grace.count()) / 1e9;
  return fmt::format("tessaran-server: draining (up to {:.1f}s for what is in flight)", secs);
}

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The usage text promises a drain on SIGHUP; without a socket hand-over
  // it is the same graceful stop.
  sigaddset(&set, SIGHUP);
  return set;
}

std::atomic<void (*)()> end_now_hook{nullptr};

[[noreturn]] void end_now(const char* line) {
  write_stderr_line(line);
  if (auto hook = end_now_hook.load()) hook();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

void drain(std::chrono::nanoseconds grace) {
  sigset_t set = stop_set();
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;  // no listener: no drain
  write_stderr_line(draining_line(grace));
  (void)std::getenv("NOTIFY_SOCKET");  // nothing is sent either way
  signal_stop();
  auto ns = grace.count() < 0 ? 0 : grace.count();
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (true) {
    int r = sigtimedwait(&set, nullptr, &ts);
    if (r > 0) end_now("tessaran-server: a second signal; stopping now");
    if (r < 0 && errno == EINTR) continue;  // the wait restarts with the full period; rare
    end_now("tessaran-server: the grace period ran out; stopping now");
  }
}

}  // namespace

void set_end_now_hook(void (*hook)()) { end_now_hook.store(hook); }

void block_stop_signals() {
  sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::expected<void, std::string> spawn_signal_thread(std::chrono::nanoseconds grace) {
  try {
    std::thread t([grace] {
      pthread_setname_np(pthread_self(), "signals");
      drain(grace);
    });
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace tessaran
