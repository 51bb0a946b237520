// The watchdog: one detached thread that looks at every worker's watch
// every 10 ms while any may be armed, and sleeps while none has been for
// half a second. A watch is one registry entry per thread, driven by one
// atomic state word: its owner arms and ends it without a lock, and the
// watchdog claims an armed watch (armed -> firing) before it touches the
// Vm, so a watch that ended first is never interrupted, and a watch whose
// end finds it firing waits the few instructions until the interrupt is
// sent. The registry's mutex only guards the list itself (an entry added
// once per thread, the watchdog's walk over it).
#include "app/cpu_watch.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "vm/vm.h"

namespace tessaran {

namespace {

using Clock = std::chrono::steady_clock;

// The state word: a generation (bumped by every arming, so the watchdog's
// claim cannot land on a later watch than the one it read) over the phase.
enum Phase : std::uint64_t { kIdle = 0, kArmed = 1, kFiring = 2, kFired = 3 };
constexpr std::uint64_t kPhaseMask = 3;

struct Entry {
  std::atomic<std::uint64_t> state{kIdle};
  // Written by the owner before it publishes kArmed; read by the watchdog after.
  std::atomic<Vm*> vm{nullptr};
  std::atomic<Clock::rep> deadline{0};
};

struct Registry {
  std::mutex mutex;
  std::list<Entry> entries;  // stable addresses
};

// Never destroyed: the detached watchdog goes on walking it while the
// process exits and runs the destructors of statics.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Set while the watchdog sleeps for want of armed watches: an idle server
// then takes no wake-ups from it. Whoever arms a watch and finds it set
// clears it and wakes the watchdog; both sides store, then read the
// other's word (sequentially consistent), so either the watchdog's last
// look sees the armed watch or the arming sees the watchdog asleep.
std::atomic<bool> g_asleep{false};
// Looks that find nothing armed before the watchdog goes to sleep: under a
// load of short handlers it sleeps and is woken at most this often.
constexpr int kIdleLooks = 50;

bool any_armed(Registry& reg) {
  for (Entry& e : reg.entries)
    if ((e.state.load(std::memory_order_seq_cst) & kPhaseMask) == kArmed) return true;
  return false;
}

void watchdog_main() {
  pthread_setname_np(pthread_self(), "watchdog");
  int idle = 0;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Registry& reg = registry();
    std::unique_lock lock(reg.mutex);
    bool armed = false;
    for (Entry& e : reg.entries) {
      std::uint64_t s = e.state.load(std::memory_order_acquire);
      if ((s & kPhaseMask) != kArmed) continue;
      armed = true;
      if (now < e.deadline.load(std::memory_order_relaxed)) continue;
      Vm* vm = e.vm.load(std::memory_order_relaxed);
      // Claimed only if the watch we read is still the armed one.
      if (!e.state.compare_exchange_strong(s, (s & ~kPhaseMask) | kFiring, std::memory_order_acq_rel)) continue;
      vm->interrupt();
      e.state.store((s & ~kPhaseMask) | kFired, std::memory_order_release);
    }
    if (armed || ++idle < kIdleLooks) {
      if (armed) idle = 0;
      continue;
    }
    idle = 0;
    g_asleep.store(true, std::memory_order_seq_cst);
    if (any_armed(reg)) {  // armed before it could see us asleep
      g_asleep.store(false, std::memory_order_seq_cst);
      continue;
    }
    lock.unlock();
    g_asleep.wait(true, std::memory_order_seq_cst);
  }
}

// This thread's entry, made (and the watchdog started) on first use. The
// entry outlives the thread: a worker's thread ends only with its process.
Entry& thread_entry() {
  thread_local Entry* mine = nullptr;
  if (!mine) {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(watchdog_main).detach(); });
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    mine = &reg.entries.emplace_back();
  }
  return *mine;
}

thread_local bool t_watching = false;  // an outer watch of this thread lives

}  // namespace

CpuWatch::CpuWatch(Vm* vm, double seconds) : vm_(vm) {
  if (!vm_ || t_watching) return;  // an outer watch already runs: it keeps its limit
  Entry& e = thread_entry();
  outer_ = true;
  t_watching = true;
  vm_->interrupt_message = "the handler kept the CPU past its time-out";
  e.vm.store(vm_, std::memory_order_relaxed);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  e.deadline.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
  // Only this thread moves an entry out of idle, so the old word is ours to bump.
  const std::uint64_t gen = (e.state.load(std::memory_order_relaxed) | kPhaseMask) + 1;
  e.state.store(gen | kArmed, std::memory_order_seq_cst);
  if (g_asleep.load(std::memory_order_seq_cst) && g_asleep.exchange(false, std::memory_order_seq_cst))
    g_asleep.notify_one();
}

CpuWatch::~CpuWatch() {
  if (!outer_) return;
  Entry& e = thread_entry();
  std::uint64_t s = e.state.load(std::memory_order_acquire);
  while (true) {
    if ((s & kPhaseMask) == kFiring) {  // the interrupt is being sent: let it land
      std::this_thread::yield();
      s = e.state.load(std::memory_order_acquire);
      continue;
    }
    if (e.state.compare_exchange_weak(s, (s & ~kPhaseMask) | kIdle, std::memory_order_acq_rel)) break;
  }
  t_watching = false;
  // Sent after the code had finished: not for whatever runs next.
  if ((s & kPhaseMask) == kFired) vm_->heap.attention.fetch_and(~Vm::kAttentionInterrupt);
}

bool cpu_watchdog_asleep() { return g_asleep.load(std::memory_order_acquire); }

bool CpuWatch::fired() const {
  if (!vm_) return false;  // an inner watch reads its thread's entry too
  const std::uint64_t phase = thread_entry().state.load(std::memory_order_acquire) & kPhaseMask;
  return phase == kFiring || phase == kFired;
}

}  // namespace tessaran
