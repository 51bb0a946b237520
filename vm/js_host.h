// The boundary to a JavaScript host: the JsValue record values cross in, the
// optional JsHost table of hooks a browser build installs in a Vm, and the
// JsObject operations the runtime's generic paths (attributes, calls,
// subscripts, iteration, reprs) hand a JsObject to. Neither program installs
// a host, so there every operation here raises "no JavaScript host in this
// runtime". Pointers handed to a hook are valid for that call only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// Tags of JsValue.
enum JsTag : uint32_t {
  kJsNull = 0,
  kJsUndefined = 1,  // host to runtime
  kJsBool = 2,
  kJsNumber = 3,
  kJsString = 4,     // aux: byte length, bit 31 set for bytes (runtime to host)
  kJsObject = 5,     // host to runtime: aux 1 for a function
  kJsSerialised = 6, // runtime to host: aux byte length
  kJsInteger = 7,    // host to runtime
  kJsExported = 8,   // payload: index in the exported-values table
};
inline constexpr uint32_t kJsBytesFlag = 0x8000'0000u;

struct JsValue {
  uint32_t tag = kJsNull;
  uint32_t aux = 0;
  uint64_t payload = 0;
};
static_assert(sizeof(JsValue) == 16);

// What a hook answers: failed with the exception to raise in error, or a
// JsValue (get, call, construct, get item, to string, type name) or a Value
// (set property, set item). A string the host answers (tag 4) is a buffer
// from malloc that the runtime then owns and frees.
struct JsOutcome {
  bool failed = false;
  JsValue js;
  Value value;
};

// The 17 hook slots, in table order.
struct JsHost {
  void (*get_property)(JsOutcome* out, Vm& vm, int32_t handle, const char* name, size_t len);
  void (*set_property)(JsOutcome* out, Vm& vm, int32_t handle, const char* name, size_t len,
                       const JsValue* value);
  void (*call)(JsOutcome* out, Vm& vm, int32_t fn, int32_t receiver, const JsValue* args, size_t count);
  void (*construct)(JsOutcome* out, Vm& vm, int32_t handle, const JsValue* args, size_t count);
  void (*get_item)(JsOutcome* out, Vm& vm, int32_t handle, const JsValue* key);
  void (*set_item)(JsOutcome* out, Vm& vm, int32_t handle, const JsValue* key, const JsValue* value);
  int32_t (*length)(Vm& vm, int32_t handle);  // negative: no length
  // Slot 7 is otherwise unused; the truth test of a JsObject lives here.
  bool (*truth)(Vm& vm, int32_t handle);
  void (*to_string)(JsOutcome* out, Vm& vm, int32_t handle);  // a tag-4 text
  void (*type_name)(JsOutcome* out, Vm& vm, int32_t handle);  // a tag-4 text, never fails
  void* unused10;
  void (*release)(const int32_t* handles, size_t count);
  bool (*same_object)(int32_t a, int32_t b);
  void (*flush)(const uint8_t* bytes, size_t len);
  uint32_t (*query)(int32_t kind, int32_t node);
  int32_t (*node)(int32_t node_id);  // a handle, or -1
  int32_t (*id_of)(int32_t handle);
};

// Serialisations made for one host call; dropped after the call.
using JsArena = std::vector<std::unique_ptr<std::vector<uint8_t>>>;

// The Vm's host, or null after putting the no-host RuntimeError in *error.
const JsHost* js_host(Vm& vm, Value* error);
// RuntimeError "no JavaScript host in this runtime", ready to raise.
Value no_js_host_error(Vm& vm);
// Whether v is a JsObject, and its handle.
bool as_js_object(const Vm& vm, Value v, int32_t* handle);
Value new_js_object(Vm& vm, int32_t handle);
// The value's index in the exported-values table (reusing its own slot, then
// the first empty one).
uint32_t export_to_js(Vm& vm, Value v);
// A value for the host, or the TypeError / ValueError that refuses it.
[[nodiscard]] std::expected<JsValue, Value> value_to_js(Vm& vm, Value v, JsArena& arena);
// A value from the host; frees a string buffer it carries. Never raises.
Value value_from_js(Vm& vm, const JsValue& js);

// The JsObject operations reached from the generic paths.
struct JsObject {
  [[nodiscard]] static VmResult call(Vm& vm, int32_t fn, int32_t receiver, std::span<const Value> args);
  [[nodiscard]] static VmResult getattr(Vm& vm, Value obj, Value name);
  // handled = false: take the general path (the name new).
  [[nodiscard]] static VmResult load_method(Vm& vm, Value obj, Value name, Value& callable, Value& receiver,
                                            bool& handled);
  [[nodiscard]] static VmResult setattr(Vm& vm, Value obj, Value name, Value value);
  [[nodiscard]] static VmResult getitem(Vm& vm, Value obj, Value key);
  [[nodiscard]] static VmResult setitem(Vm& vm, Value obj, Value key, Value value);
  [[nodiscard]] static VmResult to_list(Vm& vm, Value obj);
  // JsObject.new: receiver first, then the constructor's arguments.
  static VmResult new_(Vm& vm, std::span<const Value> args, std::span<const struct KwArg> kwargs);
  static constexpr const char* repr() { return "<JsProxy function>"; }
};

}  // namespace tessaran
