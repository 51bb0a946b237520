// Shapes: the layouts instances share. Instances of one class that gain the
// same attribute names in the same order share one Shape, which maps each
// name to its position in the instance's value array; each instance then
// holds only its values. A shape is made once per (layout, next name) and
// kept for the Vm's lifetime, so a cache entry keyed by a shape's address
// can never see another layout at that address.
//
// An instance leaves its shape for a dict of its own (and never returns) when
// an attribute is removed, when it gains more than kMaxShapeAttrs attributes,
// or when the Vm has made kMaxShapes shapes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vm/value.h"

namespace tessaran {

inline constexpr uint32_t kMaxShapeAttrs = 32;
inline constexpr size_t kMaxShapes = 1 << 14;

struct Shape {
  Value cls;                    // the class whose instances take this layout
  const Shape* parent = nullptr;  // this layout less its last name; null for the class's empty one
  uint32_t count = 0;           // names (and values) in the layout
  uint64_t filter = 0;          // PyDict-style filter bit of every name's hash
  std::vector<Value> names;     // in insertion order: names[i] is value i
  std::vector<uint64_t> hashes;  // their str hashes
  // The layouts one name longer that have been made from this one.
  mutable std::vector<std::pair<Value, Shape*>> next;

  static uint64_t filter_bit(uint64_t hash) { return uint64_t(1) << ((hash * 0x9E3779B97F4A7C15ull) >> 58); }
  bool may_hold_hash(uint64_t hash) const { return filter & filter_bit(hash); }
};

}  // namespace tessaran
