// Insertion-ordered hash table with a version counter (engine stand-in until
// the runtime base lands). Built-in equality: same word, or equal str texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vm/value.h"

namespace tessaran {

struct DictEntry {
  uint64_t hash;
  Value key;
  Value value;
};

struct PyDict {
  std::vector<DictEntry> entries;  // removed entries have key undef
  size_t live = 0;
  uint32_t version = 0;
  // Names this table for caches; renewed when version wraps, so (serial,
  // version) never repeats for a live table and never matches another one.
  uint64_t serial = 0;
};

}  // namespace tessaran
