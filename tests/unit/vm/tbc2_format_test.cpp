// TBC2 parsing and verification below the Vm: primitive decoding, the
// refusal table for malformed images, and a grind over every truncation.
#include <gtest/gtest.h>

#include "code_spec.h"
#include "vm/tbc2_format.h"

namespace tessaran::test {
namespace {

using tbc2::RawFile;

// Builds TBC2 images, mostly by writing a CodeSpec through write_tbc2 and by hand for the defects
// that need raw bytes, and checks what the parser and the verifier say about them. parse_error
// serves the refusal tests: it parses an image, verifies the top code object unless told not to,
// and returns the first error text, or an empty string when the image is accepted. An image
// reaches the verifier only after it has parsed. return_none supplies a valid two-instruction
// program that the other tests extend or break.
std::string parse_error(const std::string& image, bool verify = true) {
  RawFile f;
  std::string err;
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  if (!tbc2::parse_file(bytes, f, err)) return err;
  if (verify && !tbc2::verify_code(*f.code, err)) return err;
  return "";
}

// The None constant takes index 0, so constants that a test pushes afterwards start at index 1.
CodeSpec return_none() {
  CodeSpec c;
  c.emit(Opcode::LoadConst, c.konst(ConstSpec::none()));
  c.emit(Opcode::ReturnValue);
  return c;
}

// Nine 0xff bytes carry 63 set bits and the tenth byte adds bit 63, which gives 2^64-1. Only the
// lowest bit of the tenth byte fits in 64 bits, and a tenth byte that still asks for more is
// refused as a bad varint.
TEST(Tbc2Reader, Varints) {
  struct Case { std::string bytes; bool ok; uint64_t value; std::string err; };
  // The zero case uses std::string(1, 0) because a literal holding a NUL, converted from const
  // char*, would stop there and become the empty case.
  std::vector<Case> cases = {
      {std::string(1, 0), true, 0, ""},
      {"\x7f", true, 127, ""},
      {"\x80\x01", true, 128, ""},
      {std::string(9, '\xff') + "\x01", true, ~uint64_t{0}, ""},
      {std::string(9, '\x80') + "\x01", true, uint64_t{1} << 63, ""},
      {std::string(9, '\x80') + "\x7f", true, uint64_t{1} << 63, ""},  // high bits dropped
      {std::string(9, '\x80') + "\x80", false, 0, "bad varint"},
      {"\x80", false, 0, "truncated bytecode"},
      {"", false, 0, "truncated bytecode"},
  };
  for (const auto& c : cases) {
    // A new Reader for each case keeps position and error text from carrying over.
    tbc2::Reader r(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    uint64_t v = 0;
    EXPECT_EQ(r.read_varint(v), c.ok) << c.bytes.size();
    if (c.ok) EXPECT_EQ(v, c.value);
    else EXPECT_EQ(r.error, c.err);
  }
  std::string z;
  put_zigzag(z, -1);
  EXPECT_EQ(z, "\x01");
  tbc2::Reader r(std::span(reinterpret_cast<const uint8_t*>(z.data()), z.size()));
  int64_t s = 0;
  ASSERT_TRUE(r.read_zigzag(s));
  EXPECT_EQ(s, -1);
}

TEST(Tbc2Reader, RoundTripOfRawFields) {
  CodeSpec c = return_none();
  // With firstlineno 4 the stored line steps are +1 and -2, so a reader that lost the sign or
  // counted from 0 would fail the line checks below.
  c.lines = {{0, 5}, {1, 3}};
  c.firstlineno = 4;
  c.varnames = {"x", "y"};
  c.cellvars = {"x"};
  // Pairs local slot 0 with cell 0; both are named "x".
  c.cell_pairs = {{0, 0}};
  c.handlers = {{0, 1, 1, 0, 0}};
  c.constants.push_back(ConstSpec::tuple({ConstSpec::integer(-5), ConstSpec::str("x")}));
  // Bytes after the top code object are accepted, so the parse below must still succeed.
  std::string image = write_tbc2(c) + "trailing";
  RawFile f;
  std::string err;
  ASSERT_TRUE(tbc2::parse_file(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()), f, err)) << err;
  // "x" is one table entry shared by the name lists and the constant.
  int xs = 0;
  for (const auto& s : f.strings) xs += s == "x";
  EXPECT_EQ(xs, 1);
  ASSERT_EQ(f.code->lines.size(), 2u);
  EXPECT_EQ(f.code->lines[0].line, 5u);
  EXPECT_EQ(f.code->lines[1].index, 1u);
  EXPECT_EQ(f.code->lines[1].line, 3u);
  // The image stores the length of the covered range, so this checks that start was added back.
  EXPECT_EQ(f.code->handlers[0].end, 1u);
  EXPECT_EQ(f.code->constants[1].items[0].i, -5);
  // A parsed string constant holds an index into f.strings, not the text.
  EXPECT_EQ(f.strings[f.code->constants[1].items[1].i], "x");
  EXPECT_TRUE(tbc2::verify_code(*f.code, err)) << err;
}

// Replaces the byte of the first instruction's opcode (after the header).
std::string with_opcode(CodeSpec c, uint8_t op) {
  // The spec must have exactly two instructions and begin with LoadConst, because the search below
  // looks for the count 2 followed by that opcode.
  std::string image = write_tbc2(c);
  std::string marker(1, static_cast<char>(Opcode::LoadConst));
  // The first instruction follows "count=2": find it after the header fields.
  size_t at = image.find(std::string("\x02") + marker + "\x00", 4);
  // The match begins at the instruction count, so the opcode is one byte further on.
  image[at + 1] = static_cast<char>(op);
  return image;
}

TEST(Tbc2Reader, RefusalTable) {
  CodeSpec ok = return_none();
  std::string good = write_tbc2(ok);
  // The unedited program must pass first; otherwise a refusal below might not come from the edit.
  ASSERT_EQ(parse_error(good), "");

  // Each edit starts from a fresh program, so cases cannot affect one another.
  auto with = [&](auto edit) { CodeSpec c = return_none(); edit(c); return write_tbc2(c); };
  // One string of length 2: C3 calls for a continuation byte in 80..BF and 28 is not one. The
  // image ends there, so the error must come while the string table is read.
  std::string bad_utf8 = "TBC2";
  put_varint(bad_utf8, 1);
  put_varint(bad_utf8, 2);
  bad_utf8 += "\xc3\x28";
  std::string bad_index = "TBC2";
  put_varint(bad_index, 0);
  put_varint(bad_index, 0);  // name refers to string 0 of none
  // Claims 2^40 strings with no bytes behind the claim.
  std::string huge_count = "TBC2";
  put_varint(huge_count, uint64_t{1} << 40);

  struct Case { const char* what; std::string image; std::string message; };
  // Several operands are the first value out of range. Inserting Jump leaves instructions 0 to 2,
  // so target 3 is refused; one cell allows only deref index 0, so 1 is refused. In the
  // inconsistent depth case, instruction 3 is reached with depth 0 by the jump and depth 1 by
  // falling through.
  std::vector<Case> cases = {
      {"empty", "", "not tessaran bytecode (TBC2)"},
      {"short", "TBC", "not tessaran bytecode (TBC2)"},
      {"wrong magic", "TBC1" + good.substr(4), "not tessaran bytecode (TBC2)"},
      {"magic only", "TBC2", "truncated bytecode"},
      {"string count past input", huge_count, "truncated bytecode"},
      {"not utf-8", bad_utf8, "bytecode string is not UTF-8"},
      {"bad string index", bad_index, "bad string index"},
      {"unknown opcode", with_opcode(ok, 79), "unknown opcode 79"},
      {"unknown opcode 255", with_opcode(ok, 255), "unknown opcode 255"},
      {"bad constant tag", with([](CodeSpec& c) { c.constants[0].kind = ConstSpec::Kind(11); }),
       "unknown constant tag 11"},
      {"bad nested code index", with([](CodeSpec& c) { c.constants.push_back(ConstSpec::code(0)); }),
       "bad nested code index"},
      {"constant index", with([](CodeSpec& c) { c.code[0].second = 7; }),
       "bad operand 7 of LoadConst at instruction 0"},
      {"local slot", with([](CodeSpec& c) { c.code.insert(c.code.begin(), {Opcode::LoadFast, 0}); }),
       "bad operand 0 of LoadFast at instruction 0"},
      {"deref index", with([](CodeSpec& c) { c.cellvars = {"a"}; c.code.insert(c.code.begin(), {Opcode::LoadDeref, 1}); }),
       "bad operand 1 of LoadDeref at instruction 0"},
      {"jump target", with([](CodeSpec& c) { c.code.insert(c.code.begin(), {Opcode::Jump, 3}); }),
       "bad operand 3 of Jump at instruction 0"},
      {"operator index", with([](CodeSpec& c) { c.code.insert(c.code.begin(), {Opcode::UnaryOp, 4}); }),
       "bad operand 4 of UnaryOp at instruction 0"},
      {"falls off the end", with([](CodeSpec& c) { c.code.pop_back(); }),
       "code runs past its end at instruction 0"},
      {"no instructions", with([](CodeSpec& c) { c.code.clear(); }), "code object has no instructions"},
      {"underflow", with([](CodeSpec& c) { c.code.insert(c.code.begin(), {Opcode::PopTop, 0}); }),
       "stack underflow at instruction 0"},
      {"inconsistent depth", with([](CodeSpec& c) {
         // 0 LoadConst; 1 PopJumpIfFalse 3; 2 LoadConst; 3 LoadConst; 4 ReturnValue
         c.code = {{Opcode::LoadConst, 0}, {Opcode::PopJumpIfFalse, 3}, {Opcode::LoadConst, 0},
                   {Opcode::LoadConst, 0}, {Opcode::ReturnValue, 0}};
       }), "inconsistent stack depth at instruction 3"},
      {"container depth", with([](CodeSpec& c) { c.code.insert(c.code.begin() + 1, {Opcode::ListAppend, 1}); }),
       "stack underflow at instruction 1"},
      {"exception row past end", with([](CodeSpec& c) { c.handlers = {{0, 3, 0, 0, 0}}; }),
       "bad exception table row"},
      {"exception handler past end", with([](CodeSpec& c) { c.handlers = {{0, 1, 2, 0, 0}}; }),
       "bad exception table row"},
      {"exception depth above covered code", with([](CodeSpec& c) {
         // BuildTuple can raise while the stack is below the row's depth.
         c.code = {{Opcode::BuildTuple, 0}, {Opcode::ReturnValue, 0}, {Opcode::Reraise, 0}};
         // Covers instructions 0 and 1 with handler 2 and depth 1, but the stack is still empty
         // when instruction 0 runs.
         c.handlers = {{0, 2, 2, 1, 0}};
       }), "bad exception table depth"},
      {"cell pair", with([](CodeSpec& c) { c.varnames = {"a"}; c.cell_pairs = {{0, 0}}; }), "bad cell pair"},
      {"parameters", with([](CodeSpec& c) { c.argcount = 1; }), "bad parameter counts"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.image), c.message) << c.what;
}

TEST(Tbc2Reader, DeepNestingIsRefused) {
  CodeSpec c = return_none();
  ConstSpec t = ConstSpec::none();
  // Each pass wraps the last value, leaving None inside 1000 one-item tuples.
  for (int i = 0; i < 1000; ++i) t = ConstSpec::tuple({t});
  c.constants.push_back(t);
  EXPECT_EQ(parse_error(write_tbc2(c)), "bytecode nested too deeply");
}

// Every proper prefix of a valid image is refused, never read past.
TEST(Tbc2Reader, EveryTruncationIsRefused) {
  // The image mixes names, a line row, a float, bytes and a nested code object, so the cuts fall
  // inside many kinds of field.
  CodeSpec c = return_none();
  c.names = {"print", "x"};
  c.varnames = {"a"};
  c.lines = {{0, 2}};
  c.constants.push_back(ConstSpec::real(1.5));
  c.constants.push_back(ConstSpec::bytes("abc"));
  CodeSpec inner = return_none();
  c.nested.push_back(inner);
  c.constants.push_back(ConstSpec::code(0));
  std::string image = write_tbc2(c);
  // The whole image has to be accepted, or the refusals below would prove nothing about cutting
  // it.
  ASSERT_EQ(parse_error(image), "");
  for (size_t n = 0; n < image.size(); ++n) {
    std::string cut = image.substr(0, n);
    std::string err = parse_error(cut);
    // A cut shorter than four bytes has no complete magic, while "TBC2" alone already counts as
    // truncated.
    EXPECT_TRUE(err == "truncated bytecode" || err == "not tessaran bytecode (TBC2)") << n << ": " << err;
  }
}

}  // namespace
}  // namespace tessaran::test
