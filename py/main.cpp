// tpy's entry point: the arguments without the program name.
#include <csignal>
#include <string>
#include <vector>

#include "py/tpy_main.h"
#ifdef TESSARAN_JEMALLOC
#include "py/page_arena.h"
#include "vm/heap.h"
#endif

int main(int argc, char** argv) {
  // Output to a closed pipe (tpy x.py | head -1) fails quietly and the
  // script goes on, instead of the process dying of the signal.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef TESSARAN_JEMALLOC
  // Made with the heap, which lends it the rest of its first page; the few
  // blocks made before then come from jemalloc's own arena.
  tessaran::Heap::lend_first_page = [](void* room, size_t bytes) {
    return tessaran::use_page_arena_with(room, bytes);
  };
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args));
}
