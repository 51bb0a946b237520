// str.format and str.format_map: bridges from the str methods into the
// str.format formatter.
#include <vector>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/string_format.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult text_result(Vm& vm, std::expected<std::string, Value> text) {
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

}  // namespace

VmResult m_str_format(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  auto self = required_arg(vm, args, 0, "format");
  if (!self) return VmResult::err(self.error());
  auto text = vm.expect_str(*self, "self");
  if (!text) return VmResult::err(text.error());
  return text_result(vm, string_format(vm, *text, args.subspan(1), kwargs));
}

VmResult m_str_format_map(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = required_arg(vm, args, 0, "format_map");
  if (!self) return VmResult::err(self.error());
  auto text = vm.expect_str(*self, "self");
  if (!text) return VmResult::err(text.error());
  auto mapping = required_arg(vm, args, 1, "format_map");
  if (!mapping) return VmResult::err(mapping.error());
  // Every value is fetched before formatting starts; a non-dict mapping's
  // keys and values exist only here, so they are rooted for the duration.
  auto pairs = vm.mapping_pairs(*mapping);
  if (!pairs) return VmResult::err(pairs.error());
  TempRoots roots(vm.temp_roots);
  std::vector<KwArg> kwargs;
  kwargs.reserve(pairs->size());
  for (auto [key, value] : *pairs) {
    roots.push(key);
    roots.push(value);
    kwargs.push_back(KwArg{key, value});
  }
  return text_result(vm, string_format(vm, *text, {}, kwargs));
}

}  // namespace tessaran
