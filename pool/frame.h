// The worker protocol's frames: a 4-byte little-endian length (5 + the
// payload), a kind byte, a 4-byte little-endian id, then the payload.
// Encoding builds one buffer per frame; FrameReader takes bytes as they
// come and gives whole frames, refusing a length past its cap before
// anything is allocated for the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

enum class WorkerFrameKind : std::uint8_t {
  Request = 1,
  ResponseHead = 2,
  NextChunk = 3,
  Chunk = 4,
  Cancel = 5,
  Publish = 6,
  Broadcast = 7,
  CorsQuery = 8,
  CorsAnswer = 9,
  Hello = 10,
};

struct WorkerFrame {
  std::uint8_t kind = 0;  // a WorkerFrameKind, or whatever the peer sent
  std::uint32_t id = 0;
  std::string payload;
};

inline constexpr std::size_t kFrameHeader = 9;
// The most a frame's length field may say, whatever the body limit.
inline constexpr std::uint64_t kMaxFrameLength = 64ull << 20;

// The cap on a frame's length: the body limit plus room for the JSON head,
// at most kMaxFrameLength.
[[nodiscard]] std::uint64_t frame_length_cap(std::uint64_t body_limit);

// The whole frame: length, kind, id, payload.
[[nodiscard]] std::string encode_frame(WorkerFrameKind kind, std::uint32_t id, std::string_view payload);
// A payload made of a 4-byte JSON length, the JSON text and the rest.
[[nodiscard]] std::string json_payload(std::string_view json, std::string_view rest);

// Reads frames from a byte stream. A length below 5 gives an empty payload.
class FrameReader {
 public:
  enum class Status { frame, need_more, too_long };
  explicit FrameReader(std::uint64_t cap) : cap_(cap) {}
  // Appends bytes to what is buffered.
  void feed(std::string_view bytes) { buf_.append(bytes); }
  // The next whole frame from what was fed, need_more, or too_long (the
  // length field passed the cap: the stream cannot go on).
  [[nodiscard]] Status next(WorkerFrame& out);
  [[nodiscard]] std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::uint64_t cap_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// The 4-byte head length and the head JSON of a Request or ResponseHead
// payload, and where the rest starts; nothing when the length runs past
// the payload or there is no length.
struct SplitPayload {
  std::string_view json;
  std::string_view rest;
};
[[nodiscard]] std::optional<SplitPayload> split_json_payload(std::string_view payload);

[[nodiscard]] std::uint32_t read_le32(const char* p);
void put_le32(std::string& out, std::uint32_t v);

}  // namespace tessaran
