// Descriptor budget: one atomic count, limits read once from RLIMIT_NOFILE.
#include "edge/fd_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>

namespace tessaran {

namespace {

struct Limits {
  std::size_t connections;
  std::size_t files;
};

const Limits& limits() {
  static const Limits l = [] {
    rlimit rl{};
    std::size_t n = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) n = rl.rlim_cur;
    else if (rl.rlim_cur == RLIM_INFINITY) n = 1 << 20;
    std::size_t reserve = std::clamp<std::size_t>(n / 16, 32, 1024);
    return Limits{n > reserve ? n - reserve : 0, n > 2 * reserve ? n - 2 * reserve : 0};
  }();
  return l;
}

std::atomic<std::size_t> in_use{0};

bool take(std::size_t limit) {
  std::size_t now = in_use.load(std::memory_order_relaxed);
  do {
    if (now >= limit) return false;
  } while (!in_use.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
  return true;
}

}  // namespace

bool fd_budget_take_connection() { return take(limits().connections); }
bool fd_budget_take_file() { return take(limits().files); }
void fd_budget_give() { in_use.fetch_sub(1, std::memory_order_relaxed); }
std::size_t fd_budget_in_use() { return in_use.load(std::memory_order_relaxed); }

}  // namespace tessaran
