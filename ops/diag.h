// The diagnostics output: events of the edge subsystem (targets "edge" and
// "edge::..."), at INFO or more severe, written to standard error once
// install_diagnostics has run. Before that, and for every other target or a
// lower level, events are dropped.
#pragma once

#include <string_view>

namespace tessaran {

enum class DiagLevel { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// Installs the facility; only the first call does anything.
void install_diagnostics();

// Whether an event of this target and level would be written now.
[[nodiscard]] bool diagnostics_enabled(DiagLevel level, std::string_view target);

// Writes one event line ("<time> <LEVEL> <target>: <message>") when enabled.
void diag_event(DiagLevel level, std::string_view target, std::string_view message);

// The filter alone: edge targets at INFO or more severe.
[[nodiscard]] bool diagnostics_filter(DiagLevel level, std::string_view target);

}  // namespace tessaran
