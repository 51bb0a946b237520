// The version texts the runtime reports about itself.
#pragma once

namespace tessaran {

// sys.version of every runtime instance.
inline constexpr const char* kPythonVersion = "3.14.0 (tessaran)";
// The build's own version (the project version).
const char* build_version();

}  // namespace tessaran
