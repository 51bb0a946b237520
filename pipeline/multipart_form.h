// A multipart/form-data body taken apart for the app: text parts become
// form fields, file parts are spooled to disk and entered in the
// UploadTable. Bounded: the data of all parts together under the upload
// limit, at most kMaxFormParts parts and kMaxFormTextBytes bytes of text
// fields held in memory. A reader that fails, or is dropped before its
// uploads are taken, deletes what it wrote: no spool file outlives it
// unless handed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/request.h"
#include "pipeline/multipart.h"

namespace tessaran {

inline constexpr std::size_t kMaxFormParts = 1000;
inline constexpr std::size_t kMaxFormTextBytes = 1024 * 1024;

class FormReader : private MultipartSink {
 public:
  enum class Result { more, done, failed };

  // `boundary` must be usable (usable_boundary). `body_length`, when the
  // head declares it, bounds what a file part can still grow by: a large
  // file gets its disk blocks reserved ahead (see on_data).
  FormReader(std::string_view boundary, std::uint64_t upload_limit,
             std::optional<std::uint64_t> body_length = std::nullopt);
  ~FormReader() override;
  FormReader(const FormReader&) = delete;
  FormReader& operator=(const FormReader&) = delete;

  [[nodiscard]] Result feed(std::string_view bytes);
  // The body has ended.
  [[nodiscard]] Result finish();
  // The body stopped arriving, or broke off: the failure for where it was.
  [[nodiscard]] Result fail_stalled() { return fail_input("the request body stalled"); }
  [[nodiscard]] Result fail_broken() { return fail_input("the request body broke off"); }
  // The failure's message (after failed): the answer's text.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // Whether the failure was the spool's (a file not made or not written:
  // a full or broken disk), not the body's; failure() then names the path.
  [[nodiscard]] bool storage_failed() const { return storage_failed_; }
  // Whether the failure was one of the bounds (the upload limit, the part
  // count, the text held in memory) rather than a body that is not a form.
  [[nodiscard]] bool over_limit() const { return over_limit_; }

  // After done: the fields and uploads, in part order. The uploads are the
  // caller's to release from then on.
  [[nodiscard]] TextPairs take_fields() { return std::move(fields_); }
  [[nodiscard]] std::vector<Upload> take_uploads();

 private:
  bool on_part(PartHead head) override;
  bool on_data(std::string_view bytes) override;
  bool on_part_end() override;
  bool count(std::size_t n);
  Result fail(std::string why);
  Result fail_input(std::string_view why);
  void drop_open_file();
  bool write_out(std::string_view first, std::string_view second);
  bool flush();
  void reserve_rest();
  Result settle(MultipartReader::Status s);

  MultipartReader reader_;
  std::uint64_t upload_limit_;
  std::uint64_t total_ = 0;
  std::size_t text_bytes_ = 0;
  std::size_t parts_ = 0;
  TextPairs fields_;
  std::vector<Upload> uploads_;
  // The part being read.
  PartHead head_;
  std::string text_;
  int fd_ = -1;
  std::string path_;
  std::uint64_t id_ = 0;
  std::uint64_t written_ = 0;
  // Body bytes fed so far, and the declared length (0: not known).
  std::uint64_t fed_ = 0;
  std::uint64_t body_length_ = 0;
  // Bytes after a file part's data at the least: CRLF "--" boundary and
  // "--" or CRLF.
  std::uint64_t trailer_min_;
  // The open file's reservation was tried; where it ends (0: none made).
  bool reserved_ = false;
  std::uint64_t reserved_end_ = 0;
  // File bytes not yet written: pieces arrive as the reads and frames cut
  // them (an HTTP/2 DATA frame often in two), and are written in blocks.
  std::string pending_;
  std::string failure_;
  bool failed_ = false;
  bool storage_failed_ = false;
  bool over_limit_ = false;
};

}  // namespace tessaran
