// The worker protocol's frames: every kind through the encoder and the
// incremental reader, a frame cut at every byte, short and oversized
// lengths, and the JSON-headed payloads.
#include <gtest/gtest.h>

#include "pool/frame.h"

namespace tessaran {
namespace {

struct KindCase {
  WorkerFrameKind kind;
  std::uint32_t id;
  std::string payload;
};

const std::vector<KindCase>& kind_cases() {
  static const std::vector<KindCase> cases = {
      {WorkerFrameKind::Request, 1, json_payload(R"({"h":[],"m":"GET","p":"/","q":""})", "body")},
      {WorkerFrameKind::ResponseHead, 1, json_payload(R"({"h":[],"s":200})", "hi")},
      {WorkerFrameKind::NextChunk, 7, ""},
      {WorkerFrameKind::Chunk, 7, std::string("\0piece", 6)},
      {WorkerFrameKind::Cancel, 0xffffffffu, ""},
      {WorkerFrameKind::Publish, 0, R"({"m":"x","t":"news"})"},
      {WorkerFrameKind::Broadcast, 0, R"({"m":"x","s":1,"t":"news"})"},
      {WorkerFrameKind::CorsQuery, 9, "https://example.org"},
      {WorkerFrameKind::CorsAnswer, 9, R"([["access-control-allow-origin","*"]])"},
      {WorkerFrameKind::Hello, 3, R"({"token":"t"})"},
  };
  return cases;
}

TEST(Frame, EveryKindRoundTrips) {
  for (const auto& c : kind_cases()) {
    std::string wire = encode_frame(c.kind, c.id, c.payload);
    ASSERT_EQ(wire.size(), kFrameHeader + c.payload.size());
    EXPECT_EQ(read_le32(wire.data()), c.payload.size() + 5);
    EXPECT_EQ(static_cast<std::uint8_t>(wire[4]), static_cast<std::uint8_t>(c.kind));
    FrameReader r(kMaxFrameLength);
    r.feed(wire);
    WorkerFrame f;
    ASSERT_EQ(r.next(f), FrameReader::Status::frame);
    EXPECT_EQ(f.kind, static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(f.id, c.id);
    EXPECT_EQ(f.payload, c.payload);
    EXPECT_EQ(r.next(f), FrameReader::Status::need_more);
  }
}

TEST(Frame, EveryKindSplitAtEveryByte) {
  std::string stream;
  for (const auto& c : kind_cases()) stream += encode_frame(c.kind, c.id, c.payload);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader r(kMaxFrameLength);
    std::vector<WorkerFrame> got;
    WorkerFrame f;
    r.feed(std::string_view(stream).substr(0, cut));
    while (r.next(f) == FrameReader::Status::frame) got.push_back(f);
    r.feed(std::string_view(stream).substr(cut));
    while (r.next(f) == FrameReader::Status::frame) got.push_back(f);
    ASSERT_EQ(got.size(), kind_cases().size()) << "cut at " << cut;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, kind_cases()[i].id);
      EXPECT_EQ(got[i].payload, kind_cases()[i].payload) << "cut at " << cut;
    }
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(Frame, ByteByByte) {
  std::string stream = encode_frame(WorkerFrameKind::Chunk, 5, "abc") + encode_frame(WorkerFrameKind::Cancel, 6, "");
  FrameReader r(kMaxFrameLength);
  std::vector<WorkerFrame> got;
  WorkerFrame f;
  for (char c : stream) {
    r.feed(std::string_view(&c, 1));
    while (r.next(f) == FrameReader::Status::frame) got.push_back(f);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, "abc");
  EXPECT_EQ(got[1].id, 6u);
}

TEST(Frame, LengthsBelowFiveGiveEmptyPayloads) {
  for (std::uint32_t length : {0u, 1u, 2u, 3u, 4u, 5u}) {
    std::string wire;
    put_le32(wire, length);
    wire.push_back(static_cast<char>(WorkerFrameKind::Cancel));
    put_le32(wire, 42);
    wire += "next";  // the following bytes are not part of the frame
    FrameReader r(kMaxFrameLength);
    r.feed(wire);
    WorkerFrame f;
    ASSERT_EQ(r.next(f), FrameReader::Status::frame) << length;
    EXPECT_EQ(f.id, 42u);
    EXPECT_TRUE(f.payload.empty());
    EXPECT_EQ(r.buffered(), 4u) << length;
  }
}

TEST(Frame, OversizedLengthsAreRefusedBeforeThePayload) {
  struct Case {
    std::uint64_t cap;
    std::uint32_t length;
    FrameReader::Status want;
  };
  const Case cases[] = {
      {1000, 1000, FrameReader::Status::need_more},  // at the cap: waits for the payload
      {1000, 1001, FrameReader::Status::too_long},
      {kMaxFrameLength, 0xffffffffu, FrameReader::Status::too_long},
      {kMaxFrameLength, static_cast<std::uint32_t>(kMaxFrameLength) + 1, FrameReader::Status::too_long},
  };
  for (const auto& c : cases) {
    std::string wire;
    put_le32(wire, c.length);
    wire.push_back(1);
    put_le32(wire, 1);
    FrameReader r(c.cap);
    r.feed(wire);
    WorkerFrame f;
    EXPECT_EQ(r.next(f), c.want) << c.length;
  }
}

TEST(Frame, LengthCapFollowsTheBodyLimitUpTo64MiB) {
  EXPECT_GT(frame_length_cap(8'388'608), 8'388'608u);
  EXPECT_LT(frame_length_cap(8'388'608), 16'000'000u);
  EXPECT_EQ(frame_length_cap(1ull << 40), kMaxFrameLength);
}

TEST(Frame, JsonPayloadSplits) {
  const std::string payload = json_payload("{}", "rest");
  auto s = split_json_payload(payload);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->json, "{}");
  EXPECT_EQ(s->rest, "rest");
  std::string past;
  put_le32(past, 10);
  past += "{}";
  EXPECT_FALSE(split_json_payload(past));
  EXPECT_FALSE(split_json_payload("abc"));
  const std::string zero(4, '\0');
  auto empty = split_json_payload(zero);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->json.empty());
}

}  // namespace
}  // namespace tessaran
