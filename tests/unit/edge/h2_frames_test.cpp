#include "edge/h2_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace tessaran::h2;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string raw(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload,
                std::uint32_t length_override = 0xffffffff) {
  std::string f;
  put_head(f, length_override == 0xffffffff ? static_cast<std::uint32_t>(payload.size()) : length_override, type,
           flags, stream);
  return f + payload;
}

Fault check(const std::string& f, std::uint32_t max_frame = kDefaultMaxFrame) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
  return check_frame(parse_head(p), p + kHeadSize, max_frame);
}

std::string setting(std::uint16_t id, std::uint32_t v) {
  return bytes({id >> 8, id & 0xff, static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff),
                static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)});
}

}  // namespace

TEST(H2Frames, HeadRoundTripsAndDropsTheReservedBit) {
  std::string f;
  put_head(f, 0x123456, kHeaders, kEndHeaders | kEndStream, 0x7fffffff);
  ASSERT_EQ(f.size(), kHeadSize);
  f[5] = static_cast<char>(f[5] | 0x80);  // the reserved bit is ignored on receipt
  FrameHead h = parse_head(reinterpret_cast<const std::uint8_t*>(f.data()));
  EXPECT_EQ(h.length, 0x123456u);
  EXPECT_EQ(h.type, kHeaders);
  EXPECT_EQ(h.flags, kEndHeaders | kEndStream);
  EXPECT_EQ(h.stream, 0x7fffffffu);
}

