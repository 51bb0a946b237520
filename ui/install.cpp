// install_ui: the UI library wired into one Vm.
#include "ui/core.h"
#include "ui/dom.h"
#include "ui/ui.h"
#include "ui/view.h"
#include "lib/modules/runtime.h"
#include "vm/reactive_node.h"
#include "lib/modules/registry.h"

namespace tessaran {

namespace {

// Adapts the hook's signature to ReactiveNode::construct, which takes the type tag as a plain byte
// and casts it back.
VmResult construct_node(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                        std::span<const KwArg> kwargs) {
  return ReactiveNode::construct(vm, cls, uint8_t(tag), args, kwargs);
}

}  // namespace

void install_ui(Vm& vm) {
  register_module(vm.modules, "_core", ui::init_core_module);
  register_module(vm.modules, "_dom", ui::init_dom_module);
  register_module(vm.modules, "_view", ui::init_view_module);
  // The hooks are filled at once and do not wait for a module's init, so nodes can be reached
  // before the core names are interned; field_of checks for that case.
  UiHooks& h = vm.ui.hooks;
  h.node_getattr = ReactiveNode::getattr;
  h.node_setattr = ReactiveNode::setattr;
  h.node_call = ReactiveNode::call;
  h.node_construct = construct_node;
  h.node_load_method = ui::node_load_method;
}

}  // namespace tessaran

namespace tessaran {

void install_runtime_and_ui(Vm& vm) {
  install_runtime(vm);
  install_ui(vm);
}

}  // namespace tessaran
