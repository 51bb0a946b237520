// The _core module: its init (ui/core_module.cpp) and the methods of its
// node classes (ui/core_methods.cpp), with the argument helpers both use.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "vm/object.h"
#include "vm/vm.h"

namespace tessaran::ui {

VmResult init_core_module(Vm& vm);
// The _core classes' methods onto the classes (the Vm's class fields set).
void add_core_methods(Vm& vm);
// The fast path behind ReactiveNode method calls.
bool node_load_method(Vm& vm, Value node, Value name, Value& callable, Value& receiver);

// The argument at position pos (counted from 0 after any receiver the
// caller skipped) or the keyword of that name.
std::optional<Value> arg_or_kw(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs, size_t pos,
                               std::string_view name);
// fn(*args, **kwargs) with the given owner as current owner and no
// listener, both restored afterwards.
[[nodiscard]] VmResult run_with_scope(Vm& vm, Value owner, Value fn, std::span<const Value> args,
                                      std::span<const KwArg> kwargs);

}  // namespace tessaran::ui
