// The tpy program: run one source file as __main__, or compile it to a TBC2
// file. Returns the process exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

inline constexpr std::string_view kTpyUsage =
    "usage: tpy [--stress] [--docstrings] [--compile OUT.tbc] FILE.py";

struct TpyOptions {
  bool stress = false;
  bool docstrings = false;
  std::optional<std::string> compile_output;
  std::vector<std::string> arguments;  // FILE first
};

// Removes the options from args (program name already dropped); none when no
// FILE is left or "--compile" has no OUT.
std::optional<TpyOptions> parse_tpy_args(std::vector<std::string> args);
// FILE's directory, then the non-empty ":"-separated entries of tpy_path.
std::vector<std::filesystem::path> tpy_search_dirs(std::string_view file,
                                                   const std::optional<std::string>& tpy_path);
class Vm;
// extend, when given, runs on the new Vm before FILE is compiled: an
// embedder's chance to register modules of its own.
int tpy_main(std::vector<std::string> args, void (*extend)(Vm& vm) = nullptr);

}  // namespace tessaran
