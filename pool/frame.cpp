// Frame encoding and the incremental reader. The reader keeps unread bytes
// in one buffer and compacts it once half of it has been consumed, so a
// long connection does not grow it.
#include "pool/frame.h"

#include <algorithm>

namespace tessaran {

std::uint64_t frame_length_cap(std::uint64_t body_limit) {
  // Headers, path, query and form fields travel in the JSON head beside the
  // body; 1 MiB covers what the HTTP layer lets through for them.
  constexpr std::uint64_t kHeadRoom = 1ull << 20;
  return std::min(kMaxFrameLength, body_limit + kHeadRoom + 5);
}

std::uint32_t read_le32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void put_le32(std::string& out, std::uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
               static_cast<char>((v >> 24) & 0xff)};
  out.append(b, 4);
}

std::string encode_frame(WorkerFrameKind kind, std::uint32_t id, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeader + payload.size());
  put_le32(out, static_cast<std::uint32_t>(payload.size() + 5));
  out.push_back(static_cast<char>(kind));
  put_le32(out, id);
  out.append(payload);
  return out;
}

std::string json_payload(std::string_view json, std::string_view rest) {
  std::string out;
  out.reserve(4 + json.size() + rest.size());
  put_le32(out, static_cast<std::uint32_t>(json.size()));
  out.append(json);
  out.append(rest);
  return out;
}

FrameReader::Status FrameReader::next(WorkerFrame& out) {
  std::size_t have = buf_.size() - pos_;
  if (have < kFrameHeader) return Status::need_more;
  const char* p = buf_.data() + pos_;
  std::uint32_t length = read_le32(p);
  if (length > cap_) return Status::too_long;
  std::size_t payload = length < 5 ? 0 : length - 5;
  if (have < kFrameHeader + payload) return Status::need_more;
  out.kind = static_cast<std::uint8_t>(p[4]);
  out.id = read_le32(p + 5);
  out.payload.assign(p + kFrameHeader, payload);
  pos_ += kFrameHeader + payload;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return Status::frame;
}

std::optional<SplitPayload> split_json_payload(std::string_view payload) {
  if (payload.size() < 4) return std::nullopt;
  std::uint32_t j = read_le32(payload.data());
  if (j > payload.size() - 4) return std::nullopt;
  return SplitPayload{payload.substr(4, j), payload.substr(4 + j)};
}

}  // namespace tessaran
