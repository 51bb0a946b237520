// `_log` never raises: arguments of other types read as 0 or the empty
// text, and outside a request the context functions give None.
#include "app/log_modules.h"

#include "lib/modules/registry.h"
#include "ops/log.h"
#include "ops/settings.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

std::string str_arg(Vm& vm, std::span<const Value> args, std::size_t i) {
  if (i >= args.size()) return {};
  auto s = vm.heap.as_str(args[i]);
  return s ? std::string(*s) : std::string();
}

VmResult log_write(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::int64_t level = 0;
  if (!args.empty() && !args[0].is_double())
    if (auto i = vm.as_i64(args[0])) level = *i;
  std::string record = write_log_record(current_log_format(), level, str_arg(vm, args, 1), str_arg(vm, args, 2),
                                        current_log_context());
  write_stdout_line(record);
  return VmResult::ok(Value::none());
}

VmResult log_request_id(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  auto ctx = current_log_context();
  if (!ctx || !ctx->request_id) return VmResult::ok(Value::none());
  return VmResult::ok(vm.new_str(*ctx->request_id));
}

VmResult log_traceparent(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  auto ctx = current_log_context();
  if (!ctx || !ctx->traceparent) return VmResult::ok(Value::none());
  return VmResult::ok(vm.new_str(*ctx->traceparent));
}

VmResult log_request_key(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  auto ctx = current_log_context();
  if (!ctx) return VmResult::ok(Value::none());
  return VmResult::ok(vm.new_int(ctx->request_key));
}

VmResult log_mode(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_str(log_format_name(current_log_format())));
}

VmResult init_log(Vm& vm) {
  Value m = new_native_module(vm, "_log");
  add_module_function(vm, m, "write", log_write);
  add_module_function(vm, m, "request_id", log_request_id);
  add_module_function(vm, m, "traceparent", log_traceparent);
  add_module_function(vm, m, "request_key", log_request_key);
  add_module_function(vm, m, "mode", log_mode);
  return VmResult::ok(m);
}

VmResult init_logging(Vm& vm) { return vm.import_module("tessaran_server._logging"); }

}  // namespace

void register_log_modules(Vm& vm) {
  register_module(vm.modules, "_log", init_log);
  register_module(vm.modules, "logging", init_logging);
}

}  // namespace tessaran