// Each malformed frame and what it must end: the connection or its stream,
// with which code; the well-formed ones beside them pass.
TEST(H2Frames, MalformedFramesAreFaultsOfTheRightKindAndCode) {
  struct Case {
    const char* what;
    std::string frame;
    Fault::Kind kind;
    std::uint32_t code;
  };
  const std::string ping8(8, 'p');
  const Case cases[] = {
      {"DATA", raw(kData, 0, 1, "abc"), Fault::none, 0},
      {"DATA on stream 0", raw(kData, 0, 0, "abc"), Fault::connection, kProtocolError},
      {"DATA padded, pad fits", raw(kData, kPadded, 1, bytes({2, 'a', 0, 0})), Fault::none, 0},
      {"DATA padded, only the pad length", raw(kData, kPadded, 1, bytes({0})), Fault::none, 0},
      {"DATA all padding", raw(kData, kPadded, 1, bytes({3, 0, 0, 0})), Fault::none, 0},
      {"DATA padding past the payload", raw(kData, kPadded, 1, bytes({4, 'a', 0, 0})), Fault::connection,
       kProtocolError},
      {"DATA padded, empty", raw(kData, kPadded, 1, ""), Fault::connection, kFrameSizeError},
      {"DATA larger than the frame size", raw(kData, 0, 1, std::string(16385, 'x')), Fault::connection,
       kFrameSizeError},
      {"HEADERS on stream 0", raw(kHeaders, kEndHeaders, 0, "\x82"), Fault::connection, kProtocolError},
      {"HEADERS padding past the block", raw(kHeaders, kPadded | kEndHeaders, 1, bytes({5, 0x82})),
       Fault::connection, kProtocolError},
      {"HEADERS too short for its priority", raw(kHeaders, kPriorityFlag, 1, bytes({0, 0, 0})),
       Fault::connection, kFrameSizeError},
      {"HEADERS depending on itself", raw(kHeaders, kPriorityFlag, 3, bytes({0, 0, 0, 3, 16, 0x82})),
       Fault::stream, kProtocolError},
      {"HEADERS padded with priority", raw(kHeaders, kPriorityFlag | kPadded, 3, bytes({1, 0, 0, 0, 1, 16, 0x82, 0})),
       Fault::none, 0},
      {"PRIORITY", raw(kPriority, 0, 3, bytes({0, 0, 0, 1, 16})), Fault::none, 0},
      {"PRIORITY of 4 bytes", raw(kPriority, 0, 3, bytes({0, 0, 0, 1})), Fault::stream, kFrameSizeError},
      {"PRIORITY on stream 0", raw(kPriority, 0, 0, bytes({0, 0, 0, 1, 16})), Fault::connection, kProtocolError},
      {"PRIORITY depending on itself", raw(kPriority, 0, 5, bytes({0x80, 0, 0, 5, 16})), Fault::stream,
       kProtocolError},
      {"RST_STREAM of 3 bytes", raw(kRstStream, 0, 1, bytes({0, 0, 8})), Fault::connection, kFrameSizeError},
      {"RST_STREAM on stream 0", raw(kRstStream, 0, 0, bytes({0, 0, 0, 8})), Fault::connection, kProtocolError},
      {"SETTINGS", raw(kSettings, 0, 0, setting(kInitialWindowSize, 0x7fffffff)), Fault::none, 0},
      {"SETTINGS unknown id", raw(kSettings, 0, 0, setting(0x99, 12345)), Fault::none, 0},
      {"SETTINGS on a stream", raw(kSettings, 0, 1, ""), Fault::connection, kProtocolError},
      {"SETTINGS of 5 bytes", raw(kSettings, 0, 0, setting(kEnablePush, 0).substr(0, 5)), Fault::connection,
       kFrameSizeError},
      {"SETTINGS ACK with a payload", raw(kSettings, kAck, 0, setting(kEnablePush, 0)), Fault::connection,
       kFrameSizeError},
      {"SETTINGS ENABLE_PUSH 2", raw(kSettings, 0, 0, setting(kEnablePush, 2)), Fault::connection, kProtocolError},
      {"SETTINGS ENABLE_CONNECT_PROTOCOL 2", raw(kSettings, 0, 0, setting(kEnableConnectProtocol, 2)),
       Fault::connection, kProtocolError},
      {"SETTINGS window past 2^31-1", raw(kSettings, 0, 0, setting(kInitialWindowSize, 0x80000000u)),
       Fault::connection, kFlowControlError},
      {"SETTINGS frame size below 16384", raw(kSettings, 0, 0, setting(kMaxFrameSize, 16383)), Fault::connection,
       kProtocolError},
      {"SETTINGS frame size past 2^24-1", raw(kSettings, 0, 0, setting(kMaxFrameSize, 1u << 24)),
       Fault::connection, kProtocolError},
      {"SETTINGS frame size 2^24-1", raw(kSettings, 0, 0, setting(kMaxFrameSize, (1u << 24) - 1)), Fault::none, 0},
      {"PUSH_PROMISE", raw(kPushPromise, kEndHeaders, 1, bytes({0, 0, 0, 2, 0x82})), Fault::connection,
       kProtocolError},
      {"PING", raw(kPing, 0, 0, ping8), Fault::none, 0},
      {"PING of 7 bytes", raw(kPing, 0, 0, ping8.substr(1)), Fault::connection, kFrameSizeError},
      {"PING on a stream", raw(kPing, 0, 1, ping8), Fault::connection, kProtocolError},
      {"GOAWAY of 7 bytes", raw(kGoaway, 0, 0, std::string(7, '\0')), Fault::connection, kFrameSizeError},
      {"GOAWAY on a stream", raw(kGoaway, 0, 3, std::string(8, '\0')), Fault::connection, kProtocolError},
      {"GOAWAY with debug data", raw(kGoaway, 0, 0, std::string(8, '\0') + "bye"), Fault::none, 0},
      {"WINDOW_UPDATE of 0 on the connection", raw(kWindowUpdate, 0, 0, bytes({0, 0, 0, 0})), Fault::connection,
       kProtocolError},
      {"WINDOW_UPDATE of 0 on a stream", raw(kWindowUpdate, 0, 1, bytes({0x80, 0, 0, 0})), Fault::stream,
       kProtocolError},
      {"WINDOW_UPDATE of 5 bytes", raw(kWindowUpdate, 0, 1, bytes({0, 0, 0, 0, 1})), Fault::connection,
       kFrameSizeError},
      {"CONTINUATION on stream 0", raw(kContinuation, kEndHeaders, 0, "\x82"), Fault::connection, kProtocolError},
      {"unknown type", raw(0xfa, 0xff, 0, "whatever"), Fault::none, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fault f = check(c.frame);
    EXPECT_EQ(f.kind, c.kind);
    if (c.kind != Fault::none) {
      EXPECT_EQ(f.code, c.code);
    }
  }
}

TEST(H2Frames, LargerFramesPassWhenTheLimitAllows) {
  std::string big = raw(kData, 0, 1, std::string(20000, 'x'));
  EXPECT_EQ(check(big).kind, Fault::connection);
  EXPECT_EQ(check(big, 20000).kind, Fault::none);
}

TEST(H2Frames, ContentLeavesOutPaddingAndPriority) {
  struct Case {
    std::string frame;
    std::string content;
  };
  const Case cases[] = {
      {raw(kData, 0, 1, "abc"), "abc"},
      {raw(kData, kPadded, 1, bytes({2, 'a', 'b', 0, 0})), "ab"},
      {raw(kData, kPadded, 1, bytes({0})), ""},
      {raw(kHeaders, kPriorityFlag, 3, bytes({0, 0, 0, 1, 16, 'h', 'i'})), "hi"},
      {raw(kHeaders, kPriorityFlag | kPadded, 3, bytes({1, 0, 0, 0, 1, 16, 'h', 0})), "h"},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.frame.data());
    FrameHead h = parse_head(p);
    ASSERT_FALSE(check_frame(h, p + kHeadSize, kDefaultMaxFrame));
    EXPECT_EQ(frame_content(h, p + kHeadSize), c.content);
  }
}

