// The DOM command codes and the _dom module (ui/dom_module.cpp); the buffer
// itself is DomBuffer in vm/ui_state.h, flushed by ui/dom_buffer.cpp.
#pragma once

#include <cstdint>

#include "vm/vm.h"

namespace tessaran::ui {

enum class DomOp : uint8_t {
  define_template = 0, clone = 1, find_holes = 2, create_element = 3, create_text = 4,
  create_comment = 5, set_text = 6, set_attr = 7, remove_attr = 8, set_prop = 9,
  set_prop_bool = 10, toggle_class = 11, set_style = 12, remove_style = 13, append = 14,
  insert = 15, remove = 16, replace = 17, listen = 18, unlisten = 19, release = 20,
  set_dispatcher = 21, teardown = 22,
};
inline constexpr uint8_t op(DomOp o) { return uint8_t(o); }

// The writers the _view code shares: each appends one command.
inline int32_t take_node_id(Vm& vm) { return int32_t(vm.ui.dom.next_node_id++); }
inline void put_ids(DomBuffer& b, DomOp o, std::initializer_list<int32_t> ids) {
  b.put_u8(op(o));
  for (int32_t id : ids) b.put_i32(id);
}

// Flushes when the buffer has grown past 65,535 bytes.
[[nodiscard]] VmResult flush_if_full(Vm& vm);

VmResult init_dom_module(Vm& vm);

}  // namespace tessaran::ui
