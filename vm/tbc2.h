// Loading TBC2 bytecode into a Vm.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "vm/code.h"

namespace tessaran {

class Vm;

// Parses, verifies and materialises a TBC2 image. Refusals are error texts
// ("not tessaran bytecode (TBC2)", "truncated bytecode", ...); nothing is
// raised. A refused image allocates nothing in the Vm.
[[nodiscard]] std::expected<CodeRef, std::string> load_bytecode(Vm& vm,
                                                               std::span<const uint8_t> bytes);

}  // namespace tessaran
