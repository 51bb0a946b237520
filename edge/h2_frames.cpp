// Frame heads, the stateless checks of received frames, and frame writers.
#include "edge/h2_frames.h"

#include <algorithm>

namespace tessaran::h2 {

// Reads frame heads, judges a received frame by its head and payload alone, and appends outgoing
// frames to a string. Order matters on receipt: parse_head takes nine bytes, then check_frame must
// pass before frame_content, which subtracts padding and priority lengths without testing them. A
// Fault says whether the connection or one stream is hit, and a default one means the frame
// passed. Nothing is kept between calls, so rules that depend on earlier frames are not checked
// here.
FrameHead parse_head(const std::uint8_t* p) {
  FrameHead h;
  h.length = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  h.type = p[3];
  h.flags = p[4];
  // The top bit is reserved in HTTP/2 and must be ignored on receipt.
  h.stream = get32(p + 5) & 0x7fffffffu;
  return h;
}

namespace {
constexpr Fault conn(std::uint32_t code) { return {Fault::connection, code}; }
constexpr Fault strm(std::uint32_t code) { return {Fault::stream, code}; }

Fault check_settings(const FrameHead& h, const std::uint8_t* p) {
  if (h.stream != 0) return conn(kProtocolError);
  if (h.flags & kAck) return h.length == 0 ? Fault{} : conn(kFrameSizeError);
  // Each entry is two bytes of id and four of value, so a multiple of six keeps the reads below
  // inside the payload: 12 gives entries at 0 and 6, 13 is refused.
  if (h.length % 6 != 0) return conn(kFrameSizeError);
  for (std::uint32_t at = 0; at < h.length; at += 6) {
    const std::uint16_t id = static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
    const std::uint32_t v = get32(p + at + 2);
    switch (id) {
      case kEnablePush:
      case kEnableConnectProtocol:
        if (v > 1) return conn(kProtocolError);
        break;
      case kInitialWindowSize:
        if (v > kMaxWindow) return conn(kFlowControlError);
        break;
      case kMaxFrameSize:
        if (v < kDefaultMaxFrame || v > kLargestFrame) return conn(kProtocolError);
        break;
      default: break;  // unknown settings are ignored
    }
  }
  return {};
}
}  // namespace

// `p` must hold the payload; it is read only after the length is known to cover the bytes needed.
Fault check_frame(const FrameHead& h, const std::uint8_t* p, std::uint32_t max_frame) {
  if (h.length > max_frame) return conn(kFrameSizeError);
  switch (h.type) {
    case kData: {
      if (h.stream == 0) return conn(kProtocolError);
      if (!(h.flags & kPadded)) return {};
      if (h.length < 1) return conn(kFrameSizeError);
      // The pad length byte counts in the length too: with length 10, a pad of 9 leaves no data
      // and passes, while 10 is refused.
      if (p[0] >= h.length) return conn(kProtocolError);
      return {};
    }
    case kHeaders: {
      if (h.stream == 0) return conn(kProtocolError);
      const std::uint32_t fixed = ((h.flags & kPadded) ? 1 : 0) + ((h.flags & kPriorityFlag) ? 5 : 0);
      if (h.length < fixed) return conn(kFrameSizeError);
      // The test above keeps this subtraction from wrapping. With both flags and length 20,
      // `fixed` is 6 and the pad may be at most 14.
      if ((h.flags & kPadded) && p[0] > h.length - fixed) return conn(kProtocolError);
      if (h.flags & kPriorityFlag) {
        const std::uint8_t* pri = p + ((h.flags & kPadded) ? 1 : 0);
        // A stream can't depend on itself. The mask drops the exclusive bit, which shares the
        // field with the stream number.
        if ((get32(pri) & 0x7fffffffu) == h.stream) return strm(kProtocolError);
      }
      return {};
    }
    case kPriority:
      if (h.stream == 0) return conn(kProtocolError);
      if (h.length != 5) return strm(kFrameSizeError);
      if ((get32(p) & 0x7fffffffu) == h.stream) return strm(kProtocolError);
      return {};
    case kRstStream:
      if (h.stream == 0) return conn(kProtocolError);
      if (h.length != 4) return conn(kFrameSizeError);
      return {};
    case kSettings: return check_settings(h, p);
    case kPushPromise: return conn(kProtocolError);  // a client never pushes
    case kPing:
      if (h.stream != 0) return conn(kProtocolError);
      if (h.length != 8) return conn(kFrameSizeError);
      return {};
    case kGoaway:
      if (h.stream != 0) return conn(kProtocolError);
      if (h.length < 8) return conn(kFrameSizeError);
      return {};
    case kWindowUpdate:
      if (h.length != 4) return conn(kFrameSizeError);
      // A zero increment on stream 0 concerns the window of the whole connection, so it ends that;
      // elsewhere just the stream fails.
      if ((get32(p) & 0x7fffffffu) == 0) return h.stream == 0 ? conn(kProtocolError) : strm(kProtocolError);
      return {};
    case kContinuation:
      if (h.stream == 0) return conn(kProtocolError);
      return {};
    default: return {};  // unknown types are ignored
  }
}

// The result points into `p` and copies nothing, so it lasts as long as that buffer. HEADERS of
// length 20 with a pad of 4 and priority fields gives from 6, to 16: ten bytes.
std::string_view frame_content(const FrameHead& h, const std::uint8_t* p) {
  std::uint32_t from = 0, to = h.length;
  if (h.type == kData || h.type == kHeaders) {
    if (h.flags & kPadded) {
      to -= p[0];
      from = 1;
    }
    if (h.type == kHeaders && (h.flags & kPriorityFlag)) from += 5;
  }
  return {reinterpret_cast<const char*>(p) + from, to - from};
}

// `length` must fit in 24 bits, as higher bits are not written.
void put_head(std::string& out, std::uint32_t length, std::uint8_t type, std::uint8_t flags, std::uint32_t stream) {
  const char head[kHeadSize] = {
      static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
      static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>((stream >> 24) & 0x7f),
      static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
  out.append(head, kHeadSize);
}

namespace {
void put32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}
}  // namespace

void put_settings(std::string& out, const std::pair<std::uint16_t, std::uint32_t>* entries, std::size_t n) {
  put_head(out, static_cast<std::uint32_t>(6 * n), kSettings, 0, 0);
  for (std::size_t i = 0; i < n; ++i) {
    out += static_cast<char>(entries[i].first >> 8);
    out += static_cast<char>(entries[i].first);
    put32(out, entries[i].second);
  }
}

void put_settings_ack(std::string& out) { put_head(out, 0, kSettings, kAck, 0); }

// `opaque` must point to eight bytes; an ACK has to carry those of the PING it answers.
void put_ping(std::string& out, const std::uint8_t* opaque, bool ack) {
  put_head(out, 8, kPing, ack ? kAck : 0, 0);
  out.append(reinterpret_cast<const char*>(opaque), 8);
}

void put_goaway(std::string& out, std::uint32_t last_stream, std::uint32_t code) {
  put_head(out, 8, kGoaway, 0, 0);
  put32(out, last_stream & 0x7fffffffu);
  put32(out, code);
}

void put_rst_stream(std::string& out, std::uint32_t stream, std::uint32_t code) {
  put_head(out, 4, kRstStream, 0, stream);
  put32(out, code);
}

void put_window_update(std::string& out, std::uint32_t stream, std::uint32_t increment) {
  put_head(out, 4, kWindowUpdate, 0, stream);
  put32(out, increment & 0x7fffffffu);
}

// Splits a block over `max_frame`: 40000 bytes at 16384 go out as 16384, 16384 and 7232.
// `max_frame` must be above zero, or `at` would never advance. The frames are appended back to
// back because HTTP/2 allows no other frame between them.
void put_header_block(std::string& out, std::uint32_t stream, std::string_view block, bool end_stream,
                      std::uint32_t max_frame) {
  std::size_t at = 0;
  bool first = true;
  // The body runs once even for an empty block, which still needs a HEADERS frame with
  // END_HEADERS.
  do {
    const std::size_t n = std::min<std::size_t>(max_frame, block.size() - at);
    const bool last = at + n == block.size();
    std::uint8_t flags = last ? kEndHeaders : 0;
    // CONTINUATION has no END_STREAM flag, so it goes on the HEADERS frame even when more of the
    // block follows.
    if (first && end_stream) flags |= kEndStream;
    put_head(out, static_cast<std::uint32_t>(n), first ? kHeaders : kContinuation, flags, stream);
    out.append(block.substr(at, n));
    at += n;
    first = false;
  } while (at < block.size());
}

}  // namespace tessaran::h2