TEST(H2Frames, WritersMakeFramesTheChecksAccept) {
  std::string out;
  const std::pair<std::uint16_t, std::uint32_t> iv[] = {{kMaxConcurrentStreams, 100}, {kMaxHeaderListSize, 65536}};
  put_settings(out, iv, 2);
  put_settings_ack(out);
  const std::uint8_t opaque[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  put_ping(out, opaque, true);
  put_goaway(out, 0x80000007u, kEnhanceYourCalm);
  put_rst_stream(out, 9, kCancel);
  put_window_update(out, 0, 0x7fffffff);
  struct Want {
    std::uint8_t type, flags;
    std::uint32_t stream, length;
  };
  const Want want[] = {{kSettings, 0, 0, 12}, {kSettings, kAck, 0, 0}, {kPing, kAck, 0, 8},
                       {kGoaway, 0, 0, 8},    {kRstStream, 0, 9, 4},  {kWindowUpdate, 0, 0, 4}};
  std::size_t at = 0;
  for (const Want& w : want) {
    ASSERT_LE(at + kHeadSize, out.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(out.data() + at);
    FrameHead h = parse_head(p);
    EXPECT_EQ(h.type, w.type);
    EXPECT_EQ(h.flags, w.flags);
    EXPECT_EQ(h.stream, w.stream);
    EXPECT_EQ(h.length, w.length);
    EXPECT_FALSE(check_frame(h, p + kHeadSize, kDefaultMaxFrame));
    if (h.type == kGoaway) {
      EXPECT_EQ(get32(p + kHeadSize), 7u);
      EXPECT_EQ(get32(p + kHeadSize + 4), kEnhanceYourCalm);
    }
    if (h.type == kPing) {
      EXPECT_EQ(std::string(out, at + kHeadSize, 8), std::string("\1\2\3\4\5\6\7\10", 8));
    }
    at += kHeadSize + h.length;
  }
  EXPECT_EQ(at, out.size());
}

// A block larger than the peer's frame size is split: HEADERS first, then
// CONTINUATION frames, END_HEADERS only on the last, END_STREAM only on the
// first; the pieces put together give the block back.
TEST(H2Frames, HeaderBlocksSplitIntoContinuations) {
  for (std::size_t size : {0u, 10u, 16384u, 16385u, 40000u}) {
    SCOPED_TRACE(size);
    std::string block;
    for (std::size_t i = 0; i < size; ++i) block += static_cast<char>(i * 31);
    std::string out;
    put_header_block(out, 5, block, true, 16384);
    std::string back;
    std::size_t at = 0, n = 0;
    while (at < out.size()) {
      FrameHead h = parse_head(reinterpret_cast<const std::uint8_t*>(out.data() + at));
      EXPECT_EQ(h.stream, 5u);
      EXPECT_EQ(h.type, n == 0 ? kHeaders : kContinuation);
      EXPECT_LE(h.length, 16384u);
      EXPECT_EQ((h.flags & kEndStream) != 0, n == 0);
      back.append(out, at + kHeadSize, h.length);
      at += kHeadSize + h.length;
      ++n;
      EXPECT_EQ((h.flags & kEndHeaders) != 0, at == out.size());
    }
    EXPECT_EQ(back, block);
    EXPECT_EQ(n, size == 0 ? 1 : (size + 16383) / 16384);
  }
}
