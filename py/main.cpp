// tpy's entry point: the arguments without the program name.
#include <string>
#include <vector>

#include "py/tpy_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args));
}
