// The value word: every script datum is one 64-bit NaN-boxed word.
//
//   63  62..52 (11)  51  50..48  47..32     31..0
//   s   exponent     q   tag     zero       payload
//
//   exponent+q not all ones   a double, the bits as they stand
//   0x7FF8'0000'0000'0000     the canonical NaN (tag 0)
//   0x7FF9'0000'xxxx'xxxx     small int: signed 32-bit in bits 0..31 (tag 1)
//   0x7FFA'0000'0000'000b     bool: bit 0 (tag 2)
//   0x7FFB'0000'0000'0000     None (tag 3)
//   0x7FFC'0000'iiii'iiii     heap reference: slot index in bits 0..31 (tag 4)
//   0x7FFD'0000'0000'0000     undef: no value; never shown to scripts (tag 5)
//
// Invariants: every double result is stored through Value::number(), which
// turns any NaN into the canonical one, so no tagged pattern is ever a double
// by accident; integers that fit in 32 bits are always small ints (larger ones
// are boxed int heap objects, see Vm::new_int); identity is word equality.
// The sign bit is ignored by the tag tests.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

// The loop's hot helpers are forced inline, except under AddressSanitizer:
// there each forced inline grows the loop's native frame, and deep script
// recursion (which nests the loop) would run out of native stack first.
#if defined(__SANITIZE_ADDRESS__)
#define TESSARAN_HOT inline
#else
#define TESSARAN_HOT [[gnu::always_inline]] inline
#endif

namespace tessaran {

class Value {
 public:
  static constexpr uint64_t kQNanMask = 0x7FF8'0000'0000'0000ull;  // bits 51..62
  static constexpr uint64_t kCanonicalNaN = 0x7FF8'0000'0000'0000ull;
  static constexpr uint64_t kIntBase = 0x7FF9'0000'0000'0000ull;
  static constexpr uint64_t kBoolBase = 0x7FFA'0000'0000'0000ull;
  static constexpr uint64_t kNoneBits = 0x7FFB'0000'0000'0000ull;
  static constexpr uint64_t kRefBase = 0x7FFC'0000'0000'0000ull;
  static constexpr uint64_t kUndefBits = 0x7FFD'0000'0000'0000ull;
  static constexpr int kTagShift = 48;
  static constexpr uint64_t kTagMask = 0x7FFF'0000'0000'0000ull;  // bits 48..62
  enum Tag : uint8_t { kTagNaN = 0, kTagInt = 1, kTagBool = 2, kTagNone = 3, kTagRef = 4, kTagUndef = 5 };

  // Default-constructed values are undef.
  constexpr Value() : bits_(kUndefBits) {}

  static constexpr Value from_bits(uint64_t bits) { return Value(bits); }
  // A double; any NaN becomes the canonical NaN.
  static constexpr Value number(double d) {
    return d != d ? Value(kCanonicalNaN) : Value(std::bit_cast<uint64_t>(d));
  }
  static constexpr Value small_int(int32_t i) { return Value(kIntBase | uint32_t(i)); }
  static constexpr Value boolean(bool b) { return Value(kBoolBase | uint64_t(b)); }
  static constexpr Value none() { return Value(kNoneBits); }
  static constexpr Value undef() { return Value(kUndefBits); }
  static constexpr Value ref(uint32_t slot) { return Value(kRefBase | slot); }
  static constexpr bool fits_small(int64_t i) { return i >= INT32_MIN && i <= INT32_MAX; }

  constexpr uint64_t bits() const { return bits_; }
  // True for the tagged (non-double) words.
  constexpr bool is_tagged() const { return (bits_ & kQNanMask) == kQNanMask; }
  // Tag of a tagged word (0 for the canonical NaN).
  constexpr unsigned tag() const { return unsigned(bits_ >> kTagShift) & 7u; }

  // Each tag test is one mask and one compare over bits 48..62 (exponent,
  // quiet bit and tag together): these run several times per instruction.
  constexpr bool is_double() const { return (bits_ & kTagMask) <= kCanonicalNaN; }
  constexpr bool is_small_int() const { return (bits_ & kTagMask) == kIntBase; }
  constexpr bool is_bool() const { return (bits_ & kTagMask) == kBoolBase; }
  constexpr bool is_none() const { return bits_ == kNoneBits; }
  constexpr bool is_ref() const { return (bits_ & kTagMask) == kRefBase; }
  constexpr bool is_undef() const { return bits_ == kUndefBits; }
  constexpr bool is_true() const { return bits_ == (kBoolBase | 1); }
  constexpr bool is_false() const { return bits_ == kBoolBase; }

  constexpr double as_double() const { return std::bit_cast<double>(bits_); }
  constexpr int32_t as_small_int() const { return int32_t(uint32_t(bits_)); }
  constexpr bool as_bool() const { return (bits_ & 1) != 0; }
  constexpr uint32_t as_ref() const { return uint32_t(bits_); }
  // Slot index of a reference; 0 for any other word (slot 0 is always free).
  constexpr uint32_t slot_or_zero() const { return is_ref() ? uint32_t(bits_) : 0; }

  friend constexpr bool operator==(Value a, Value b) { return a.bits_ == b.bits_; }

 private:
  explicit constexpr Value(uint64_t bits) : bits_(bits) {}
  uint64_t bits_;
};

static_assert(sizeof(Value) == 8);

inline constexpr Value kNone = Value::none();
inline constexpr Value kUndef = Value::undef();
inline constexpr Value kTrue = Value::boolean(true);
inline constexpr Value kFalse = Value::boolean(false);

// The debug text of a word: "float(1.5)", "int(3)", "true", "None", "<undef>",
// "obj#12". Used only where an error value is not an exception object.
std::string debug_text(Value v);

}  // namespace tessaran
