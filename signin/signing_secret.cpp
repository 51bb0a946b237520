// load_signing_secret and the private-file writers under it.
#include "signin/signing_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/rand.h>

#include "ops/log.h"
#include "vm/text.h"

namespace tessaran {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Writes all of `data` to `fd`; false with errno set on a failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Read { ok, missing, refused };

// The whole file; missing when nothing (or a dangling link) is at the path.
Read read_file(const std::filesystem::path& path, std::string& out, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Read::missing;
    why = os_error(errno);
    return Read::refused;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    ::close(fd);
    return Read::refused;
  }
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = os_error(errno);
      ::close(fd);
      return Read::refused;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (st.st_mode & (S_IRGRP | S_IROTH))
    write_stderr_line("tessaran-server: warning: the signing secret " + path.string() +
                      " is readable by other users: whoever reads it can sign in as anybody; chmod 600 it");
  ::close(fd);
  return Read::ok;
}

}  // namespace

std::string fresh_secret_hex() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // No secret at all is worse than a start-up that stops here.
    write_stderr_line("tessaran-server: the random source failed: no signing secret can be made");
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void make_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(parent, ec)) return;
  make_private_dirs(parent);
  (void)::mkdir(parent.c_str(), 0700);  // a failure shows in the write that follows
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path dir = path.parent_path();
  std::string name = path.filename().string();
  std::filesystem::path tmp = dir / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                                     fresh_secret_hex().substr(0, 12));
  // O_EXCL: never opens (or follows) anything that is already there.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // rename replaces a link at the path itself, never its target.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

std::expected<void, std::string> append_private_file(const std::filesystem::path& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  // One write of the whole line: concurrent appends never interleave inside a line.
  bool ok = true;
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  if (n < 0) ok = false;
  else if (static_cast<std::size_t>(n) != line.size()) ok = false, err = EIO;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) return std::unexpected(os_error(err));
  return {};
}

std::expected<std::string, std::string> load_signing_secret(const std::filesystem::path& path) {
  std::string text, why;
  Read got = read_file(path, text, why);
  if (got == Read::refused)
    return std::unexpected("the signing secret " + path.string() + " exists but cannot be read (" + why +
                           "): fix its permissions so this server can read it, or move it away to make a "
                           "new secret (which signs everyone out)");
  if (got == Read::ok) {
    if (!is_valid_utf8(text))
      return std::unexpected("the signing secret " + path.string() +
                             " is not UTF-8 text: restore the file, or move it away to make a new secret "
                             "(which signs everyone out)");
    std::string_view secret = trim_white_space(text);
    if (!secret.empty()) return std::string(secret);
  }
  std::string secret = fresh_secret_hex();
  make_private_dirs(path);
  if (auto w = write_private_file(path, secret); !w)
    write_stderr_line("tessaran-server: could not persist a signing secret at " + path.string() +
                      " \u2014 a restart signs everyone out");
  return secret;
}

}  // namespace tessaran
