// The test-side TBC2 writer (the real one belongs to tpy).
#include <bit>
#include <map>

#include "code_spec.h"

namespace tessaran::test {

// Encodes a CodeSpec as a TBC2 image: magic, string table, then the top code object with its
// nested code and constants. Strings are written as table indexes, and the table is complete only
// once the whole spec has been walked, so write_tbc2 fills a separate body first and then puts the
// table before it. Numbers are mostly varints, seven bits a byte from the lowest, with the high
// bit set while more follow: 0 takes one byte and 128 becomes 80 01. Specs are not validated,
// which lets tests produce malformed images.
void put_varint(std::string& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
}

// The sign moves to bit 0 so that small negatives stay short: -5 becomes 9 and 5 becomes 10.
void put_zigzag(std::string& out, int64_t v) {
  put_varint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

namespace {

struct Writer {
  std::map<std::string, uint64_t> index;
  // Points at keys inside index; std::map nodes do not move on insertion, so the pointers stay
  // valid as strings are added.
  std::vector<const std::string*> order;

  void text(std::string& out, const std::string& s) {
    auto [it, fresh] = index.try_emplace(s, order.size());
    if (fresh) order.push_back(&it->first);
    put_varint(out, it->second);
  }

  void list(std::string& out, const std::vector<std::string>& l) {
    put_varint(out, l.size());
    for (const auto& s : l) text(out, s);
  }

  void constant(std::string& out, const ConstSpec& c) {
    // The kind goes out unchecked, so the refusal table's kind 11 reaches the image as a bare tag.
    out.push_back(static_cast<char>(c.kind));
    switch (c.kind) {
      case ConstSpec::Int: put_zigzag(out, c.i); break;
      case ConstSpec::Float: {
        uint64_t bits = std::bit_cast<uint64_t>(c.f);
        // Lowest byte first: 1.5 is written as six zero bytes, then F8 and 3F.
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(bits >> (8 * k)));
        break;
      }
      case ConstSpec::Str: text(out, c.s); break;
      case ConstSpec::Bytes: put_varint(out, c.s.size()); out += c.s; break;
      case ConstSpec::Tuple:
        put_varint(out, c.items.size());
        for (const auto& item : c.items) constant(out, item);
        break;
      case ConstSpec::Code: put_varint(out, static_cast<uint64_t>(c.i)); break;
      default: break;
    }
  }

  void code(std::string& out, const CodeSpec& c) {
    text(out, c.name);
    text(out, c.qualname);
    text(out, c.filename);
    for (uint32_t v : {c.firstlineno, c.argcount, c.posonlyargcount, c.kwonlyargcount, c.flags})
      put_varint(out, v);
    put_varint(out, c.code.size());
    for (auto [op, arg] : c.code) {
      out.push_back(static_cast<char>(op));
      put_varint(out, arg);
    }
    put_varint(out, c.lines.size());
    uint32_t index = 0;
    int64_t line = c.firstlineno;
    for (auto [i, l] : c.lines) {
      // Indexes are stored as unsigned steps, so c.lines must be in rising index order; line steps
      // are signed and may go back.
      put_varint(out, i - index);
      put_zigzag(out, int64_t{l} - line);
      index = i;
      line = l;
    }
    put_varint(out, c.handlers.size());
    for (const auto& h : c.handlers) {
      for (uint32_t v : {h.start, h.end - h.start, h.handler, h.depth, h.handled_depth})
        put_varint(out, v);
    }
    list(out, c.names);
    list(out, c.varnames);
    list(out, c.cellvars);
    list(out, c.freevars);
    put_varint(out, c.cell_pairs.size());
    for (auto [slot, cell] : c.cell_pairs) {
      put_varint(out, slot);
      put_varint(out, cell);
    }
    put_varint(out, c.nested.size());
    // Nested code comes before the constants, so a reader knows how many nested objects exist when
    // it meets a Code constant.
    for (const auto& sub : c.nested) code(out, sub);
    put_varint(out, c.constants.size());
    for (const auto& k : c.constants) constant(out, k);
  }
};

}  // namespace

std::string write_tbc2(const CodeSpec& spec) {
  Writer w;
  std::string body;
  w.code(body, spec);
  std::string out = "TBC2";
  put_varint(out, w.order.size());
  for (const auto* s : w.order) {
    put_varint(out, s->size());
    out += *s;
  }
  return out + body;
}

}  // namespace tessaran::test
