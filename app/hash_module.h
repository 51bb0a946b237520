// The `_hash` module: SHA-256, SHA-512, HMAC-SHA-256, PBKDF2-HMAC-SHA-256,
// OS random bytes and a constant-time comparison, on OpenSSL. Stateless and
// synchronous; every result is a new bytes object.
#pragma once

#include <span>

namespace tessaran {

class Vm;

void register_hash_module(Vm& vm);

// True when a and b are equal; the time depends on the lengths only.
[[nodiscard]] bool constant_time_equal(std::span<const unsigned char> a, std::span<const unsigned char> b);

}  // namespace tessaran
