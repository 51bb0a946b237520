// VmResult: the result of every runtime operation that can raise.
// Either a value, or an error carrying the raised exception's value. Errors are
// passed upward unchanged; no C++ exception ever crosses the runtime.
#pragma once

#include "vm/value.h"

namespace tessaran {

struct [[nodiscard]] VmResult {
  bool error = false;
  Value value;

  static VmResult ok(Value v) { return {false, v}; }
  static VmResult err(Value exc) { return {true, exc}; }
  bool is_ok() const { return !error; }
  bool is_err() const { return error; }
  explicit operator bool() const { return !error; }
};

}  // namespace tessaran
