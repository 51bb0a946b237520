// Fuzzes the TBC2 reader and verifier: any input is refused with a message
// or parses into code that passes verification; nothing may crash, read out
// of bounds or hang.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vm/tbc2_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaran::tbc2::RawFile file;
  std::string error;
  bool ok = tessaran::tbc2::parse_file(std::span(data, size), file, error) &&
            tessaran::tbc2::verify_code(*file.code, error);
  if (!ok && error.empty()) __builtin_trap();  // a refusal always says why
  return 0;
}
