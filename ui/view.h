// The attribute machinery of templates (ui/view_attr.cpp) and the _view
// module's template rendering (ui/view_template.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "vm/vm.h"

namespace tessaran::ui {

enum class AttrKind : uint8_t {
  attribute = 0, property = 1, class_toggle = 2, style = 3, event = 4, capture_event = 5,
  binding = 6, ref = 7, class_attr = 8,
};

struct ParsedKey {
  AttrKind kind;
  std::string target;
};

// The kind and target name of an attribute key, cached per key.
const AttrKeyEntry& parse_attr_key(Vm& vm, Value key);
// Classification without the cache (the parse itself).
ParsedKey classify_attr_key(std::string_view key);
// None, a new attribute hole, or the error.
[[nodiscard]] VmResult bind_attr(Vm& vm, int32_t node_id, Value key, Value value, Value renderer);
[[nodiscard]] VmResult write_attr_command(Vm& vm, int32_t node_id, AttrKind kind, std::string_view target,
                                          Value value);
bool is_static_attr(Vm& vm, Value key, Value value);
// Removes the delegated handler a 3-tuple (renderer, node id, event) names.
[[nodiscard]] VmResult drop_delegated_handler(Vm& vm, Value tuple);

// The id of an int (its low 32 bits), a bool (0 or 1), anything else 0.
int32_t id_value(Vm& vm, Value v);

VmResult init_view_module(Vm& vm);

}  // namespace tessaran::ui
