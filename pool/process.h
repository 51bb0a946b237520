// The CPython worker processes: the launch record, the process table (one
// slot per worker index, behind one mutex), launching a worker into a
// process group of its own, the worker token, and stopping every worker.
// A slot holds the current generation of its index; a launch replaces (and
// reaps) the one before. The token never leaves the process except in the
// workers' environment.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

struct WorkerChild {
  pid_t pid = 0;
  bool ended = false;  // reaped; `status` is its wait status
  int status = 0;
};

struct WorkerProcessTable {
  explicit WorkerProcessTable(std::size_t n) : slots(n), groups(new std::atomic<pid_t>[n]), count(n) {
    for (std::size_t i = 0; i < n; ++i) groups[i] = 0;
  }
  std::mutex mu;
  std::vector<std::optional<WorkerChild>> slots;
  // The current group of each index, readable without the mutex by the
  // last-moment kill of a process that ends at once.
  std::unique_ptr<std::atomic<pid_t>[]> groups;
  std::size_t count;
};

struct WorkerLaunch {
  std::string python;  // the interpreter command, found on PATH
  std::filesystem::path app;
  std::vector<std::filesystem::path> paths;  // --path
  std::string socket;                        // "tcp:127.0.0.1:<port>"
  std::filesystem::path shared_dir;
  std::string pythonpath;
  std::shared_ptr<WorkerProcessTable> processes;
};

// The workers' PYTHONPATH: the --path directories, the tessaran_server
// package's directory, then the server's own PYTHONPATH. The error names
// an element that the platform's list separator cannot carry.
[[nodiscard]] std::expected<std::string, std::string> join_pythonpath(const std::vector<std::filesystem::path>& paths,
                                                                      const std::filesystem::path& package,
                                                                      const char* inherited);

// Starts the worker of `index` and records it; the error is the operating
// system's text (the interpreter not found, among others).
[[nodiscard]] std::expected<void, std::string> spawn_cpython_worker(const WorkerLaunch& launch, std::size_t index);

// The run's worker token: 64 lowercase hex digits from 32 random bytes of
// the operating system, made on first use.
[[nodiscard]] const std::string& worker_token();
// Constant-time comparison with the token (length first).
[[nodiscard]] bool token_matches(std::string_view presented);

// Set by the pool's stop; the connection tasks read it before a restart.
[[nodiscard]] bool pool_stopping();
void set_pool_stopping();

// "exit code: N", or "signal N" for a process a signal ended (a wait status).
[[nodiscard]] std::string exit_status_text(int status);

// Sends SIGTERM to each worker's group, waits up to `grace` (polling every
// 20 ms) and kills what still runs; holds the table throughout.
void stop_worker_processes(WorkerProcessTable& table, std::chrono::nanoseconds grace);
// Kills every worker's group at once and reaps them (a failed start-up).
void kill_worker_processes(WorkerProcessTable& table);
// SIGKILL to every worker's group, taking no lock and reaping nothing.
void kill_worker_groups_now(const WorkerProcessTable& table);

}  // namespace tessaran
