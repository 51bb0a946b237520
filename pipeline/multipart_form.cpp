// FormReader: the multipart path of reading a request body. Spool writes
// are plain blocking writes on the worker thread: pieces under
// kDirectPiece are gathered into blocks of kSpoolBlock bytes at most (one
// such block held per file being read), larger ones are written as they
// lie. A file part that passes kReserveAfter has what the declared body
// can still hold reserved on disk at once (fallocate), trimmed to its size
// when the part ends.
#include "pipeline/multipart_form.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/upload_table.h"
#include "lib/builtins/codec.h"
#include "vm/text.h"

namespace tessaran {

namespace {
constexpr std::size_t kSpoolBlock = 64 * 1024;
constexpr std::size_t kDirectPiece = 32 * 1024;
// Small files (most of a form's) never pay for a reservation.
constexpr std::uint64_t kReserveAfter = 1024 * 1024;
constexpr std::uint64_t kReserveStep = 64 * 1024;
}  // namespace

FormReader::FormReader(std::string_view boundary, std::uint64_t upload_limit,
                       std::optional<std::uint64_t> body_length)
    : reader_(boundary),
      upload_limit_(upload_limit),
      body_length_(body_length.value_or(0)),
      trailer_min_(boundary.size() + 6) {}

FormReader::~FormReader() {
  drop_open_file();
  std::vector<std::uint64_t> ids;
  for (const auto& u : uploads_) ids.push_back(u.id);
  release_uploads(ids);
}

std::vector<Upload> FormReader::take_uploads() {
  std::vector<Upload> out = std::move(uploads_);
  uploads_.clear();
  return out;
}

void FormReader::drop_open_file() {
  std::string().swap(pending_);
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

FormReader::Result FormReader::fail(std::string why) {
  if (!failed_) {
    failed_ = true;
    failure_ = std::move(why);
  }
  drop_open_file();
  std::vector<std::uint64_t> ids;
  for (const auto& u : uploads_) ids.push_back(u.id);
  release_uploads(ids);
  uploads_.clear();
  return Result::failed;
}

FormReader::Result FormReader::fail_input(std::string_view why) {
  if (failed_) return Result::failed;
  std::string prefix = reader_.in_part_data() ? "the multipart body ended early: " : "the multipart body is malformed: ";
  return fail(prefix + std::string(why));
}

FormReader::Result FormReader::settle(MultipartReader::Status s) {
  using S = MultipartReader::Status;
  switch (s) {
    case S::need_more: return Result::more;
    case S::done: return Result::done;
    case S::malformed: return fail("the multipart body is malformed: " + reader_.error());
    case S::ended_early: return fail("the multipart body ended early: " + reader_.error());
    case S::stopped: return fail(failure_);
  }
  return Result::failed;
}

FormReader::Result FormReader::feed(std::string_view bytes) {
  if (failed_) return Result::failed;
  fed_ += bytes.size();
  return settle(reader_.feed(bytes, *this));
}

FormReader::Result FormReader::finish() {
  if (failed_) return Result::failed;
  return settle(reader_.finish());
}

bool FormReader::count(std::size_t n) {
  total_ += n;
  if (total_ <= upload_limit_) return true;
  failed_ = over_limit_ = true;
  failure_ = "the upload is larger than " + std::to_string(upload_limit_) + " bytes";
  return false;
}

bool FormReader::on_part(PartHead head) {
  if (++parts_ > kMaxFormParts) {
    failed_ = over_limit_ = true;
    failure_ = "the multipart body is malformed: more than " + std::to_string(kMaxFormParts) + " parts";
    return false;
  }
  head_ = std::move(head);
  text_.clear();
  written_ = 0;
  reserved_ = false;
  reserved_end_ = 0;
  if (!head_.filename) return true;
  id_ = next_upload_id();
  auto f = create_spool_file(id_);
  if (!f) {
    failed_ = storage_failed_ = true;
    failure_ = f.error();
    return false;
  }
  fd_ = f->fd;
  path_ = f->path.string();
  return true;
}

bool FormReader::on_data(std::string_view bytes) {
  if (!count(bytes.size())) return false;
  if (fd_ < 0) {
    text_bytes_ += bytes.size();
    if (text_bytes_ > kMaxFormTextBytes) {
      failed_ = over_limit_ = true;
      failure_ = "the multipart body is malformed: its text fields are larger than " +
                 std::to_string(kMaxFormTextBytes) + " bytes";
      return false;
    }
    text_.append(bytes);
    return true;
  }
  // Small pieces (HTTP/2 frames and their halves, a short read) gather
  // into a block; a large piece (an HTTP/1 read), or one that fills the
  // block, goes out with what is held in one write, from where it lies.
  if (bytes.size() < kDirectPiece && pending_.size() + bytes.size() < kSpoolBlock) {
    if (pending_.capacity() < kSpoolBlock) pending_.reserve(kSpoolBlock);
    pending_.append(bytes);
    return true;
  }
  bool ok = write_out(pending_, bytes);
  pending_.clear();
  if (ok && !reserved_ && written_ >= kReserveAfter) reserve_rest();
  return ok;
}

// Blocks reserved ahead cost the page cache's writes much less than ext4's
// delayed allocation, which books every 4 KiB block as it is written (a
// quarter of the upload path's CPU). The part ends at least a closing
// delimiter before the body does; the reservation stops short of that, on
// a kReserveStep multiple, so that a single file's reservation ends inside
// it: blocks freed again cost a trim, and on a disk mounted with discard
// each freed run waits for the device. A failure here is no failure: the
// writes then allocate as they go.
void FormReader::reserve_rest() {
  reserved_ = true;
  const std::uint64_t from = (written_ + kReserveStep - 1) / kReserveStep * kReserveStep;
  if (body_length_ < fed_ + trailer_min_) return;
  std::uint64_t end = written_ + pending_.size() + (body_length_ - fed_ - trailer_min_);
  end = std::min(end, upload_limit_) / kReserveStep * kReserveStep;
  if (end <= from) return;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(end - from)) == 0)
    reserved_end_ = end;
}

