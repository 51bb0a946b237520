// install_builtins: the registration point of the built-in types, exception
// classes and the builtins module. The types and classes (Vm::types,
// Vm::exceptions) and the namespace's contents are filled by the runtime
// library; what exists here is the builtins dict and its module.
#include "vm/vm.h"

namespace tessaran {

void install_builtins(Vm& vm) {
  PyDict ns;
  (void)ns.set(vm.heap, vm.names.name, vm.intern("builtins"));
  (void)ns.set(vm.heap, vm.names.doc, kNone);
  vm.builtins = vm.alloc_permanent(HeapObject::make_dict(std::move(ns)));
  Value module = vm.alloc_permanent(HeapObject::make_module(vm.intern("builtins"), vm.builtins));
  vm.dict_set(vm.sys_modules, vm.intern("builtins"), module);
  install_engine_classes(vm);  // engine: object and exception classes until the library's
  // Errors raised by the runtime's own operations are real exception objects.
  install_engine_hooks(vm);
}

}  // namespace tessaran
