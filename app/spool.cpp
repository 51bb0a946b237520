// Upload spool directory: safe creation of a predictable path.
#include "app/spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessaran {

std::filesystem::path upload_spool_dir() {
  const char* t = std::getenv("TMPDIR");
  std::filesystem::path base = (t && *t) ? t : "/tmp";
  return base / ("tessaran-upload-" + std::to_string(::getpid()));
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
