// libFuzzer target: any bytes go to parse_module; it must return (tree or
// one error) without crashing, and every node's range must lie inside the
// source with start <= end. Built only with -DTESSARAN_FUZZ=ON and clang++.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "compile/parser.h"

using namespace tessaran::compile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto r = parse_module(src);
  if (!r.ok()) {
    if (r.error.start > r.error.end || r.error.end > size || r.error.message.empty()) __builtin_trap();
    return 0;
  }
  std::vector<Node*> stack{r.module};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->start > n->end || n->end > size) __builtin_trap();
    for_each_child(n, [&](Node* c) { stack.push_back(c); });
  }
  return 0;
}
