// tpy's entry point: the arguments without the program name.
#include <csignal>
#include <string>
#include <vector>

#include "py/tpy_main.h"
#ifdef TESSARAN_JEMALLOC
#include "py/page_arena.h"
#endif

#ifdef TESSARAN_JEMALLOC
// Read by jemalloc at start-up: every block, however large, comes from the
// calling thread's arena, and each extent is asked of that arena's hooks at
// its own size, so that the page arena packs them one after the other.
extern "C" {
const char* malloc_conf = "oversize_threshold:0,retain:false";
}
#endif

int main(int argc, char** argv) {
  // Output to a closed pipe (tpy x.py | head -1) fails quietly and the
  // script goes on, instead of the process dying of the signal.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef TESSARAN_JEMALLOC
  (void)tessaran::use_page_arena();
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args));
}
