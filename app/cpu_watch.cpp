// The watchdog: one detached thread that looks at every worker's watch
// every 10 ms. A watch is one registry entry per thread; the registry's
// mutex is held while an interrupt is sent and while a watch is armed or
// ended, so the watchdog never touches a Vm whose watch has ended.
#include "app/cpu_watch.h"

#include <pthread.h>

#include <chrono>
#include <list>
#include <mutex>
#include <thread>

#include "vm/vm.h"

namespace tessaran {

namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
  Vm* vm = nullptr;  // armed while set
  Clock::time_point deadline;
  bool fired = false;
};

std::mutex g_mutex;
std::list<Entry> g_entries;  // stable addresses

void watchdog_main() {
  pthread_setname_np(pthread_self(), "watchdog");
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(g_mutex);
    for (Entry& e : g_entries) {
      if (!e.vm || e.fired || now < e.deadline) continue;
      e.fired = true;
      e.vm->interrupt();
    }
  }
}

// This thread's entry, made (and the watchdog started) on first use. The
// entry outlives the thread: a worker's thread ends only with its process.
Entry& thread_entry() {
  thread_local Entry* mine = nullptr;
  if (!mine) {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(watchdog_main).detach(); });
    std::lock_guard lock(g_mutex);
    mine = &g_entries.emplace_back();
  }
  return *mine;
}

}  // namespace

CpuWatch::CpuWatch(Vm* vm, double seconds) : vm_(vm) {
  if (!vm_) return;
  Entry& e = thread_entry();
  std::lock_guard lock(g_mutex);
  if (e.vm) return;  // an outer watch already runs: it keeps its limit
  outer_ = true;
  e.vm = vm_;
  e.fired = false;
  e.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  vm_->interrupt_message = "the handler kept the CPU past its time-out";
}

CpuWatch::~CpuWatch() {
  if (!outer_) return;
  Entry& e = thread_entry();
  std::lock_guard lock(g_mutex);
  e.vm = nullptr;
  // Sent after the code had finished: not for whatever runs next.
  if (e.fired) vm_->heap.attention.fetch_and(~Vm::kAttentionInterrupt);
}

bool CpuWatch::fired() const {
  if (!vm_) return false;
  Entry& e = thread_entry();
  std::lock_guard lock(g_mutex);
  return e.fired;
}

}  // namespace tessaran
