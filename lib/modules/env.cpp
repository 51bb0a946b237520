// The _env module: the process environment as the Host gives it, one
// variable by name or all of them as (name, value) pairs in the order the
// operating system lists them.
#include <string>
#include <vector>

#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult env_get(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "get");
  if (!arg) return VmResult::err(arg.error());
  std::expected<std::string, Value> name = vm.expect_str(*arg, "name");
  if (!name) return VmResult::err(name.error());
  std::optional<std::string> value = vm.host->env_get(*name);
  if (!value) return VmResult::ok(kNone);
  return VmResult::ok(vm.new_str_owned(std::move(*value)));
}

VmResult env_all(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  std::vector<std::pair<std::string, std::string>> vars = vm.host->env_all();
  // No safe point is reached while the list is built, so nothing needs rooting.
  std::vector<Value> items;
  items.reserve(vars.size());
  for (auto& [name, value] : vars)
    items.push_back(vm.new_tuple({vm.new_str_owned(std::move(name)), vm.new_str_owned(std::move(value))}));
  return VmResult::ok(vm.new_list(std::move(items)));
}

}  // namespace

VmResult init_env_module(Vm& vm) {
  Value m = new_native_module(vm, "_env");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "get", env_get);
  add_module_function(vm, m, "all", env_all);
  return VmResult::ok(m);
}

}  // namespace tessaran
