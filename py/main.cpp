// tpy's entry point: the arguments without the program name.
#include <csignal>
#include <string>
#include <vector>

#include "py/tpy_main.h"

#ifdef TESSARAN_JEMALLOC
// Read by jemalloc at start-up. Its blocks come from extents that the kernel
// may then back with 2 MiB pages: a fresh page costs a fault and its zeroing,
// and one huge page faults once where 512 small ones fault 512 times, which
// roughly halves the faults of a run for a few MiB more resident.
extern "C" {
const char* malloc_conf = "thp:always";
}
#endif

int main(int argc, char** argv) {
  // Output to a closed pipe (tpy x.py | head -1) fails quietly and the
  // script goes on, instead of the process dying of the signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args));
}
