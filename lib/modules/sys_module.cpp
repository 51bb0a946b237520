// The sys module: version and platform names, the module table, argv, the
// recursion limit, interning, the exception being handled, exit, and the two
// text streams. It keeps no state of its own: what it reads and sets is the
// Vm's.
#include "lib/modules/sys_module.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/native_host.h"
#include "lib/modules/registry.h"
#include "vm/text.h"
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

// A class of module sys made like a class statement with no bases and an
// empty namespace.
VmResult new_sys_class(Vm& vm, std::string_view name) {
  Value ns = vm.new_dict_value();
  TempRoots roots(vm.temp_roots);
  roots.push(ns);
  return vm.create_class(vm.intern(name), {}, ns, vm.intern("sys"), {});
}

// One instance of a fresh class made with new_sys_class; the class gets the
// given native methods first.
VmResult new_sys_object(Vm& vm, std::string_view class_name,
                        std::initializer_list<std::pair<std::string_view, NativeFn>> methods) {
  VmResult made = new_sys_class(vm, class_name);
  if (made.is_err()) return made;
  Value cls = made.value;
  TempRoots roots(vm.temp_roots);
  roots.push(cls);
  for (const auto& [name, fn] : methods) add_native_method(vm, cls, name, fn);
  return vm.call(cls, {}, {});
}

}  // namespace

VmResult sys_exc_info(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  Value exc = vm.handled.empty() ? kNone : vm.handled.back();
  if (exc.is_none() || exc.is_undef()) return VmResult::ok(vm.new_tuple({kNone, kNone, kNone}));
  return VmResult::ok(vm.new_tuple({vm.type_of(exc), exc, kNone}));
}

VmResult sys_exit(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::vector<Value> exit_args;
  if (!args.empty()) exit_args.push_back(args[0]);
  return VmResult::err(vm.new_exception_args(vm.exc_class(ExceptionClass::system_exit), std::move(exit_args)));
}

VmResult sys_print_exception(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> exc = required_arg(vm, args, 0, "print_exception");
  if (!exc) return VmResult::err(exc.error());
  std::string text = vm.format_exception(*exc);
  if (args.size() < 2 || args[1].is_none()) {
    vm.host->write_stderr(text);
    return VmResult::ok(kNone);
  }
  VmResult write = vm.getattr(args[1], vm.intern("write"));
  if (write.is_err()) return write;
  TempRoots roots(vm.temp_roots);
  roots.push(write.value);
  Value line = vm.new_str_owned(std::move(text));
  roots.push(line);
  VmResult r = vm.call(write.value, std::span(&line, 1), {});
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

VmResult sys_getrecursionlimit(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(vm.recursion_limit));
}

VmResult sys_setrecursionlimit(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> arg = required_arg(vm, args, 0, "setrecursionlimit");
  if (!arg) return VmResult::err(arg.error());
  std::expected<int64_t, Value> limit = vm.expect_int(*arg, "limit");
  if (!limit) return VmResult::err(limit.error());
  vm.recursion_limit = uint32_t(std::clamp(*limit, kMinRecursionLimit, kMaxRecursionLimit));
  vm.bound_frames();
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
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_value(vm, m, "platform", vm.new_str("tessaran"));
  VmResult impl = new_sys_object(vm, "implementation", {});
  if (impl.is_err()) return impl;
  roots.push(impl.value);
  VmResult set = vm.setattr(impl.value, vm.intern("name"), vm.new_str("tessaran"));
  if (set.is_err()) return set;
  set = vm.setattr(impl.value, vm.intern("version"),
                   vm.new_tuple({Value::small_int(0), Value::small_int(0), Value::small_int(1)}));
  if (set.is_err()) return set;
  add_module_value(vm, m, "implementation", impl.value);
  add_module_value(vm, m, "version_info",
                   vm.new_tuple({Value::small_int(3), Value::small_int(14), Value::small_int(0)}));
  add_module_value(vm, m, "version", vm.new_str("3.14.0 (tessaran)"));
  add_module_value(vm, m, "modules", vm.sys_modules);
  std::vector<Value> argv;
  argv.reserve(vm.argv.size());
  // Arguments are outside bytes: a str holds whole code points only.
  for (const std::string& a : vm.argv) argv.push_back(vm.new_str(utf8_lossy(a)));
  add_module_value(vm, m, "argv", vm.new_list(std::move(argv)));
  add_module_value(vm, m, "path", vm.new_list({}));
  add_module_value(vm, m, "maxsize", vm.new_int(INT64_MAX));
  add_module_value(vm, m, "byteorder", vm.new_str("little"));
  add_module_function(vm, m, "print_exception", sys_print_exception);
  add_module_function(vm, m, "exc_info", sys_exc_info);
  add_module_function(vm, m, "exit", sys_exit);
  add_module_function(vm, m, "getrecursionlimit", sys_getrecursionlimit);
  add_module_function(vm, m, "setrecursionlimit", sys_setrecursionlimit);
  add_module_function(vm, m, "intern", sys_intern);
  add_module_function(vm, m, "getsizeof", sys_getsizeof);
  // Each stream has a class of its own, so the two writes can differ.
  VmResult out = new_sys_object(vm, "TextStream", {{"write", text_stream_write_stdout}, {"flush", native_noop}});
  if (out.is_err()) return out;
  add_module_value(vm, m, "stdout", out.value);
  VmResult err = new_sys_object(vm, "TextStream", {{"write", text_stream_write_stderr}, {"flush", native_noop}});
  if (err.is_err()) return err;
  add_module_value(vm, m, "stderr", err.value);
  return VmResult::ok(m);
}

}  // namespace tessaran
