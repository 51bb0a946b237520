// bench_ui_run FILE.py: runs a script like tpy, but in a Vm with a
// JavaScript host whose DOM flush only counts the bytes, so templates and
// holes can run; prints "flushed N bytes" after the script.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "compile/lib.h"
#include "ui/ui.h"
#include "vm/js_host.h"
#include "lib/modules/native_host.h"
#include "vm/vm.h"

namespace {

size_t flushed = 0;
void count_flush(const uint8_t*, size_t n) { flushed += n; }

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaran;
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_ui_run FILE.py\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  static JsHost host{};
  host.flush = count_flush;
  std::filesystem::path dir = std::filesystem::path(argv[1]).parent_path();
  auto vm = Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{dir.empty() ? "." : dir}),
                       install_runtime_and_ui);
  compile::install_compiler(*vm);
  vm->js_host = &host;
  auto code = compile::compile_source(*vm, text.str(), argv[1]);
  if (!code) {
    std::fprintf(stderr, "SyntaxError: %s\n", code.error().c_str());
    return 1;
  }
  VmResult r = vm->run_main(*code, argv[1]);
  if (r.is_err()) {
    std::string e = vm->format_exception(r.value);
    std::fwrite(e.data(), 1, e.size(), stderr);
    return 1;
  }
  if (flushed) std::printf("flushed %zu bytes\n", flushed);
  return 0;
}
