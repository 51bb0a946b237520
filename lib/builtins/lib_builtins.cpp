// Builtins for output and text: print, len, repr and ascii.
#include <fmt/format.h>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/repr.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// sep and end: absent or None gives the default, else a str.
std::expected<std::string, Value> text_kwarg(Vm& vm, std::span<const KwArg> kwargs, std::string_view name,
                                             std::string_view fallback) {
  std::optional<Value> v = find_kwarg(vm, kwargs, name);
  if (!v || v->is_none()) return std::string(fallback);
  return vm.expect_str(*v, name);
}

}  // namespace

// The text is built whole before anything is written, so an argument whose conversion fails leaves
// no partial output. A bad sep or end fails before any argument is converted.
VmResult b_print(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  auto sep = text_kwarg(vm, kwargs, "sep", " ");
  if (!sep) return VmResult::err(sep.error());
  auto end = text_kwarg(vm, kwargs, "end", "\n");
  if (!end) return VmResult::err(end.error());
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    // The separator goes before every item but the first: print(1, 2) builds "1 2" and then the
    // end, and a call without arguments writes the end alone.
    if (i) line += *sep;
    auto text = vm.to_str(args[i]);
    if (!text) return VmResult::err(text.error());
    line += *text;
  }
  line += *end;
  std::optional<Value> file = find_kwarg(vm, kwargs, "file");
  if (!file || file->is_none()) {
    vm.host->write_stdout(line);
    return VmResult::ok(kNone);
  }
  // The attribute lookup and the call can run script code, and so collect; the file, its write
  // method and the text stay rooted until both are done.
  TempRoots roots(vm.temp_roots);
  roots.push(*file);
  VmResult write = vm.getattr(*file, vm.intern("write"));
  if (write.is_err()) return write;
  roots.push(write.value);
  Value text = vm.new_str_owned(std::move(line));
  roots.push(text);
  VmResult r = vm.call(write.value, std::span(&text, 1), {});
  // What write returns is dropped, so print gives None whatever a script's own write method
  // returns.
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

VmResult b_len(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "len", args, 1)) return VmResult::err(*e);
  return vm.len(args[0]);
}

VmResult b_repr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "repr", args, 1)) return VmResult::err(*e);
  auto text = vm.repr(args[0]);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

// Starts from the same repr text as b_repr; ascii_escape then works on that text, not on the
// value.
VmResult b_ascii(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "ascii", args, 1)) return VmResult::err(*e);
  auto text = vm.repr(args[0]);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(ascii_escape(*text)));
}

}  // namespace tessaran
