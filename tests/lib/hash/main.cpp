// tpy_hash: tpy with the server's _hash host module registered, so that
// hashlib, hmac and secrets can be tested as they run in the server.
#include <string>
#include <vector>

#include "app/hash_module.h"
#include "py/tpy_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessaran::tpy_main(std::move(args), [](tessaran::Vm& vm) {
    tessaran::register_hash_module(vm);
  });
}
