// Heap slots and object kinds (engine stand-in until the runtime base lands).
// Slot 0 is reserved and free; freed slots are reused last-in-first-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/code.h"
#include "vm/dict.h"
#include "vm/value.h"

namespace tessaran {

enum class ObjectKind : uint8_t {
  Free = 0, Str, Int, List, Tuple, Dict, Set, FrozenSet, Bytes, ByteArray, Function,
  BuiltinFunction, Method, Type, Instance, Module, Exception, Cell, Range, Slice, Property,
  StaticMethod, ClassMethod, Iterator, Generator, Template, Interpolation, Code, Super,
  JsObject, ReactiveNode, Opaque, NotImplemented, Ellipsis,
};

struct FunctionObject;
struct ExceptionObject;
struct ClassObject;
class Vm;

using KwArg = std::pair<Value, Value>;
struct NativeResult {
  bool error;
  Value value;
};
using NativeFn = NativeResult (*)(Vm&, std::span<const Value>, std::span<const KwArg>);

struct HeapObject {
  ObjectKind kind = ObjectKind::Free;
  int64_t i = 0;                 // int; range start; iterator index
  int64_t i2 = 0, i3 = 0;        // range stop/step
  Value a, b, c;                 // method/module/cell/slice/... values
  std::string text;              // str text, bytes
  uint64_t hash = 0;             // str hash
  std::vector<Value> items;      // list, tuple
  std::unique_ptr<PyDict> dict;  // dict, set, instance attributes
  std::unique_ptr<FunctionObject> function;
  std::unique_ptr<ExceptionObject> exception;
  std::unique_ptr<ClassObject> cls;
  CodeRef code;
  NativeFn native = nullptr;
};

struct Heap {
  std::vector<HeapObject> slots;
  std::vector<uint8_t> marks;
  std::vector<uint32_t> free_list;
  std::vector<Value> permanent;
  uint64_t allocations = 0;
  uint64_t threshold = 20000;
  uint64_t collections = 0;
  bool stress = false;
  bool enabled = true;

  Heap() { slots.reserve(4096); slots.emplace_back(); }
  Value alloc(HeapObject&& o);
  HeapObject& get(Value v);
  std::optional<std::string_view> as_str(Value v);
};

}  // namespace tessaran
