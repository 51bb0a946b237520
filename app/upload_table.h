// The process-wide UploadTable: upload id -> spool file path, behind one
// mutex, and the id counter. An entry lives from insert_upload until
// discard or the release at the end of its request; the spool file with it.
// Spool files are made here too: "part-<id>" in the spool directory,
// created exclusively (never through a link, never an existing file), mode
// 0600, in a 0700 directory that is ours.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tessaran {

[[nodiscard]] std::uint64_t next_upload_id();
void insert_upload(std::uint64_t id, std::filesystem::path path);
[[nodiscard]] std::optional<std::filesystem::path> with_upload(std::uint64_t id);
[[nodiscard]] std::optional<std::filesystem::path> remove_upload(std::uint64_t id);
// Takes each entry out and deletes its file; unknown ids are skipped.
void release_uploads(std::span<const std::uint64_t> ids);

struct SpoolFile {
  int fd = -1;
  std::filesystem::path path;
};
// Opens a new spool file for upload `id` for writing. The error is the
// directory's or the file's path, ": " and the operating system's text.
[[nodiscard]] std::expected<SpoolFile, std::string> create_spool_file(std::uint64_t id);

}  // namespace tessaran
