// Code objects: one compiled unit (module, function, class body,
// comprehension). Immutable once built, except the per-instruction global-name
// and attribute caches, which the loop reads and writes one entry at a time. Shared by
// reference count between code heap objects, functions, frames and parents.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/opcodes.h"
#include "vm/value.h"

namespace tessaran {

struct Instruction {
  uint32_t arg;
  Opcode op;
};

// Instructions from `index` up to the next row's index come from `line`.
struct LineTableEntry {
  uint32_t index;
  uint32_t line;
};

// Protects start <= i < end. On a raise: operand stack cut to the locals'
// end + depth, handled-exception stack to exc_depth + handled_depth, exception
// pushed on both, control to handler.
struct ExceptionTableEntry {
  uint32_t start, end, handler, depth, handled_depth;
};

struct CellPair {
  uint32_t local_slot;
  uint32_t cell_index;
};

// One LoadGlobal cache entry. Besides the two version counters it records
// which globals dict they were read from and the dict cache epoch (advanced
// when a version counter wraps or a dict is freed), so a code object run
// against other globals, a reused dict slot or a wrapped counter never gives
// a stale hit. The builtins dict is the Vm's for its whole life (an entry is
// filled only once it exists), so its identity needs no test.
// The version a stamp pointer of an entry not filled yet (or of a mapping
// that is no dict) reads.
inline const uint32_t kNoDictVersion = 0;

struct GlobalCacheEntry {
  // An epoch the counter never reaches: an entry not filled yet never hits.
  static constexpr uint64_t kUnfilled = UINT64_MAX;
  Value globals = Value::undef();
  uint64_t epoch = kUnfilled;
  // Where the two dicts keep their versions (their slots never move): read
  // only once globals is the same object, so both are alive.
  const uint32_t* globals_stamp = &kNoDictVersion;
  const uint32_t* builtins_stamp = &kNoDictVersion;
  uint32_t globals_version = 0;
  uint32_t builtins_version = 0;
  Value value = Value::undef();  // never undef once filled
};

// One attribute-instruction cache entry (LoadAttr, StoreAttr, LoadMethod):
// what an instance of `cls` gave for the instruction's name while the Vm's
// class generation was `generation`. `index`: where the name sat in the own
// attributes; `method`: the name itself for an own attribute, the class value
// or function otherwise.
struct AttrCacheEntry {
  static constexpr uint64_t kUnfilled = 1;  // no Shape or module word is 1
  // An instance entry: the address of the layout it serves; a module
  // entry: the module's word.
  uint64_t key = kUnfilled;
  Value method = Value::undef();
  uint64_t generation = 0;
  // The name's str hash; for a StoreAttr that appends, the address of the
  // layout the instance takes (0 for an overwrite); for a class value, the
  // Vm's class-value epoch when it was read.
  uint64_t hash = 0;
  uint32_t index = 0;
  uint32_t seen = 0;  // StoreAttr: the class's presize count when filled
};

// One LoadMethod memo for receivers of a built-in kind (str, list, dict...,
// generators and coroutines):
// the class function that a value of `kind` gave for the instruction's name
// while the Vm's class generation was `generation`. kind 0 (Free): never
// filled.
struct MethodSiteEntry {
  uint64_t generation = 0;
  Value method = Value::undef();
  uint8_t kind = 0;
  // For kind Generator: which of generator, coroutine and async generator
  // (generator_sort), as each is its own class.
  uint8_t sort = 0;
};

struct CodeObject;
using CodeRef = std::shared_ptr<CodeObject>;

struct CodeObject {
  std::string name;
  std::string qualname;
  std::vector<Instruction> instructions;
  std::vector<LineTableEntry> line_table;
  std::vector<Value> constants;
  std::vector<Value> names;
  std::vector<Value> varnames;
  std::vector<Value> cellvars;
  std::vector<Value> freevars;
  std::vector<CellPair> cell_pairs;
  std::vector<ExceptionTableEntry> exception_table;
  std::vector<CodeRef> nested;
  std::shared_ptr<const std::string> filename;
  mutable std::vector<GlobalCacheEntry> global_cache;
  mutable std::vector<AttrCacheEntry> attr_cache;  // per instruction once filled
  mutable std::vector<MethodSiteEntry> method_sites;  // per instruction once filled
  // The interned qualname its functions share; undef until the first one.
  mutable Value qualname_value = Value::undef();
  // The interned file name its traceback rows share; undef until the first.
  mutable Value filename_value = Value::undef();
  // Whether line_table's indexes never decrease (as the compiler writes
  // them): 0 until asked, then 1 or -1.
  mutable int8_t line_order = 0;
  uint32_t firstlineno = 1;
  uint32_t argcount = 0;
  uint32_t posonlyargcount = 0;
  uint32_t kwonlyargcount = 0;
  uint32_t flags = 0;
  // Value-stack slots a frame of this code can fill: its locals plus the
  // deepest operand stack any path reaches. Found on the code's first run
  // (Vm::reserve_frame), so code that never runs costs nothing.
  mutable uint32_t frame_size = kFrameSizeUnknown;
  static constexpr uint32_t kFrameSizeUnknown = UINT32_MAX;
  // varnames.size(), set with frame_size, for a call's frame set-up.
  mutable uint32_t nlocals = 0;
  // Per cell variable, 1 + the local slot of the parameter it starts from
  // (0: it starts empty); made from cell_pairs on the first call that
  // builds cells, so each call reads one entry per cell.
  mutable std::vector<uint32_t> cell_start_slot;
  // How a comprehension's code starts when called at once, found on its
  // first start: 0 not yet asked, 1 a frame on the stack, 2 a generator,
  // -1 the general call (a shape the quick start does not bind).
  mutable int8_t comprehension_start = 0;
};

inline constexpr uint32_t kCoVarargs = 0x01;
inline constexpr uint32_t kCoVarkw = 0x02;
inline constexpr uint32_t kCoGenerator = 0x04;
inline constexpr uint32_t kCoCoroutine = 0x08;
inline constexpr uint32_t kCoModuleBody = 0x10;
inline constexpr uint32_t kCoAsyncGenerator = 0x20;
inline constexpr uint32_t kCoDocstring = 0x40;
inline constexpr uint32_t kCoResumable = kCoGenerator | kCoCoroutine | kCoAsyncGenerator;

// The source line of an instruction index (firstlineno before the first row).
uint32_t line_of(const CodeObject& code, uint32_t index);
// The first row in table order covering index, or nullptr.
const ExceptionTableEntry* handler_for(const CodeObject& code, uint32_t index);
// The frame_size of code: its locals plus its deepest operand stack, found
// from the opcodes' stack effects along every path.
uint32_t compute_frame_size(const CodeObject& code);
// The script-visible co_flags.
uint32_t co_flags(const CodeObject& code);
// One line per instruction: "index  Name  arg", for debugging and tests.
std::string disassemble(const CodeObject& code);

}  // namespace tessaran
