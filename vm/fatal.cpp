// The per-thread handler for broken internal invariants.
#include "vm/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tessaran {

namespace {
thread_local FatalHandler tl_handler = nullptr;
}

void fatal(std::string_view message) {
  if (tl_handler) tl_handler(message);
  std::fprintf(stderr, "internal error: %.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void set_fatal_handler(FatalHandler h) { tl_handler = h; }

}  // namespace tessaran
