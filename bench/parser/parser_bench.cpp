// Parses every file named on the command line, all read into memory first,
// ROUNDS times; prints the best round's seconds and the number of files that
// parsed. run.py times CPython's ast.parse over the same files the same way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compile/parser.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: parser_bench ROUNDS FILE...\n");
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  std::vector<std::string> sources;
  for (int i = 2; i < argc; i++) {
    std::ifstream f(argv[i], std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    sources.push_back(ss.str());
  }
  double best = 1e30;
  size_t ok = 0;
  for (int r = 0; r < rounds; r++) {
    ok = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto& s : sources) ok += tessaran::compile::parse_module(s).ok();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%.6f %zu\n", best, ok);
  return 0;
}
