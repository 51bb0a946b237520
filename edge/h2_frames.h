// HTTP/2 frames as bytes: the 9-byte head, the checks every received frame
// passes before its payload is looked at (sizes, stream ids, padding,
// SETTINGS values), and the writers of the frames a server sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaran::h2 {

enum FrameType : std::uint8_t {
  kData = 0x0,
  kHeaders = 0x1,
  kPriority = 0x2,
  kRstStream = 0x3,
  kSettings = 0x4,
  kPushPromise = 0x5,
  kPing = 0x6,
  kGoaway = 0x7,
  kWindowUpdate = 0x8,
  kContinuation = 0x9,
};

enum Flag : std::uint8_t {
  kEndStream = 0x1,
  kAck = 0x1,
  kEndHeaders = 0x4,
  kPadded = 0x8,
  kPriorityFlag = 0x20,
};

enum ErrorCode : std::uint32_t {
  kNoError = 0x0,
  kProtocolError = 0x1,
  kInternalError = 0x2,
  kFlowControlError = 0x3,
  kSettingsTimeout = 0x4,
  kStreamClosed = 0x5,
  kFrameSizeError = 0x6,
  kRefusedStream = 0x7,
  kCancel = 0x8,
  kCompressionError = 0x9,
  kConnectError = 0xa,
  kEnhanceYourCalm = 0xb,
  kInadequateSecurity = 0xc,
  kHttp11Required = 0xd,
};

enum SettingId : std::uint16_t {
  kHeaderTableSize = 0x1,
  kEnablePush = 0x2,
  kMaxConcurrentStreams = 0x3,
  kInitialWindowSize = 0x4,
  kMaxFrameSize = 0x5,
  kMaxHeaderListSize = 0x6,
  kEnableConnectProtocol = 0x8,
};

inline constexpr std::size_t kHeadSize = 9;
inline constexpr std::uint32_t kDefaultMaxFrame = 16384;
inline constexpr std::uint32_t kLargestFrame = (1u << 24) - 1;
inline constexpr std::int64_t kMaxWindow = 0x7fffffff;
inline constexpr std::uint32_t kDefaultWindow = 65535;
inline constexpr std::string_view kPreface{"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24};

struct FrameHead {
  std::uint32_t length = 0;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;  // the reserved bit cleared
};

[[nodiscard]] FrameHead parse_head(const std::uint8_t* p);

// What a received frame's check found: nothing wrong, an error that ends
// the connection, or one that resets only the frame's stream.
struct Fault {
  enum Kind : std::uint8_t { none, connection, stream } kind = none;
  std::uint32_t code = kNoError;
  [[nodiscard]] explicit operator bool() const { return kind != none; }
};

// The checks of a whole frame (head and payload) that need no stream state:
// the size against `max_frame` (the largest we advertised), the stream id a
// type must or must not have, fixed payload sizes, padding that does not
// fit, a stream depending on itself, a zero window increment, SETTINGS
// values out of range. A PUSH_PROMISE from a client is always a fault.
[[nodiscard]] Fault check_frame(const FrameHead& h, const std::uint8_t* payload, std::uint32_t max_frame);

// The payload of a DATA or HEADERS frame without its padding and, for
// HEADERS, without the priority fields. Only for frames check_frame passed.
[[nodiscard]] std::string_view frame_content(const FrameHead& h, const std::uint8_t* payload);

[[nodiscard]] inline std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Writers: each appends one whole frame to `out`.
void put_head(std::string& out, std::uint32_t length, std::uint8_t type, std::uint8_t flags, std::uint32_t stream);
void put_settings(std::string& out, const std::pair<std::uint16_t, std::uint32_t>* entries, std::size_t n);
void put_settings_ack(std::string& out);
void put_ping(std::string& out, const std::uint8_t* opaque, bool ack);
void put_goaway(std::string& out, std::uint32_t last_stream, std::uint32_t code);
void put_rst_stream(std::string& out, std::uint32_t stream, std::uint32_t code);
void put_window_update(std::string& out, std::uint32_t stream, std::uint32_t increment);
// A header block as HEADERS and, past `max_frame`, CONTINUATION frames.
void put_header_block(std::string& out, std::uint32_t stream, std::string_view block, bool end_stream,
                      std::uint32_t max_frame);

}  // namespace tessaran::h2
