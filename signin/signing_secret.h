// Signing secrets kept in files: read one, or make one and store it, and the
// private-file writer that stores it (and the revocation file's append).
// Invariant: a file we create is never readable by anybody but its owner,
// and an existing secret file is never replaced unless it is missing or
// holds only white space.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaran {

// The secret of the file at `path`: its text trimmed of Unicode white
// space; a missing or blank file gets 64 fresh lower-case hex digits, which
// are written there (a failed write is reported and the secret is kept in
// memory only). A file that exists but cannot be read as UTF-8 text is an
// error naming it: replacing it would sign everybody out and destroy the
// operator's file. A readable-by-others file is warned about once.
[[nodiscard]] std::expected<std::string, std::string> load_signing_secret(const std::filesystem::path& path);

// Creates the missing directories above `path` with mode 0700.
void make_private_dirs(const std::filesystem::path& path);

// Replaces the file with `content` through a fresh temporary name in the
// same directory and a rename: created 0600, never written through a
// symbolic link that is already there.
[[nodiscard]] std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                                  std::string_view content);

// Appends `line` with one write, creating the file 0600 when missing; a
// symbolic link in its place is refused.
[[nodiscard]] std::expected<void, std::string> append_private_file(const std::filesystem::path& path,
                                                                   std::string_view line);

// 32 bytes from the operating system's random source as 64 hex digits.
[[nodiscard]] std::string fresh_secret_hex();

}  // namespace tessaran
