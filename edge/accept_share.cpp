// The per-worker connection counts behind the accept share.
#include "edge/accept_share.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace tessaran {

namespace {

constexpr int kSlots = 256;
constexpr std::size_t kGone = std::numeric_limits<std::size_t>::max();
// Small bursts go to whoever is awake: waiting only pays past this many.
constexpr std::size_t kSlack = 8;

std::atomic<std::size_t> held_by[kSlots];
std::atomic<int> joined{0};

}  // namespace

int accept_share_join() {
  int slot = joined.fetch_add(1);
  if (slot >= kSlots) return -1;
  held_by[slot].store(0, std::memory_order_relaxed);
  return slot;
}

void accept_share_set(int slot, std::size_t held) {
  if (slot >= 0) held_by[slot].store(held, std::memory_order_relaxed);
}

bool accept_share_ahead(int slot, std::size_t held) {
  if (slot < 0 || held < kSlack) return false;
  const int n = std::min(joined.load(std::memory_order_relaxed), kSlots);
  std::size_t least = kGone;
  for (int i = 0; i < n; ++i)
    if (i != slot) least = std::min(least, held_by[i].load(std::memory_order_relaxed));
  return least != kGone && held >= least + least / 4 + kSlack;
}

void accept_share_leave(int slot) {
  if (slot >= 0) held_by[slot].store(kGone, std::memory_order_relaxed);
}

}  // namespace tessaran
