// Host call glue.
#include "app/host_glue.h"

#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

Value host_error(Vm& vm, Value cls, std::string_view message) {
  return vm.new_exception_args(cls, {vm.new_str(message)});
}

Value host_result(Vm& vm, Value cls, std::string message) {
  if (message.empty()) return vm.new_exception_args(cls, {});
  return vm.new_exception_args(cls, {vm.new_str_owned(std::move(message))});
}

Value host_alloc(Vm& vm, HeapObject&& obj) { return vm.heap.alloc(std::move(obj)); }

const HeapObject& heap_slot(const Heap& heap, Value v) { return heap.get(v); }

HostOpCounts& host_op_counts() {
  thread_local HostOpCounts counts;
  return counts;
}

void count_http_op() { ++host_op_counts().http; }
void count_db_op() { ++host_op_counts().db; }
void count_ws_op() { ++host_op_counts().ws; }

}  // namespace tessaran
