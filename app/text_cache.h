// Shared strs for the short texts that come with request after request:
// methods, header names and values, paths, column names. A hit gives the
// str (or the (name, value) tuple) made the first time instead of a new
// one, so a request makes fewer heap objects and the collector, whose
// pauses every request in flight on the worker waits out, runs less often.
// strs and tuples never change, so a shared one differs from a fresh one
// only to `is` and id().
//
// Invariant: every object a slot names sits at the same index of one list
// rooted for the Vm's life, so a slot's object lives until it is replaced.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vm/value.h"

namespace tessaran {

class Vm;

class TextCache {
 public:
  // Makes the rooted list in `vm`; nothing is shared before.
  void attach(Vm& vm);
  // A str of `s`: the cached one when the slot holds that text, else a new
  // one that takes the slot (texts past kLongest bytes are never cached).
  [[nodiscard]] Value text(Vm& vm, std::string_view s);
  // The tuple (name, value) of two strs, cached as a whole like a text.
  [[nodiscard]] Value pair(Vm& vm, std::string_view name, std::string_view value);
  // b"", shared.
  [[nodiscard]] Value empty_bytes() const { return empty_bytes_; }

  static constexpr std::size_t kTexts = 512;
  static constexpr std::size_t kPairs = 256;
  static constexpr std::size_t kLongest = 96;

 private:
  Value slot(Vm& vm, std::size_t i) const;
  void set(Vm& vm, std::size_t i, Value v, std::uint64_t hash);

  Value list_ = Value::none();
  Value empty_bytes_ = Value::none();
  // The hash of each slot's text (0: empty), checked before the text.
  std::array<std::uint64_t, kTexts + kPairs> hashes_{};
};

}  // namespace tessaran
