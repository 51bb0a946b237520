// Trim policy, and the allocator's release of free pages: jemalloc's purge
// of every arena when the server is built with it, else glibc's malloc_trim.
#include "edge/mem_trim.h"

#ifdef TESSARAN_JEMALLOC
#include <jemalloc/jemalloc.h>

// Read by jemalloc at start-up: freed pages go back to the system within
// a second, from a background thread, even on a worker that has gone idle.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
#else
#include <malloc.h>
#endif

#include <string>

namespace tessaran {

bool TrimPolicy::due(std::size_t connections) {
  seen(connections);
  bool trim = peak_ > connections && (connections == 0 || peak_ - connections >= kDrop);
  if (trim) peak_ = connections;
  return trim;
}

void release_free_memory() {
#ifdef TESSARAN_JEMALLOC
  static const std::string kPurge = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
  (void)mallctl(kPurge.c_str(), nullptr, nullptr, nullptr, 0);
#else
  ::malloc_trim(0);
#endif
}

}  // namespace tessaran
