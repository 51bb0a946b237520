// TBC2 parsing and verification. Invariant: nothing here reads outside the
// input span, reserves storage the input could not fill, or recurses deeper
// than kMaxNesting; every refusal is a message.
#include "vm/tbc2_format.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "vm/text.h"

namespace tessaran::tbc2 {

namespace {

constexpr const char* kTruncated = "truncated bytecode";
// Nested code objects and constant tuples deeper than this are refused, so a
// crafted file cannot exhaust the native stack.
constexpr int kMaxNesting = 200;

}  // namespace

bool Reader::fail(std::string message) {
  if (error.empty()) error = std::move(message);
  return false;
}

bool Reader::read_byte(uint8_t& out) {
  if (!ok()) return false;
  if (pos_ >= in_.size()) return fail(kTruncated);
  out = in_[pos_++];
  return true;
}

bool Reader::read_varint(uint64_t& out) {
  if (!ok()) return false;
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= in_.size()) return fail(kTruncated);
    uint8_t b = in_[pos_++];
    if (i == 9) {
      if (b & 0x80) return fail("bad varint");
      v |= static_cast<uint64_t>(b & 1) << 63;
      out = v;
      return true;
    }
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      out = v;
      return true;
    }
  }
  return fail("bad varint");  // not reached
}

bool Reader::read_zigzag(int64_t& out) {
  uint64_t u;
  if (!read_varint(u)) return false;
  out = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
  return true;
}

bool Reader::read_f64(double& out) {
  if (!ok()) return false;
  if (remaining() < 8) return fail(kTruncated);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in_[pos_ + i]) << (8 * i);
  pos_ += 8;
  out = std::bit_cast<double>(bits);
  return true;
}

bool Reader::read_bytes(size_t n, std::string& out) {
  if (!ok()) return false;
  if (remaining() < n) return fail(kTruncated);
  out.assign(reinterpret_cast<const char*>(in_.data() + pos_), n);
  pos_ += n;
  return true;
}

bool Reader::read_count(uint64_t& out) {
  if (!read_varint(out)) return false;
  if (out > remaining()) return fail(kTruncated);
  return true;
}

namespace {

struct Parser {
  Reader& r;
  uint64_t string_count;

  bool string_ref(uint32_t& out) {
    uint64_t v;
    if (!r.read_varint(v)) return false;
    if (v >= string_count) return r.fail("bad string index");
    out = static_cast<uint32_t>(v);
    return true;
  }

  bool u32(uint32_t& out) {
    uint64_t v;
    if (!r.read_varint(v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  bool name_list(std::vector<uint32_t>& out) {
    uint64_t n;
    if (!r.read_count(n)) return false;
    out.resize(n);
    for (auto& s : out)
      if (!string_ref(s)) return false;
    return true;
  }

  bool constant(RawConst& c, size_t nested_count, int depth) {
    if (depth > kMaxNesting) return r.fail("bytecode nested too deeply");
    uint8_t tag;
    if (!r.read_byte(tag)) return false;
    if (tag > 10) return r.fail(fmt::format("unknown constant tag {}", tag));
    c.tag = static_cast<ConstTag>(tag);
    switch (c.tag) {
      case ConstTag::Int: return r.read_zigzag(c.i);
      case ConstTag::Float: return r.read_f64(c.f);
      case ConstTag::Str: {
        uint32_t s;
        if (!string_ref(s)) return false;
        c.i = s;
        return true;
      }
      case ConstTag::Bytes: {
        uint64_t n;
        if (!r.read_varint(n)) return false;
        if (n > r.remaining()) return r.fail(kTruncated);
        return r.read_bytes(n, c.bytes);
      }
      case ConstTag::Tuple: {
        uint64_t n;
        if (!r.read_count(n)) return false;
        c.items.resize(n);
        for (auto& item : c.items)
          if (!constant(item, nested_count, depth + 1)) return false;
        return true;
      }
      case ConstTag::Code: {
        uint64_t k;
        if (!r.read_varint(k)) return false;
        if (k >= nested_count) return r.fail("bad nested code index");
        c.i = static_cast<int64_t>(k);
        return true;
      }
      default: return true;
    }
  }

  bool code(RawCode& c, int depth) {
    if (depth > kMaxNesting) return r.fail("bytecode nested too deeply");
    if (!string_ref(c.name) || !string_ref(c.qualname) || !string_ref(c.filename)) return false;
    if (!u32(c.firstlineno) || !u32(c.argcount) || !u32(c.posonlyargcount) ||
        !u32(c.kwonlyargcount) || !u32(c.flags))
      return false;
    uint64_t n;
    if (!r.read_count(n)) return false;
    c.instructions.resize(n);
    for (auto& ins : c.instructions) {
      if (!r.read_byte(ins.op)) return false;
      if (ins.op >= kOpcodeCount) return r.fail(fmt::format("unknown opcode {}", ins.op));
      if (!u32(ins.arg)) return false;
    }
    if (!r.read_count(n)) return false;
    c.lines.resize(n);
    uint32_t index = 0;
    uint64_t line = c.firstlineno;
    for (auto& row : c.lines) {
      uint64_t di;
      int64_t dl;
      if (!r.read_varint(di) || !r.read_zigzag(dl)) return false;
      index += static_cast<uint32_t>(di);
      line += static_cast<uint64_t>(dl);
      row = {index, static_cast<uint32_t>(line)};
    }
    if (!r.read_count(n)) return false;
    c.handlers.resize(n);
    for (auto& h : c.handlers) {
      uint32_t len;
      if (!u32(h.start) || !u32(len) || !u32(h.handler) || !u32(h.depth) || !u32(h.handled_depth))
        return false;
      h.end = h.start + len;
      // The in-memory end must not wrap; verify_code bounds it by the code.
      if (static_cast<uint64_t>(h.start) + len > UINT32_MAX) h.end = UINT32_MAX;
    }
    if (!name_list(c.names) || !name_list(c.varnames) || !name_list(c.cellvars) ||
        !name_list(c.freevars))
      return false;
    if (!r.read_count(n)) return false;
    c.cell_pairs.resize(n);
    for (auto& p : c.cell_pairs)
      if (!u32(p.local_slot) || !u32(p.cell_index)) return false;
    if (!r.read_count(n)) return false;
    c.nested.resize(n);
    for (auto& sub : c.nested) {
      sub = std::make_unique<RawCode>();
      if (!code(*sub, depth + 1)) return false;
    }
    if (!r.read_count(n)) return false;
    c.constants.resize(n);
    for (auto& k : c.constants)
      if (!constant(k, c.nested.size(), depth)) return false;
    return true;
  }
};

}  // namespace

bool parse_file(std::span<const uint8_t> in, RawFile& out, std::string& error) {
  if (in.size() < 4 || std::memcmp(in.data(), kMagic, 4) != 0) {
    error = "not tessaran bytecode (TBC2)";
    return false;
  }
  Reader r(in.subspan(4));
  uint64_t count;
  if (r.read_count(count)) {
    out.strings.resize(count);
    for (auto& s : out.strings) {
      uint64_t len;
      if (!r.read_varint(len)) break;
      if (len > r.remaining()) { r.fail(kTruncated); break; }
      if (!r.read_bytes(len, s)) break;
      if (!is_valid_utf8(s)) { r.fail("bytecode string is not UTF-8"); break; }
    }
  }
  if (r.ok()) {
    out.code = std::make_unique<RawCode>();
    Parser p{r, out.strings.size()};
    p.code(*out.code, 0);
  }
  if (!r.ok()) {
    error = r.error;
    return false;
  }
  return true;
}

}  // namespace tessaran::tbc2
