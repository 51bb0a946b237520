// Operator index tables shared by the loop and the semantics.
#pragma once

#include <cstdint>

namespace tessaran {

enum class BinaryOpIndex : uint8_t {
  Add, Subtract, Multiply, TrueDivide, FloorDivide, Modulo, Power, LeftShift, RightShift,
  And, Or, Xor, MatrixMultiply,
};
enum class UnaryOpIndex : uint8_t { Negate, Plus, Not, Invert };
enum class CompareOpIndex : uint8_t { Less, LessEqual, Equal, NotEqual, Greater, GreaterEqual };

}  // namespace tessaran
