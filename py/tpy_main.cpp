// tpy_main: options, reading FILE, the search directories, one Vm around a
// NativeHost, then either a run as __main__ or a TBC2 file. The file is read
// before any runtime is built, so an unreadable FILE costs nothing.
#include "py/tpy_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "compile/lib.h"
#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "ops/values.h"
#include "py/tbc2_write.h"
#include "ui/ui.h"
#include "vm/engine.h"
#include "vm/memory_budget.h"
#include "vm/text.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

void err_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> read_file(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f);
  int saved = errno;
  std::fclose(f);
  if (failed) {
    error = std::strerror(saved);
    return std::nullopt;
  }
  if (!is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

// The status a SystemExit's code gives: an int's low 32 bits, 0 for None,
// 1 for anything else.
int exit_status(Vm& vm, Value exc) {
  const ExceptionObject& e = vm.exception_object(exc);
  Value code = e.args.empty() ? Value::none() : e.args[0];
  if (code.is_none()) return 0;
  if (std::optional<int64_t> i = vm.as_i64(code)) return int(uint32_t(uint64_t(*i)));
  return 1;
}

bool is_system_exit(Vm& vm, Value exc) {
  if (!vm.is_exception(exc)) return false;
  Value cls = vm.exception_object(exc).cls;
  Value target = vm.exc_class(ExceptionClass::system_exit);
  return cls == target || vm.is_subclass(cls, target);
}

bool write_image(const std::string& path, const std::vector<uint8_t>& image, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  int saved = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) error = std::strerror(saved);
  return ok;
}

}  // namespace

std::optional<TpyOptions> parse_tpy_args(std::vector<std::string> args) {
  TpyOptions opts;
  auto take_flag = [&](std::string_view flag) {
    bool seen = false;
    std::erase_if(args, [&](const std::string& a) { return a == flag ? (seen = true) : false; });
    return seen;
  };
  opts.stress = take_flag("--stress");
  opts.docstrings = take_flag("--docstrings");
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--compile") continue;
    if (i + 1 == args.size()) return std::nullopt;
    opts.compile_output = args[i + 1];
    args.erase(args.begin() + i, args.begin() + i + 2);
    break;
  }
  if (args.empty()) return std::nullopt;
  opts.arguments = std::move(args);
  return opts;
}

std::vector<std::filesystem::path> tpy_search_dirs(std::string_view file,
                                                   const std::optional<std::string>& tpy_path) {
  std::vector<std::filesystem::path> dirs;
  std::filesystem::path p{std::string(file)};
  // A root has no parent component of its own: its parent is itself.
  dirs.push_back(p.has_relative_path() ? p.parent_path() : std::filesystem::path("."));
  if (tpy_path) {
    std::string_view rest = *tpy_path;
    while (true) {
      size_t colon = rest.find(':');
      std::string_view piece = rest.substr(0, colon);
      if (!piece.empty()) dirs.emplace_back(std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return dirs;
}

int tpy_main(std::vector<std::string> args, void (*extend)(Vm& vm)) {
  std::optional<TpyOptions> opts = parse_tpy_args(std::move(args));
  if (!opts) {
    err_line(kTpyUsage);
    return 2;
  }
  const std::string& file = opts->arguments.front();
  std::string error;
  std::optional<std::string> source = read_file(file, error);
  if (!source) {
    err_line("tpy: " + file + ": " + error);
    return 2;
  }

  std::optional<std::string> tpy_path;
  if (const char* env = std::getenv("TPY_PATH"); env && is_valid_utf8(env)) tpy_path = env;
  uint64_t budget = default_heap_budget(1);
  if (const char* env = std::getenv("TPY_HEAP_BUDGET"); env && *env) {
    std::optional<uint64_t> n = parse_size(env);
    if (!n) {
      err_line("tpy: TPY_HEAP_BUDGET needs a size: 512mb, 2gb, 0 for none");
      return 2;
    }
    budget = *n;
  }
  auto vm = Vm::create(std::make_unique<NativeHost>(tpy_search_dirs(file, tpy_path)), install_runtime_and_ui);
  vm->heap_budget = budget;
  vm->argv = opts->arguments;
  vm->heap.set_stress(opts->stress);
  vm->keep_docstrings = !opts->compile_output || opts->docstrings;
  compile::install_compiler(*vm);
  if (extend) extend(*vm);

  // The path is read as bytes but named in __file__ and tracebacks as str.
  const std::string file_text = utf8_lossy(file);
  auto code = compile::compile_source(*vm, *source, file_text);
  if (!code) {
    err_line("SyntaxError: " + code.error());
    return 1;
  }

  if (!opts->compile_output) {
    VmResult r = vm->run_main(*code, file_text);
    if (r.is_ok()) return 0;
    int status = 1;
    if (is_system_exit(*vm, r.value)) {
      status = exit_status(*vm, r.value);
    } else {
      std::string text = vm->format_exception(r.value);
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    return status;
  }

  auto image = serialise(*vm, **code);
  if (!image) {
    err_line("tpy: cannot serialise: " + image.error());
    return 1;
  }
  if (!write_image(*opts->compile_output, *image, error)) {
    err_line("tpy: cannot write " + *opts->compile_output + ": " + error);
    return 1;
  }
  return 0;
}

}  // namespace tessaran
