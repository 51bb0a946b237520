// Registration, native-module filling and the embedded-module loader.
#include "lib/modules/registry.h"

#include <fmt/format.h>

namespace tessaran {

const EmbeddedModule* find_embedded_module(std::span<const EmbeddedModule> table, std::string_view name) {
  for (const EmbeddedModule& m : table)
    if (m.name == name) return &m;
  return nullptr;
}

void register_module(ModuleRegistry& registry, std::string_view name, ModuleInit init) {
  registry.insert_or_assign(std::string(name), init);
}

VmResult load_embedded_module(Vm& vm) {
  std::optional<std::string> pending = std::move(vm.initialising_module);
  vm.initialising_module.reset();
  if (!pending)
    return VmResult::err(vm.new_error(ExceptionClass::import_error, "no module is being imported"));
  const EmbeddedModule* m = find_embedded_module(EMBEDDED_MODULES, *pending);
  if (!m)
    return VmResult::err(
        vm.new_error(ExceptionClass::module_not_found_error, fmt::format("No module named '{}'", *pending)));
  return load_embedded_source(vm, *pending, m->source);
}

VmResult load_embedded_source(Vm& vm, std::string_view name, std::string_view source) {
  if (!vm.compiler_hook)
    return VmResult::err(
        vm.new_error(ExceptionClass::module_not_found_error, fmt::format("No compiler to load '{}'", name)));
  std::string file_name = fmt::format("<tessaran:{}>", name);
  auto code = vm.compiler_hook(vm, source, file_name);
  if (!code) return VmResult::err(vm.new_error(ExceptionClass::syntax_error, code.error()));

  Value module = vm.new_module(name);
  Value globals = vm.module_dict(module);
  size_t dot = name.rfind('.');
  vm.dict_set(globals, vm.names.package, vm.new_str(dot == std::string_view::npos ? "" : name.substr(0, dot)));
  // Entered before its code runs, so an import of itself finds it.
  Value key = vm.new_str(name);
  vm.dict_set(vm.sys_modules, key, module);

  VmResult r = vm.run_code(*code, globals, globals);
  if (r.is_err()) {
    (void)vm.dict_pop(vm.sys_modules, key);
    return r;
  }
  return VmResult::ok(module);
}

Value new_native_module(Vm& vm, std::string_view name) { return vm.new_module(name); }

void add_module_function(Vm& vm, Value module, std::string_view static_name, NativeFn fn, bool args_in_place) {
  Value f = vm.new_builtin_function(static_name, fn, args_in_place);
  vm.dict_set(vm.module_dict(module), vm.intern(static_name), f);
}

void add_module_value(Vm& vm, Value module, std::string_view name, Value value) {
  vm.dict_set(vm.module_dict(module), vm.intern(name), value);
}

}  // namespace tessaran
