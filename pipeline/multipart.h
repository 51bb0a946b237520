// An incremental multipart/form-data reader. Bytes are pushed in pieces of
// any size; parts are handed to a sink as they are found: the part's head,
// its data in pieces, its end. It holds back only what may still turn out
// to be a delimiter (boundary length + 4 bytes), or one part's head while it
// is read (at most kMaxPartHead bytes), so memory does not grow with the
// body. Failures are told apart: `malformed` when the bytes at or between
// boundaries break the format, `ended_early` when the input ended inside a
// part's data.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

struct PartHead {
  std::string name;                     // empty when the part has none
  std::optional<std::string> filename;  // present (maybe empty) for a file part
  std::optional<std::string> content_type;
};

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  // Each returns false to stop the reader (the sink keeps its own reason).
  [[nodiscard]] virtual bool on_part(PartHead head) = 0;
  [[nodiscard]] virtual bool on_data(std::string_view bytes) = 0;
  [[nodiscard]] virtual bool on_part_end() = 0;
};

inline constexpr std::size_t kMaxPartHead = 16 * 1024;
inline constexpr std::size_t kMaxBoundary = 200;

// Whether a boundary can be used: 1 to 200 bytes, no CR, LF or NUL.
[[nodiscard]] bool usable_boundary(std::string_view boundary);

class MultipartReader {
 public:
  enum class Status { need_more, done, malformed, ended_early, stopped };

  // `boundary` must be usable.
  explicit MultipartReader(std::string_view boundary);

  // Pushes more of the body. need_more: give more; done: the closing
  // delimiter was read (later bytes are the epilogue and ignored);
  // stopped: a sink call returned false. A failure or done is final.
  [[nodiscard]] Status feed(std::string_view bytes, MultipartSink& sink);
  // The body has ended: done when the closing delimiter was read, else the
  // failure (ended_early inside a part's data, malformed elsewhere).
  [[nodiscard]] Status finish();

  // Whether the reader is inside a part's data (an input failure there is
  // an early end rather than a broken boundary).
  [[nodiscard]] bool in_part_data() const { return state_ == State::data; }
  // The reason of the last malformed or ended_early status.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  enum class State { preamble, after_delimiter, head, data, epilogue, failed };

  Status fail(Status s, std::string why);
  // Reads on from data[pos]; pos moves past what was handed on or dropped.
  Status run(std::string_view data, std::size_t& pos, MultipartSink& sink);
  [[nodiscard]] bool parse_head(std::string_view head, PartHead& out);

  std::string dash_boundary_;  // "--" boundary
  std::string delimiter_;      // CRLF "--" boundary
  // Bytes of earlier pieces not yet handed on (a possible delimiter's
  // start, or a part's head not yet whole); a piece is read where it lies
  // and only what it leaves over is copied here.
  std::string buf_;
  State state_ = State::preamble;
  bool at_start_ = true;
  Status final_ = Status::need_more;
  std::string error_;
};

// The delimiter searches the reader picks from by what the CPU has, each
// giving where `delim` first occurs in `hay` or npos (for the tests, which
// run every one this CPU can).
namespace multipart_detail {
#if defined(__x86_64__)
[[nodiscard]] std::size_t find_delimiter_avx2(std::string_view hay, std::string_view delim);
[[nodiscard]] std::size_t find_delimiter_avx512(std::string_view hay, std::string_view delim);
#endif
[[nodiscard]] std::size_t find_delimiter_plain(std::string_view hay, std::string_view delim);
}  // namespace multipart_detail

}  // namespace tessaran
