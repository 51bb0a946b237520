// The module registry's contents and the ways modules are made without a
// file: native modules filled attribute by attribute, and the library
// modules held as Python source in the program (EMBEDDED_MODULES, generated
// at build time from lib/py/*.py), compiled through the Vm's CompilerHook.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/py/embedded.h"
#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"
#include "vm/vm.h"

namespace tessaran {

// The entry with exactly this dotted name; null when there is none.
const EmbeddedModule* find_embedded_module(std::span<const EmbeddedModule> table, std::string_view name);

// The registry's entries: the native modules, then the embedded modules in
// table order (install_runtime's second step).
void install_modules(Vm& vm);

// Inserts or replaces one entry.
void register_module(ModuleRegistry& registry, std::string_view name, ModuleInit init);

// The init of every embedded module: takes the pending module name out of
// the Vm, compiles its source as "<tessaran:NAME>" and runs it as a fresh
// module entered in sys.modules first. Raises ModuleNotFoundError "No
// compiler to load '<name>'" without a CompilerHook, SyntaxError with the
// compiler's text when compilation fails, and whatever the module's code
// raises (the name is then removed from sys.modules again).
VmResult load_embedded_module(Vm& vm);
// The same, for a given name and source (load_embedded_module after the
// table look-up).
VmResult load_embedded_source(Vm& vm, std::string_view name, std::string_view source);

// Native modules: new_native_module, then the attributes in the module's
// fixed order. Each function object is permanently rooted; the module
// itself lives through sys.modules once the import stores it.
Value new_native_module(Vm& vm, std::string_view name);
// static_name must be static text: the function object keeps a pointer.
void add_module_function(Vm& vm, Value module, std::string_view static_name, NativeFn fn,
                         bool args_in_place = false);
void add_module_value(Vm& vm, Value module, std::string_view name, Value value);

// The native modules' inits.
VmResult init_sys_module(Vm& vm);
VmResult init_math_module(Vm& vm);
VmResult init_time_module(Vm& vm);
VmResult init_json_module(Vm& vm);
VmResult init_random_module(Vm& vm);
VmResult init_tessaran_module(Vm& vm);
VmResult init_gc_module(Vm& vm);
VmResult init_binascii_module(Vm& vm);
VmResult init_env_module(Vm& vm);

}  // namespace tessaran
