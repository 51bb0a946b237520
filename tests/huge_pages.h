// Reads back how the kernel was asked to back a mapping, for tests of the
// page policy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace tessaran::testing {

// Whether the mapping holding p was marked for huge pages (its VmFlags list
// "hg"); nullopt when /proc/self/smaps has no mapping for it.
inline std::optional<bool> marked_huge(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    // A mapping's first line starts "lo-hi perms"; the lines after it are "Field: value".
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      inside = at >= lo && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return std::nullopt;
}

}  // namespace tessaran::testing
