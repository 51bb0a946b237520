// Reload on change (--watch): the "watch" thread polls the app's .py files
// every 300 ms; a change that loads in a throw-away runtime sets the restart
// flag and fires the stop signal, one that does not is reported and the old
// app keeps serving. After the workers end, restart_self replaces this
// process in place with the same program and arguments (same pid).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ops/settings.h"

namespace tessaran {

// (path, last-write time in ns), one per .py file under dir, sorted by path.
// Names starting with ".", "__pycache__" and "node_modules" are skipped;
// what cannot be read is skipped silently.
using Snapshot = std::vector<std::pair<std::filesystem::path, std::int64_t>>;
[[nodiscard]] Snapshot snapshot_app_files(const std::filesystem::path& dir);

// Takes the first snapshot here and starts the thread "watch"; the error
// is the system's text when the thread cannot be started. After a change
// has fired the stop signal, what is still in flight gets `grace`: then
// the restart happens from the watch thread whatever still runs.
[[nodiscard]] std::expected<void, std::string> start_watch(const AppSettings& settings,
                                                           std::chrono::nanoseconds grace);

// The main listening socket kept across a restart: restart_self hands it
// to the new image (connections made meanwhile wait in its backlog), which
// takes it with take_inherited_listener instead of binding its address.
void keep_listener_for_restart(int fd);
// The listening socket a restart handed over, made close-on-exec again;
// none when there was none or it is no listening socket.
[[nodiscard]] std::optional<int> take_inherited_listener();

// Whether a reload asked for a restart.
[[nodiscard]] bool restart_requested();

// execv of this program with the arguments it was started with; returns
// only with the system's error text.
[[nodiscard]] std::string restart_self();

}  // namespace tessaran
