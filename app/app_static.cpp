// CORS pairs, in one access to this thread's WorkerApp.
#include "app/app_static.h"

#include "app/worker_app.h"
#include "vm/engine.h"

namespace tessaran {

// Calls the app's cors_headers with the origin as its one argument. Each failure on the way
// returns the still empty list without reporting an error, so a caller cannot tell a failure from
// an app that offers no pairs.
std::vector<std::pair<std::string, std::string>> app_cors_headers(const std::string& origin) {
  std::vector<std::pair<std::string, std::string>> out;
  auto wa = borrow_worker_app();
  if (!wa) return out;
  Vm& vm = *(*wa)->vm;
  TempRoots roots(vm.temp_roots);
  Value o = vm.new_str(origin);
  roots.push(o);
  VmResult fn = vm.getattr((*wa)->app, vm.intern("cors_headers"));
  if (!fn) return out;
  roots.push(fn.value);
  Value arg[1] = {o};
  VmResult r = vm.call(fn.value, arg, {});
  if (!r) return out;
  if (!vm.heap.is_kind(r.value, ObjectKind::List) && !vm.heap.is_kind(r.value, ObjectKind::Tuple)) return out;
  for (Value item : vm.heap.get(r.value).items()) {
    // A malformed item is skipped and the rest are kept: [("A", "1"), ("B",), 3] gives just the
    // pair A, 1.
    if (!vm.heap.is_kind(item, ObjectKind::List) && !vm.heap.is_kind(item, ObjectKind::Tuple)) continue;
    const auto& pair = vm.heap.get(item).items();
    if (pair.size() != 2) continue;
    auto n = vm.heap.as_str(pair[0]);
    auto v = vm.heap.as_str(pair[1]);
    if (n && v) out.emplace_back(std::string(*n), std::string(*v));
  }
  return out;
}

}  // namespace tessaran
