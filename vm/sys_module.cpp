// The sys module: version and platform names, the module table, argv, the
// recursion limit and interning. It keeps no state of its own: what it reads
// and sets is the Vm's.
#include "vm/sys_module.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "vm/native_fn.h"
#include "vm/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

constexpr int64_t kMinRecursionLimit = 10;
constexpr int64_t kMaxRecursionLimit = 5000;

VmResult stream_write(Vm& vm, std::span<const Value> args, bool to_stderr) {
  std::expected<Value, Value> text = required_arg(vm, args, 1, "write");
  if (!text) return VmResult::err(text.error());
  std::expected<std::string, Value> s = vm.expect_str(*text, "text");
  if (!s) return VmResult::err(s.error());
  if (!s->empty()) {
    if (to_stderr)
      vm.host->write_stderr(*s);
    else
      vm.host->write_stdout(*s);
  }
  return VmResult::ok(vm.new_int(int64_t(s->size())));
}

}  // namespace

VmResult sys_getrecursionlimit(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(vm.recursion_limit));
}

VmResult sys_setrecursionlimit(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "setrecursionlimit");
  if (!arg) return VmResult::err(arg.error());
  std::expected<int64_t, Value> limit = vm.expect_int(*arg, "limit");
  if (!limit) return VmResult::err(limit.error());
  vm.recursion_limit = uint32_t(std::clamp(*limit, kMinRecursionLimit, kMaxRecursionLimit));
  return VmResult::ok(kNone);
}

VmResult sys_intern(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "intern");
  if (!arg) return VmResult::err(arg.error());
  std::expected<std::string, Value> text = vm.expect_str(*arg, "string");
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.intern(*text));
}

VmResult sys_getsizeof(Vm&, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::small_int(16));
}

VmResult text_stream_write_stdout(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return stream_write(vm, args, false);
}

VmResult text_stream_write_stderr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return stream_write(vm, args, true);
}

VmResult init_sys_module(Vm& vm) {
  Value m = new_native_module(vm, "sys");
  add_module_value(vm, m, "platform", vm.new_str("tessaran"));
  add_module_value(vm, m, "version_info",
                   vm.new_tuple({Value::small_int(3), Value::small_int(14), Value::small_int(0)}));
  add_module_value(vm, m, "version", vm.new_str("3.14.0 (tessaran)"));
  add_module_value(vm, m, "modules", vm.sys_modules);
  std::vector<Value> argv;
  argv.reserve(vm.argv.size());
  for (const std::string& a : vm.argv) argv.push_back(vm.new_str(a));
  add_module_value(vm, m, "argv", vm.new_list(std::move(argv)));
  add_module_value(vm, m, "path", vm.new_list({}));
  add_module_value(vm, m, "maxsize", vm.new_int(INT64_MAX));
  add_module_value(vm, m, "byteorder", vm.new_str("little"));
  add_module_function(vm, m, "getrecursionlimit", sys_getrecursionlimit);
  add_module_function(vm, m, "setrecursionlimit", sys_setrecursionlimit);
  add_module_function(vm, m, "intern", sys_intern);
  add_module_function(vm, m, "getsizeof", sys_getsizeof);
  return VmResult::ok(m);
}

}  // namespace tessaran
