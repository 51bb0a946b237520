// The TBC2 file format, byte level: a bounded reader that never reads past its
// input, and the raw (not yet materialised) form of a parsed code object.
// Parsing allocates nothing in a Vm; load_bytecode verifies the raw tree and
// only then turns it into runtime objects, so a refused file leaves no trace.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/opcodes.h"

namespace tessaran::tbc2 {

inline constexpr char kMagic[4] = {'T', 'B', 'C', '2'};

enum class ConstTag : uint8_t {
  None = 0, True = 1, False = 2, Int = 3, Float = 4, Str = 5, Bytes = 6,
  Tuple = 7, Code = 8, Ellipsis = 9, Undef = 10,
};

struct RawConst {
  ConstTag tag = ConstTag::None;
  int64_t i = 0;          // Int value; Str string index; Code nested index
  double f = 0;           // Float
  std::string bytes;      // Bytes payload
  std::vector<RawConst> items;  // Tuple
};

struct RawInstruction { uint32_t arg; uint8_t op; };
struct RawLine { uint32_t index; uint32_t line; };
struct RawHandler { uint32_t start, end, handler, depth, handled_depth; };
struct RawCellPair { uint32_t local_slot, cell_index; };

struct RawCode {
  uint32_t name = 0, qualname = 0, filename = 0;  // string indexes
  uint32_t firstlineno = 0, argcount = 0, posonlyargcount = 0, kwonlyargcount = 0, flags = 0;
  std::vector<RawInstruction> instructions;
  std::vector<RawLine> lines;
  std::vector<RawHandler> handlers;
  std::vector<uint32_t> names, varnames, cellvars, freevars;  // string indexes
  std::vector<RawCellPair> cell_pairs;
  std::vector<std::unique_ptr<RawCode>> nested;
  std::vector<RawConst> constants;
};

struct RawFile {
  std::vector<std::string> strings;
  std::unique_ptr<RawCode> code;
};

// Reads primitives from a byte span. Every read checks the bounds; the first
// failure leaves its message in `error` and every later read fails too.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool ok() const { return error.empty(); }
  size_t remaining() const { return in_.size() - pos_; }
  bool read_byte(uint8_t& out);
  bool read_varint(uint64_t& out);
  bool read_zigzag(int64_t& out);
  bool read_f64(double& out);
  bool read_bytes(size_t n, std::string& out);
  // A count of entries each taking at least one byte: refuses counts the
  // remaining input cannot hold, so no storage is reserved for them.
  bool read_count(uint64_t& out);
  bool fail(std::string message);

  std::string error;

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// Parses a whole file into its raw form. Checks the format only (magic,
// bounds, varints, UTF-8, string indexes, opcode and tag ranges, nested code
// indexes); what the code means is checked by verify_code.
bool parse_file(std::span<const uint8_t> in, RawFile& out, std::string& error);

// Checks that a parsed code object can run without reading out of bounds:
// operand indexes, jump targets, exception rows, cell pairs and a consistent
// operand-stack depth on every path. Recurses into nested code.
bool verify_code(const RawCode& code, std::string& error);

}  // namespace tessaran::tbc2
