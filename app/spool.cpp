// Upload spool directories: safe creation of a predictable path, and the
// removal of those whose processes are gone.
#include "app/spool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tessaran {

namespace {

constexpr std::string_view kPrefix = "tessaran-upload-";

std::filesystem::path spool_base() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

}  // namespace

std::filesystem::path upload_spool_dir() { return spool_base() / (std::string(kPrefix) + std::to_string(::getpid())); }

std::size_t remove_stale_spools() {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(spool_base(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const std::string_view digits = std::string_view(name).substr(kPrefix.size());
    pid_t pid = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask about
    struct stat st{};
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::error_code rm;
    if (S_ISLNK(st.st_mode)) std::filesystem::remove(entry.path(), rm);
    else if (S_ISDIR(st.st_mode)) std::filesystem::remove_all(entry.path(), rm);
    else continue;
    if (!rm) ++removed;
  }
  return removed;
}

void remove_upload_spool() {
  std::error_code ec;
  std::filesystem::remove_all(upload_spool_dir(), ec);
}

std::expected<std::filesystem::path, std::string> prepare_spool_dir(const std::filesystem::path& dir) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(dir.string() + ": " + why);
  };
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail("is not a directory");
  if (st.st_uid != ::geteuid()) return fail("belongs to another user");
  if ((st.st_mode & 077) != 0) return fail("is open to other users");
  return dir;
}

}  // namespace tessaran
