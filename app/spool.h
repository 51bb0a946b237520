// The upload spool directory of this process: "<temp>/tessaran-upload-<pid>".
// Its name is predictable, so it is created with mode 0700 and an existing
// entry is accepted only when it is a real directory (not a symbolic link)
// owned by us and closed to everyone else.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tessaran {

// TMPDIR (when set and non-empty) or /tmp, joined with the name.
[[nodiscard]] std::filesystem::path upload_spool_dir();

// Removes this process's spool directory with its contents; a missing one
// is fine. A symbolic link in its place is removed, never followed.
void remove_upload_spool();

// Removes the spool directories that processes now gone left under the
// same temporary directory (one killed with SIGKILL leaves its own): only
// "tessaran-upload-<pid>" entries of this user whose pid is no live process;
// a symbolic link by that name is removed, never followed. Gives how many.
std::size_t remove_stale_spools();

// Creates the directory (or checks the one there); the error names the path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_spool_dir(
    const std::filesystem::path& dir);

}  // namespace tessaran
