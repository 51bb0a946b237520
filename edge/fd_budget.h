// The process-wide count of descriptors held by connections and by answer
// files, against the process's descriptor limit. Connections stop being
// admitted a reserve short of the limit and answer files twice that short,
// so a flood of either leaves room to accept, to read small files, and for
// the metrics listener and /healthz.
#pragma once

#include <cstddef>

namespace tessaran {

// Takes one descriptor's place for a connection; false when the reserve is reached.
[[nodiscard]] bool fd_budget_take_connection();
// Takes one descriptor's place for an open answer file; false when short.
[[nodiscard]] bool fd_budget_take_file();
// Gives back a place taken by either.
void fd_budget_give();
[[nodiscard]] std::size_t fd_budget_in_use();

}  // namespace tessaran
