// The JSON writer behind json.dumps: its settings and the one entry point.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "vm/value.h"

namespace tessaran {

class Vm;

struct JsonWriteSettings {
  std::optional<int64_t> indent;  // spaces per level; none: compact
  bool sort_keys = false;
  bool ensure_ascii = true;
  std::string item_separator = ", ";
  std::string key_separator = ": ";
  Value default_fn = Value::undef();  // undef: none
};

// The JSON text of v, or the exception to raise: TypeError for a value or
// key with no JSON form, ValueError "Circular reference detected" for a
// container met again inside itself, RecursionError past the Vm's recursion
// limit of nesting (default results count as a level), MemoryError when the
// text cannot be held, and whatever `default` raises. Nothing partial is
// left behind.
std::expected<std::string, Value> json_write(Vm& vm, Value v, const JsonWriteSettings& settings);

}  // namespace tessaran
