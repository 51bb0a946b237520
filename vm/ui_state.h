// The reactive UI runtime's state inside a Vm: the graph's globals, the two
// run queues, the DOM command buffer, the _view settings and the values
// exported to a JavaScript host. The core keeps it and traces it (every
// Value field is a root of the collector); the UI library (ui/) fills the
// hooks through which the core reaches ReactiveNode objects, and gives the
// state its meaning.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/engine.h"
#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// DOM commands encoded for a JavaScript host: an opcode byte, then 32-bit
// little-endian ids and counts, strings as a 32-bit length and UTF-8 bytes,
// flags as one byte.
struct DomBuffer {
  static constexpr size_t kCapacity = 65536;
  static constexpr size_t kFlushAbove = 65535;
  std::vector<uint8_t> bytes;
  uint32_t next_node_id = 1;  // 0 is never a node
  uint32_t next_template_id = 0;

  DomBuffer() { bytes.reserve(kCapacity); }
  void put_u8(uint8_t b) { bytes.push_back(b); }
  void put_i32(int32_t v) {
    uint32_t u = uint32_t(v);
    size_t at = bytes.size();
    bytes.resize(at + 4);
    bytes[at] = uint8_t(u);
    bytes[at + 1] = uint8_t(u >> 8);
    bytes[at + 2] = uint8_t(u >> 16);
    bytes[at + 3] = uint8_t(u >> 24);
  }
  void put_str(std::string_view s) {
    put_i32(int32_t(uint32_t(s.size())));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void put_id_str(uint8_t op, int32_t id, std::string_view s) {
    put_u8(op);
    put_i32(id);
    put_str(s);
  }
  void put_id_str_str(uint8_t op, int32_t id, std::string_view a, std::string_view b) {
    put_id_str(op, id, a);
    put_str(b);
  }
  void put_id_str_flag(uint8_t op, int32_t id, std::string_view s, bool flag) {
    put_id_str(op, id, s);
    put_u8(flag ? 1 : 0);
  }
  // Hands the bytes to the host's flush hook; an empty buffer does nothing;
  // without a host RuntimeError, keeping the bytes (ui/dom_buffer.cpp).
  [[nodiscard]] VmResult flush(Vm& vm);
};

// A classified attribute key (see ui/view_attr.cpp); the text is kept so
// that a reused heap word never reads another key's entry.
struct AttrKeyEntry {
  std::string key;
  uint8_t kind = 0;
  std::string target;
};

// How the core reaches ReactiveNode objects; null until the UI library is
// installed (then a node attribute read raises AttributeError, a call
// TypeError, a construction RuntimeError).
struct UiHooks {
  VmResult (*node_getattr)(Vm& vm, Value node, Value name) = nullptr;
  VmResult (*node_setattr)(Vm& vm, Value node, Value name, Value value) = nullptr;
  VmResult (*node_call)(Vm& vm, Value node) = nullptr;
  VmResult (*node_construct)(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                             std::span<const KwArg> kwargs) = nullptr;
  // A method found on the node's class that no node field or own attribute
  // hides: callable and receiver set, true.
  bool (*node_load_method)(Vm& vm, Value node, Value name, Value& callable, Value& receiver) = nullptr;
};

inline constexpr size_t kCoreNameCount = 38;
inline constexpr size_t kViewNameCount = 16;

struct UiState {
  // The graph's globals.
  Value current_owner = Value::none();
  Value listener = Value::none();
  Value transition = Value::none();
  Value unset = Value::none();
  Value not_ready = Value::none();
  Value errors_key = Value::none();
  Value loading_key = Value::none();
  Value untracked_read = Value::none();
  Value tracked_write = Value::none();
  Value memo_created = Value::none();
  Value owner_class = Value::none();
  Value signal_class = Value::none();
  Value memo_class = Value::none();
  Value effect_class = Value::none();
  Value render_effect_class = Value::none();
  int32_t batch_depth = 0;
  int32_t untracking_depth = 0;
  uint32_t async_tasks = 0;
  bool flushing = false;
  bool debug = true;
  std::vector<Value> render_queue;
  std::vector<Value> effect_queue;
  std::array<Value, kCoreNameCount> core_names{};  // undef until _core is set up

  // _view.setup's values and the names _view reads.
  Value view_element = Value::none();
  Value view_text = Value::none();
  Value view_mounted = Value::none();
  Value view_stream_renderer = Value::none();
  Value view_module = Value::none();
  Value view_build_template = Value::none();
  Value view_apply_attr = Value::none();
  Value view_listen = Value::none();
  Value view_build_nodes = Value::none();
  std::array<Value, kViewNameCount> view_names{};
  std::unordered_map<uint64_t, AttrKeyEntry> attr_keys;

  // The host side.
  DomBuffer dom;
  std::vector<Value> exported;  // values handed to a JavaScript host
  Value dispatcher = Value::none();  // kept alive once handed to the host
  Value js_new = Value::none();      // the function behind JsObject.new

  UiHooks hooks;

  // Calls every Value root the state holds.
  template <typename F>
  void for_each_root(F&& f) const {
    for (Value v : {current_owner, listener, transition, unset, not_ready, errors_key, loading_key,
                    untracked_read, tracked_write, memo_created, owner_class, signal_class, memo_class,
                    effect_class, render_effect_class, view_element, view_text, view_mounted,
                    view_stream_renderer, view_module, view_build_template, view_apply_attr, view_listen,
                    view_build_nodes, dispatcher, js_new})
      f(v);
    for (Value v : render_queue) f(v);
    for (Value v : effect_queue) f(v);
    for (Value v : core_names) f(v);
    for (Value v : view_names) f(v);
    for (Value v : exported) f(v);
  }
};

}  // namespace tessaran
