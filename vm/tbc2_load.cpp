// Turns a parsed and verified TBC2 tree into runtime code objects: texts of
// at most 40 bytes are interned, longer ones and every heap constant are
// permanent roots (they live as long as the Vm).
#include <cmath>

#include "vm/engine.h"
#include "vm/tbc2.h"
#include "vm/tbc2_format.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

struct Materialiser {
  Vm& vm;
  const tbc2::RawFile& file;
  std::vector<Value> strs;
  std::shared_ptr<const std::string> last_filename;

  Value str(uint32_t i) { return strs[i]; }

  Value constant(const tbc2::RawConst& c, const std::vector<CodeRef>& nested) {
    using tbc2::ConstTag;
    switch (c.tag) {
      case ConstTag::None: return Value::none();
      case ConstTag::True: return Value::boolean(true);
      case ConstTag::False: return Value::boolean(false);
      case ConstTag::Undef: return Value::undef();
      case ConstTag::Ellipsis: {
        Value v = vm.dict_value_text(vm.builtins, "Ellipsis");
        return v.is_undef() ? Value::none() : v;
      }
      case ConstTag::Int:
        if (c.i >= INT32_MIN && c.i <= INT32_MAX) return Value::small_int(static_cast<int32_t>(c.i));
        return vm.permanent_int(c.i);
      case ConstTag::Float: return Value::number(c.f);
      case ConstTag::Str: return str(static_cast<uint32_t>(c.i));
      case ConstTag::Bytes: return vm.permanent_bytes(c.bytes);
      case ConstTag::Tuple: {
        std::vector<Value> items;
        items.reserve(c.items.size());
        for (const auto& item : c.items) items.push_back(constant(item, nested));
        return vm.permanent_tuple(std::move(items));
      }
      case ConstTag::Code: return vm.permanent_code(nested[static_cast<size_t>(c.i)]);
    }
    return Value::none();
  }

  std::vector<Value> names(const std::vector<uint32_t>& l) {
    std::vector<Value> out;
    out.reserve(l.size());
    for (uint32_t i : l) out.push_back(str(i));
    return out;
  }

  CodeRef code(const tbc2::RawCode& r) {
    auto c = std::make_shared<CodeObject>();
    c->name = file.strings[r.name];
    c->qualname = file.strings[r.qualname];
    const std::string& fname = file.strings[r.filename];
    if (!last_filename || *last_filename != fname)
      last_filename = std::make_shared<const std::string>(fname);
    c->filename = last_filename;
    c->firstlineno = r.firstlineno;
    c->argcount = r.argcount;
    c->posonlyargcount = r.posonlyargcount;
    c->kwonlyargcount = r.kwonlyargcount;
    c->flags = r.flags;
    c->instructions.reserve(r.instructions.size());
    for (const auto& ins : r.instructions)
      c->instructions.push_back({ins.arg, static_cast<Opcode>(ins.op)});
    for (const auto& row : r.lines) c->line_table.push_back({row.index, row.line});
    for (const auto& h : r.handlers)
      c->exception_table.push_back({h.start, h.end, h.handler, h.depth, h.handled_depth});
    c->names = names(r.names);
    c->varnames = names(r.varnames);
    c->cellvars = names(r.cellvars);
    c->freevars = names(r.freevars);
    for (const auto& p : r.cell_pairs) c->cell_pairs.push_back({p.local_slot, p.cell_index});
    for (const auto& sub : r.nested) c->nested.push_back(code(*sub));
    c->constants.reserve(r.constants.size());
    for (const auto& k : r.constants) c->constants.push_back(constant(k, c->nested));
    return c;
  }
};

}  // namespace

std::expected<CodeRef, std::string> load_bytecode(Vm& vm, std::span<const uint8_t> bytes) {
  tbc2::RawFile file;
  std::string error;
  if (!tbc2::parse_file(bytes, file, error)) return std::unexpected(error);
  if (!tbc2::verify_code(*file.code, error)) return std::unexpected(error);
  Materialiser m{vm, file, {}, {}};
  m.strs.reserve(file.strings.size());
  for (const auto& s : file.strings)
    m.strs.push_back(s.size() <= 40 ? vm.intern(s) : vm.permanent_str(s));
  return m.code(*file.code);
}

}  // namespace tessaran
