// A test host that answers module bytecode from a table of TBC2 images, and
// the image of a source text as `tpy --compile` would write it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compile/lib.h"
#include "py/tbc2_write.h"
#include "tests/unit/vm/test_host.h"

namespace tessaran::testing {

class ImageHost : public TestHost {
 public:
  std::map<std::string, std::vector<uint8_t>> images;
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view name) override {
    auto it = images.find(std::string(name));
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
};

inline std::vector<uint8_t> compile_image(Vm& vm, const char* source, const char* file) {
  auto code = compile::compile_source(vm, source, file);
  EXPECT_TRUE(code.has_value()) << code.error();
  if (!code) return {};
  auto bytes = serialise(vm, **code);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes ? *bytes : std::vector<uint8_t>{};
}

}  // namespace tessaran::testing
