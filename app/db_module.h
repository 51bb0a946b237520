// The host module `_db`: SQLite databases for the app's scripts. connect,
// execute, query and batch give an asyncio future at once; the work runs as
// a task on this worker thread and its result reaches the future in the
// next host turn. Handles, tokens and results are per thread.
#pragma once

#include <optional>
#include <string>

namespace tessaran {

class Vm;

void register_db_module(Vm& vm);

// The `_db` step of a host turn: runs the tasks this thread's runtime has
// not reached yet (a hook is driven without it), then resolves the futures
// of every finished operation. The error is the rendered exception of a
// script call, or "_db._pending is missing".
[[nodiscard]] std::optional<std::string> resolve_db_completions(Vm& vm);

}  // namespace tessaran
