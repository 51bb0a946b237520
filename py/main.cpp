// tpy's entry point: the arguments without the program name.
#include <csignal>
#include <string>
#include <vector>

#include "py/tpy_main.h"
#include "vm/memory_budget.h"

#ifdef TESSARAN_JEMALLOC
// Read by jemalloc at start-up: its extents may get 2 MiB pages, which the
// process withholds until start-up is over (see withhold_huge_pages).
extern "C" {
const char* malloc_conf = "thp:always";
}
#endif

// Before any constructor, so that start-up faults in no huge page
// (tpy_main grants them when the program starts).
static void start_without_huge_pages(int, char**, char**) { tessaran::withhold_huge_pages(); }
[[gnu::section(".preinit_array"), gnu::used]] static void (*const withhold_at_start)(int, char**, char**) =
    start_without_huge_pages;

int main(int argc, char** argv) {
  // Output to a closed pipe (tpy x.py | head -1) fails quietly and the
  // script goes on, instead of the process dying of the signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args));
}
