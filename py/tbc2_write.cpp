// The TBC2 writer. Field order, tags and integer encodings mirror the
// loader's reader exactly; nested code is written before the constants so
// code constants can name it by position.
#include "py/tbc2_write.h"

#include <bit>

#include "vm/tbc2_format.h"
#include "vm/text.h"
#include "vm/vm.h"

namespace tessaran {

void write_varint(std::vector<uint8_t>& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
}

void write_svarint(std::vector<uint8_t>& out, int64_t v) {
  write_varint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void write_string_ref(BytecodeWriter& w, std::string_view text) {
  auto [it, fresh] = w.string_index.try_emplace(std::string(text), uint32_t(w.strings.size()));
  if (fresh) w.strings.emplace_back(text);
  write_varint(w.body, it->second);
}

void write_name_list(BytecodeWriter& w, const std::vector<Value>& names) {
  write_varint(w.body, names.size());
  for (Value v : names)
    write_string_ref(w, w.vm.heap.is_kind(v, ObjectKind::Str) ? w.vm.heap.get(v).str().view()
                                                              : std::string_view());
}

std::string kind_name(ObjectKind kind, bool coroutine) {
  switch (kind) {
    case ObjectKind::Instance: return "object";
    case ObjectKind::Generator: return coroutine ? "coroutine" : "generator";
    case ObjectKind::ReactiveNode: return "node";
    default: return std::string(tessaran::kind_name(kind));
  }
}

std::optional<std::string> write_constant(BytecodeWriter& w, Value v, const std::vector<CodeRef>& nested) {
  auto tag = [&](tbc2::ConstTag t) { w.body.push_back(uint8_t(t)); };
  if (v.is_none() || v.is_bool() || v.is_undef()) {
    tag(v.is_none() ? tbc2::ConstTag::None
        : v.is_undef() ? tbc2::ConstTag::Undef
        : v.as_bool() ? tbc2::ConstTag::True : tbc2::ConstTag::False);
    return std::nullopt;
  }
  if (v.is_small_int()) {
    tag(tbc2::ConstTag::Int);
    write_svarint(w.body, v.as_small_int());
    return std::nullopt;
  }
  if (v.is_double()) {
    tag(tbc2::ConstTag::Float);
    uint64_t bits = std::bit_cast<uint64_t>(v.as_double());
    for (int k = 0; k < 8; ++k) w.body.push_back(uint8_t(bits >> (8 * k)));
    return std::nullopt;
  }
  const HeapObject& o = w.vm.heap.get(v);
  switch (o.kind()) {
    case ObjectKind::Str:
      // A lone surrogate is a valid str but not UTF-8; the loader would
      // refuse the whole file, so refuse it here instead of writing it.
      if (!is_valid_utf8(o.str().view())) return "cannot serialise a str constant that is not UTF-8";
      tag(tbc2::ConstTag::Str);
      write_string_ref(w, o.str().view());
      return std::nullopt;
    case ObjectKind::Int:
      tag(tbc2::ConstTag::Int);
      write_svarint(w.body, o.big_int());
      return std::nullopt;
    case ObjectKind::Tuple:
      tag(tbc2::ConstTag::Tuple);
      write_varint(w.body, o.items().size());
      for (Value item : o.items())
        if (auto err = write_constant(w, item, nested)) return err;
      return std::nullopt;
    case ObjectKind::Bytes:
      tag(tbc2::ConstTag::Bytes);
      write_varint(w.body, o.bytes().size());
      w.body.insert(w.body.end(), o.bytes().begin(), o.bytes().end());
      return std::nullopt;
    case ObjectKind::Code:
      for (size_t i = 0; i < nested.size(); ++i) {
        if (nested[i] == o.code()) {
          tag(tbc2::ConstTag::Code);
          write_varint(w.body, i);
          return std::nullopt;
        }
      }
      return "code constant not among the nested codes";
    case ObjectKind::Ellipsis:
      tag(tbc2::ConstTag::Ellipsis);
      return std::nullopt;
    default:
      return "cannot serialise a constant of kind " +
             kind_name(o.kind(), o.is(ObjectKind::Generator) && o.generator().is_coroutine);
  }
}

std::optional<std::string> write_code_object(BytecodeWriter& w, const CodeObject& code) {
  auto& out = w.body;
  write_string_ref(w, code.name);
  write_string_ref(w, code.qualname);
  write_string_ref(w, code.filename ? std::string_view(*code.filename) : std::string_view());
  write_varint(out, code.firstlineno);
  write_varint(out, code.argcount);
  write_varint(out, code.posonlyargcount);
  write_varint(out, code.kwonlyargcount);
  write_varint(out, code.flags);
  write_varint(out, code.instructions.size());
  for (const Instruction& ins : code.instructions) {
    out.push_back(uint8_t(ins.op));
    write_varint(out, ins.arg);
  }
  write_varint(out, code.line_table.size());
  uint32_t prev_index = 0;
  int64_t prev_line = code.firstlineno;
  for (const LineTableEntry& row : code.line_table) {
    write_varint(out, uint32_t(row.index - prev_index));
    write_svarint(out, int64_t(row.line) - prev_line);
    prev_index = row.index;
    prev_line = row.line;
  }
  write_varint(out, code.exception_table.size());
  for (const ExceptionTableEntry& e : code.exception_table) {
    write_varint(out, e.start);
    write_varint(out, uint32_t(e.end - e.start));
    write_varint(out, e.handler);
    write_varint(out, e.depth);
    write_varint(out, e.handled_depth);
  }
  write_name_list(w, code.names);
  write_name_list(w, code.varnames);
  write_name_list(w, code.cellvars);
  write_name_list(w, code.freevars);
  write_varint(out, code.cell_pairs.size());
  for (const CellPair& p : code.cell_pairs) {
    write_varint(out, p.local_slot);
    write_varint(out, p.cell_index);
  }
  write_varint(out, code.nested.size());
  for (const CodeRef& n : code.nested)
    if (auto err = write_code_object(w, *n)) return err;
  write_varint(out, code.constants.size());
  for (Value c : code.constants)
    if (auto err = write_constant(w, c, code.nested)) return err;
  return std::nullopt;
}

std::vector<uint8_t> assemble_image(const BytecodeWriter& w) {
  std::vector<uint8_t> image;
  image.reserve(w.body.size() + 1024);
  for (char c : tbc2::kMagic) image.push_back(uint8_t(c));
  write_varint(image, w.strings.size());
  for (const std::string& s : w.strings) {
    write_varint(image, s.size());
    image.insert(image.end(), s.begin(), s.end());
  }
  image.insert(image.end(), w.body.begin(), w.body.end());
  return image;
}

std::expected<std::vector<uint8_t>, std::string> serialise(const Vm& vm, const CodeObject& code) {
  BytecodeWriter w(vm);
  if (auto err = write_code_object(w, code)) return std::unexpected(std::move(*err));
  return assemble_image(w);
}

}  // namespace tessaran
