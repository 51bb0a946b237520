// tbc_import OUT.tbc NAME: imports module NAME from a TBC2 file written by
// `tpy --compile`, supplied as host bytecode (no compiler installed), so
// the module's code runs exactly as the loader reads it.
// Status: 0 imported, 1 the module raised, 2 usage or an unusable file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "vm/vm.h"

namespace {

class BytecodeHost : public tessaran::NativeHost {
 public:
  BytecodeHost(std::string name, std::vector<uint8_t> image)
      : NativeHost({}), name_(std::move(name)), image_(std::move(image)) {}
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view dotted_name) override {
    if (dotted_name == name_) return image_;
    return std::nullopt;
  }

 private:
  std::string name_;
  std::vector<uint8_t> image_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tbc_import OUT.tbc NAME\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tbc_import: cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < 4 || std::string(image.begin(), image.begin() + 4) != "TBC2") {
    std::fprintf(stderr, "tbc_import: %s does not start with TBC2\n", argv[1]);
    return 2;
  }
  std::printf("%s: %zu bytes, starting with TBC2\n", argv[1], image.size());
  std::fflush(stdout);
  auto vm = tessaran::Vm::create(std::make_unique<BytecodeHost>(argv[2], image), tessaran::install_runtime);
  tessaran::VmResult r = vm->import_module(argv[2]);
  if (r.is_err()) {
    std::string text = vm->format_exception(r.value);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  std::printf("imported %s from host bytecode\n", argv[2]);
  return 0;
}
