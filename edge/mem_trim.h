// Giving freed memory back to the system. A burst of connections leaves the
// allocator's per-thread arenas full of free pages that it keeps; a worker
// hands them back once its connection count has fallen well below the peak.
#pragma once

#include <cstddef>

namespace tessaran {

class TrimPolicy {
 public:
  // Connections may have fallen this far below the peak before a trim.
  static constexpr std::size_t kDrop = 64;
  // Called now and then with the current connection count: true when the
  // caller should release free memory now (an idle worker after any load,
  // or one that has shed kDrop connections since the last release).
  [[nodiscard]] bool due(std::size_t connections);
  void seen(std::size_t connections) {
    if (connections > peak_) peak_ = connections;
  }

 private:
  std::size_t peak_ = 0;
};

// Returns the free pages of every allocator arena to the system.
void release_free_memory();

}  // namespace tessaran
