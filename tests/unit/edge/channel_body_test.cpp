// The streamed-body channel: one slot, wake-ups on both ends, an error
// after the chunks sent before it, and either end leaving first.
#include "edge/channel_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaran {
namespace {

using Got = ChannelBody::Got;

TEST(ChannelBody, OneSlotWakesEachSide) {
  auto [tx, rx] = make_channel();
  int woken_rx = 0, woken_tx = 0;
  std::string out;
  EXPECT_EQ(rx->take(out, [&] { ++woken_rx; }), Got::pending);
  EXPECT_TRUE(tx->has_room());
  EXPECT_TRUE(tx->send("a"));
  EXPECT_EQ(woken_rx, 1);
  // The slot is taken: a second chunk is refused until the receiver takes.
  EXPECT_FALSE(tx->has_room());
  EXPECT_FALSE(tx->send("b"));
  tx->when_room([&] { ++woken_tx; });
  EXPECT_EQ(woken_tx, 0);
  EXPECT_EQ(rx->take(out, {}), Got::chunk);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(woken_tx, 1);
  EXPECT_TRUE(tx->send(""));  // an empty chunk is a chunk, not the end
  EXPECT_EQ(rx->take(out, {}), Got::chunk);
  EXPECT_EQ(out, "");
  // Room now: when_room calls at once.
  tx->when_room([&] { ++woken_tx; });
  EXPECT_EQ(woken_tx, 2);
  EXPECT_EQ(woken_rx, 1);  // each wake-up is called once
}

TEST(ChannelBody, EndsNormallyOrWithAnErrorAfterTheChunkBeforeIt) {
  struct Case {
    bool fail;
    std::vector<Got> expect;
  };
  for (const Case& c : {Case{false, {Got::chunk, Got::end, Got::end}}, Case{true, {Got::chunk, Got::error}}}) {
    auto [tx, rx] = make_channel();
    int woken = 0;
    std::string out;
    EXPECT_EQ(rx->take(out, [&] { ++woken; }), Got::pending);
    ASSERT_TRUE(tx->send("last"));
    if (c.fail) tx->fail("broke");
    tx.reset();
    for (Got g : c.expect) {
      EXPECT_EQ(rx->take(out, {}), g);
      if (g == Got::chunk) {
        EXPECT_EQ(out, "last");
      } else if (g == Got::error) {
        EXPECT_EQ(out, "broke");
      }
    }
    EXPECT_EQ(woken, 1);
  }
}

TEST(ChannelBody, ReceiverLeavingTellsTheSenderOnce) {
  auto [tx, rx] = make_channel();
  int gone = 0, room = 0;
  tx->when_gone([&] { ++gone; });
  ASSERT_TRUE(tx->send("held"));
  tx->when_room([&] { ++room; });
  rx.reset();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(room, 1);
  EXPECT_TRUE(tx->receiver_gone());
  EXPECT_FALSE(tx->has_room());
  EXPECT_FALSE(tx->send("more"));
  tx->when_gone([&] { ++gone; });  // already gone: at once
  EXPECT_EQ(gone, 2);
}

// Upper-cases each chunk and ends with a marker.
class Upper final : public BodyFilter {
 public:
  std::string chunk(std::string_view in) override {
    std::string s(in);
    for (char& ch : s) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    return s;
  }
  std::string finish() override { return "!end"; }
};

class Tag final : public BodyFilter {
 public:
  std::string chunk(std::string_view in) override { return "[" + std::string(in) + "]"; }
  std::string finish() override { return "#"; }
};

TEST(ChannelBody, FiltersRecodeEachChunkAndAddTheirTailsOnceInOrder) {
  auto [tx, rx] = make_channel();
  rx->add_filter(std::make_unique<Upper>());
  rx->add_filter(std::make_unique<Tag>());
  std::string out;
  ASSERT_TRUE(tx->send("ab"));
  EXPECT_EQ(rx->take(out, {}), Got::chunk);
  EXPECT_EQ(out, "[AB]");
  tx.reset();
  EXPECT_EQ(rx->take(out, {}), Got::end);
  // The first filter's tail goes through the second; then the second's own.
  EXPECT_EQ(out, "[!end]#");
  EXPECT_EQ(rx->take(out, {}), Got::end);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tessaran
