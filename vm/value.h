// The value word (engine stand-in until the runtime base lands).
//
//   bits 51..62 all ones = tagged; tag in bits 48..50
//   tag 0 canonical NaN 0x7FF8000000000000   tag 1 small int (low 32 bits)
//   tag 2 bool (bit 0)   tag 3 None   tag 4 heap ref (slot in low 32)   tag 5 undef
#pragma once

#include <bit>
#include <cstdint>

namespace tessaran {

class Value {
 public:
  static constexpr uint64_t kTagged = 0x7FF8000000000000ull;
  static constexpr uint64_t kMask = 0x7FFF000000000000ull;
  static constexpr uint64_t kInt = 0x7FF9000000000000ull;
  static constexpr uint64_t kBool = 0x7FFA000000000000ull;
  static constexpr uint64_t kNone = 0x7FFB000000000000ull;
  static constexpr uint64_t kRef = 0x7FFC000000000000ull;
  static constexpr uint64_t kUndef = 0x7FFD000000000000ull;

  constexpr Value() : bits_(kUndef) {}
  static constexpr Value from_bits(uint64_t b) { Value v; v.bits_ = b; return v; }
  static constexpr Value undef() { return from_bits(kUndef); }
  static constexpr Value none() { return from_bits(kNone); }
  static constexpr Value boolean(bool b) { return from_bits(kBool | (b ? 1 : 0)); }
  static constexpr Value small_int(int32_t i) { return from_bits(kInt | static_cast<uint32_t>(i)); }
  static constexpr Value ref(uint32_t slot) { return from_bits(kRef | slot); }
  static Value from_double(double d) {
    if (d != d) return from_bits(kTagged);
    return from_bits(std::bit_cast<uint64_t>(d));
  }

  constexpr uint64_t bits() const { return bits_; }
  constexpr bool is_double() const { return (bits_ & kTagged) != kTagged || (bits_ & kMask) == kTagged; }
  constexpr bool is_small_int() const { return (bits_ & kMask) == kInt; }
  constexpr bool is_bool() const { return (bits_ & kMask) == kBool; }
  constexpr bool is_none() const { return bits_ == kNone; }
  constexpr bool is_undef() const { return bits_ == kUndef; }
  constexpr bool is_ref() const { return (bits_ & kMask) == kRef; }
  constexpr int32_t as_small_int() const { return static_cast<int32_t>(static_cast<uint32_t>(bits_)); }
  constexpr bool as_bool() const { return bits_ & 1; }
  constexpr uint32_t slot() const { return static_cast<uint32_t>(bits_); }
  double as_double() const { return std::bit_cast<double>(bits_); }

  friend constexpr bool operator==(Value a, Value b) { return a.bits_ == b.bits_; }

 private:
  uint64_t bits_;
};

}  // namespace tessaran
