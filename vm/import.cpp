/*
 * Turns one dotted name into a module object, importing its parent package first. Bytecode and
 * source both end as a CodeRef, which one shared block runs in a new module's dict; a registered
 * native initialiser returns its module ready made and skips that block. By either route the
 * module is entered in sys_modules and then bound in its parent's dict.
 */
#include "vm/import.h"

#include <fmt/format.h>

#include "vm/tbc2.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The directory part of a file name; `\` and `/` both separate.
std::string_view directory_of(std::string_view file) {
  size_t cut = file.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view{} : file.substr(0, cut);
}

VmResult not_found(Vm& vm, std::string message) {
  return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::module_not_found_error), std::move(message)));
}

}  // namespace

VmResult import_module_from_sources(Vm& vm, std::string_view name) {
  Value cached = vm.dict_value_text(vm.sys_modules, name);
  if (!cached.is_undef()) return VmResult::ok(cached);

  Value parent = kUndef;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    VmResult p = vm.import_module(name.substr(0, dot));
    if (!p) return p;
    parent = p.value;
  }
  // Keeps the parent, and later the new module, alive while further allocations and script code
  // run.
  TempRoots roots(vm.temp_roots);
  if (!parent.is_undef()) roots.push(parent);

  Value module = kUndef;
  CodeRef code;
  std::string file;
  bool is_package = false;
  if (auto bytes = vm.host->module_bytecode(name)) {
    auto loaded = load_bytecode(vm, *bytes);
    if (!loaded) return not_found(vm, fmt::format("bad bytecode for '{}': {}", name, loaded.error()));
    code = *loaded;
    file = code->filename ? *code->filename : std::string();
    // Whether bytecode is a package is read from its file name; code without one counts as a plain
    // module.
    is_package = file.ends_with("__init__.py");
  } else if (auto it = vm.modules.find(std::string(name)); it != vm.modules.end()) {
    vm.initialising_module = std::string(name);
    VmResult r = it->second(vm);
    if (!r) return r;
    module = r.value;
    roots.push(module);
    vm.dict_set(vm.sys_modules, vm.intern(name), module);
  } else {
    auto src = vm.host->find_module_source(name);
    if (!src) return not_found(vm, fmt::format("No module named '{}'", name));
    // The file is there but unusable: say so rather than "No module named".
    if (!src->error.empty())
      return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::import_error), src->error));
    if (!vm.compiler_hook) return not_found(vm, fmt::format("No module named '{}' (no compiler in this runtime)", name));
    auto compiled = vm.compiler_hook(vm, src->source, src->path);
    if (!compiled)
      return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::syntax_error), compiled.error()));
    code = *compiled;
    file = src->path;
    is_package = src->is_package;
  }

  if (module.is_undef()) {
    module = vm.new_module(name);
    roots.push(module);
    Value globals = vm.module_dict(module);
    vm.dict_set_text(globals, "__file__", vm.new_str(file));
    // Package "a.b" names itself, module "a.b.c" gives "a.b", and a top-level module "m" gives the
    // empty string.
    std::string_view package = is_package ? name : dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
    vm.dict_set_text(globals, "__package__", vm.new_str(package));
    if (is_package) {
      Value dir = vm.new_str(directory_of(file));
      roots.push(dir);
      vm.dict_set_text(globals, "__path__", vm.new_list({dir}));
    }
    if ((code->flags & kCoDocstring) && !code->constants.empty())
      vm.dict_set_text(globals, "__doc__", code->constants[0]);
    Value key = vm.intern(name);
    // Registered before the body runs, so a circular import finds this partly filled module
    // instead of running the body again.
    vm.dict_set(vm.sys_modules, key, module);
    VmResult ran = vm.run_code(code, globals, globals);
    // The entry of a failed body is removed; otherwise the next import would return the
    // half-initialised module as cached.
    if (!ran) {
      (void)vm.dict_pop(vm.sys_modules, key);
      return ran;
    }
  }

  if (!parent.is_undef()) {
    // Only a dotted name sets parent, so dot is valid here: for "a.b.c" it is 3, and "c" is set in
    // the dict of "a.b".
    Value pg = vm.module_dict(parent);
    if (!pg.is_undef()) vm.dict_set_text(pg, name.substr(dot + 1), module);
  }
  return VmResult::ok(module);
}

}  // namespace tessaran
