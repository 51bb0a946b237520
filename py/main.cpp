// tpy's entry point: the arguments without the program name.
#include <csignal>
#include <string>
#include <vector>

#include "py/tpy_main.h"

int main(int argc, char** argv) {
  // Output to a closed pipe (tpy x.py | head -1) fails quietly and the
  // script goes on, instead of the process dying of the signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args));
}
