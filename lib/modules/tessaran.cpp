// The _tessaran module: what is particular to this runtime. Running a
// module's bytecode as __main__, the sampling profiler, the blocking sleep,
// the monotonic clock, heap figures, the traceback text of an exception and
// whether the runtime is hosted in a browser (fixed when the module is built).
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/builtins/native_fn.h"
#include "lib/modules/module_fns.h"
#include "lib/modules/registry.h"
#include "vm/tbc2.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult err(Value e) { return VmResult::err(e); }

VmResult t_run_module_as_main(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "run_module_as_main");
  if (!arg) return err(arg.error());
  std::expected<std::string, Value> name = vm.expect_str(*arg, "name");
  if (!name) return err(name.error());
  // Only bytecode is looked for, never a source file.
  std::optional<std::vector<uint8_t>> image = vm.host->module_bytecode(*name);
  if (!image)
    return err(vm.new_error(ExceptionClass::module_not_found_error, fmt::format("No module named '{}'", *name)));
  std::expected<CodeRef, std::string> code = load_bytecode(vm, *image);
  if (!code)
    return err(vm.new_error(ExceptionClass::module_not_found_error,
                            fmt::format("bad bytecode for '{}': {}", *name, code.error())));
  std::string file = (*code)->filename ? *(*code)->filename : std::string();
  VmResult r = vm.run_main(std::move(*code), file);
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

VmResult t_profile_start(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  // A record already installed is replaced, its data dropped.
  vm.profiler = Owned<Profiler>::make();
  vm.profiler->last_sample = vm.host->now_ms();
  vm.profiler_changed();
  return VmResult::ok(kNone);
}

VmResult t_profile_stop(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  Owned<Profiler> record = std::move(vm.profiler);
  vm.profiler_changed();
  if (!record) return VmResult::ok(vm.new_list({}));
  std::vector<ProfileEntry>& entries = record->entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProfileEntry& a, const ProfileEntry& b) { return a.self_ms > b.self_ms; });
  // No safe point is reached while the report is built.
  std::vector<Value> rows;
  rows.reserve(entries.size());
  for (const ProfileEntry& e : entries)
    rows.push_back(vm.new_tuple({vm.new_str(e.name), vm.new_str(e.filename), vm.new_int(e.firstlineno),
                                 Value::number(e.self_ms), Value::number(e.total_ms)}));
  return VmResult::ok(vm.new_list(std::move(rows)));
}

VmResult t_sleep_ms(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> ms = float_arg(vm, args, 0, "sleep_ms");
  if (!ms) return err(ms.error());
  vm.host->sleep_ms(*ms);
  return VmResult::ok(kNone);
}

VmResult t_heap_len(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(heap_slots_in_use(vm)));
}

VmResult t_format_exception(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> exc = required_arg(vm, args, 0, "format_exception");
  if (!exc) return err(exc.error());
  return VmResult::ok(vm.new_str_owned(vm.format_exception(*exc)));
}

}  // namespace

VmResult init_tessaran_module(Vm& vm) {
  Value m = new_native_module(vm, "_tessaran");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "run_module_as_main", t_run_module_as_main);
  add_module_function(vm, m, "profile_start", t_profile_start);
  add_module_function(vm, m, "profile_stop", t_profile_stop);
  add_module_function(vm, m, "sleep_ms", t_sleep_ms);
  add_module_function(vm, m, "monotonic", time_monotonic);
  add_module_value(vm, m, "browser", Value::boolean(vm.browser != 0));
  add_module_function(vm, m, "collect", gc_collect);
  add_module_function(vm, m, "heap_len", t_heap_len);
  add_module_function(vm, m, "format_exception", t_format_exception);
  return VmResult::ok(m);
}

}  // namespace tessaran
