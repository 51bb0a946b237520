// Flushing the DOM command buffer to the JavaScript host. Without a host
// the bytes stay, so every later flush fails the same way.
#include "ui/dom.h"
#include "vm/js_host.h"

namespace tessaran {

VmResult DomBuffer::flush(Vm& vm) {
  if (bytes.empty()) return VmResult::ok(kNone);
  Value error;
  const JsHost* host = js_host(vm, &error);
  if (!host) return VmResult::err(error);
  std::vector<uint8_t> old;
  old.swap(bytes);
  bytes.reserve(kCapacity);
  if (host->flush) host->flush(old.data(), old.size());
  return VmResult::ok(kNone);
}

namespace ui {

VmResult flush_if_full(Vm& vm) {
  if (vm.ui.dom.bytes.size() > DomBuffer::kFlushAbove) return vm.ui.dom.flush(vm);
  return VmResult::ok(kNone);
}

}  // namespace ui
}  // namespace tessaran