bool FormReader::flush() {
  if (pending_.empty()) return true;
  bool ok = write_out(pending_, {});
  pending_.clear();
  return ok;
}

bool FormReader::write_out(std::string_view first, std::string_view second) {
  while (!first.empty() || !second.empty()) {
    iovec iov[2];
    int n_iov = 0;
    if (!first.empty()) iov[n_iov++] = {const_cast<char*>(first.data()), first.size()};
    if (!second.empty()) iov[n_iov++] = {const_cast<char*>(second.data()), second.size()};
    ssize_t n = ::writev(fd_, iov, n_iov);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || n == 0) {
      failed_ = storage_failed_ = true;
      failure_ = path_ + ": " + (n < 0 ? std::strerror(errno) : "failed to write whole buffer");
      return false;
    }
    auto done = static_cast<std::size_t>(n);
    written_ += done;
    std::size_t from_first = std::min(done, first.size());
    first.remove_prefix(from_first);
    second.remove_prefix(done - from_first);
  }
  return true;
}

bool FormReader::on_part_end() {
  if (fd_ < 0) {
    std::string text = is_valid_utf8(text_)
                           ? std::move(text_)
                           : decode_utf8_replace(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
    fields_.emplace_back(std::move(head_.name), std::move(text));
    text_.clear();
    return true;
  }
  if (!flush()) return false;
  std::string().swap(pending_);
  // What the reservation held past the file's end goes back (a part that
  // others follow).
  if (reserved_end_ > written_) (void)::ftruncate(fd_, static_cast<off_t>(written_));
  if (::close(fd_) != 0) {
    fd_ = -1;
    ::unlink(path_.c_str());
    failed_ = true;
    failure_ = path_ + ": " + std::strerror(errno);
    return false;
  }
  fd_ = -1;
  insert_upload(id_, path_);
  Upload u;
  u.field = std::move(head_.name);
  u.filename = std::move(*head_.filename);
  u.content_type = head_.content_type.value_or("application/octet-stream");
  u.size = written_;
  u.id = id_;
  uploads_.push_back(std::move(u));
  return true;
}

}  // namespace tessaran
