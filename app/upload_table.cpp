// UploadTable and spool files. Deletions happen under the table's lock, so
// a released id never names a file that is still being deleted.
#include "app/upload_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "app/spool.h"

namespace tessaran {

namespace {

std::atomic<std::uint64_t> g_next_id{1};

struct Table {
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::filesystem::path> entries;
};

Table& table() {
  static Table* t = new Table;  // never freed: used until the process ends
  return *t;
}

std::unique_lock<std::mutex> lock(Table& t) {
  try {
    return std::unique_lock<std::mutex>(t.mu);
  } catch (...) {
    std::fputs("the upload table is poisoned\n", stderr);
    std::abort();
  }
}

}  // namespace

std::uint64_t next_upload_id() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

void insert_upload(std::uint64_t id, std::filesystem::path path) {
  Table& t = table();
  auto l = lock(t);
  t.entries[id] = std::move(path);
}

std::optional<std::filesystem::path> with_upload(std::uint64_t id) {
  Table& t = table();
  auto l = lock(t);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> remove_upload(std::uint64_t id) {
  Table& t = table();
  auto l = lock(t);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return std::nullopt;
  std::filesystem::path p = std::move(it->second);
  t.entries.erase(it);
  return p;
}

void release_uploads(std::span<const std::uint64_t> ids) {
  if (ids.empty()) return;
  Table& t = table();
  auto l = lock(t);
  for (std::uint64_t id : ids) {
    auto it = t.entries.find(id);
    if (it == t.entries.end()) continue;
    ::unlink(it->second.c_str());
    t.entries.erase(it);
  }
}

std::expected<SpoolFile, std::string> create_spool_file(std::uint64_t id) {
  auto dir = prepare_spool_dir(upload_spool_dir());
  if (!dir) return std::unexpected(dir.error());
  SpoolFile f;
  f.path = *dir / ("part-" + std::to_string(id));
  f.fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f.fd < 0) return std::unexpected(f.path.string() + ": " + std::strerror(errno));
  return f;
}

}  // namespace tessaran
