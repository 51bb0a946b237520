// The TBC2 writer: one compiled top-level code object, with everything
// nested in it, as the bytes load_bytecode reads back. Texts go through one
// string table in first-use order over a depth-first walk; equal texts share
// one index. The first unserialisable constant stops the whole write.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/code.h"
#include "vm/object.h"

namespace tessaran {

class Vm;

struct BytecodeWriter {
  explicit BytecodeWriter(const Vm& vm) : vm(vm) { body.reserve(4096); }

  std::vector<uint8_t> body;
  std::vector<std::string> strings;
  std::unordered_map<std::string, uint32_t> string_index;
  const Vm& vm;
};

// Appends the code object and all its nested code to the body; on failure
// the error text ("code constant not among the nested codes", "cannot
// serialise a constant of kind {}", "cannot serialise a str constant that is
// not UTF-8").
[[nodiscard]] std::optional<std::string> write_code_object(BytecodeWriter& w, const CodeObject& code);
void write_string_ref(BytecodeWriter& w, std::string_view text);
// A non-str entry is written as the empty text.
void write_name_list(BytecodeWriter& w, const std::vector<Value>& names);
[[nodiscard]] std::optional<std::string> write_constant(BytecodeWriter& w, Value v,
                                                        const std::vector<CodeRef>& nested);
// The kind as error messages name it ("list", "object", "coroutine", ...).
std::string kind_name(ObjectKind kind, bool coroutine);
void write_varint(std::vector<uint8_t>& out, uint64_t v);
void write_svarint(std::vector<uint8_t>& out, int64_t v);

// The whole image: "TBC2", the string table, then the writer's body.
std::vector<uint8_t> assemble_image(const BytecodeWriter& w);
// Writer plus image for one top code object.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> serialise(const Vm& vm, const CodeObject& code);

}  // namespace tessaran
