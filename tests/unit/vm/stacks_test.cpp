// The value stack and the frame stack the loop runs on.
#include <gtest/gtest.h>

#include <vector>

#include "vm/code.h"
#include "vm/frame.h"
#include "vm/value_stack.h"

namespace tessaran {
namespace {

std::vector<int32_t> ints(const ValueStack& s) {
  std::vector<int32_t> out;
  for (Value v : s) out.push_back(v.as_small_int());
  return out;
}

TEST(ValueStack, AppendFromItselfAcrossGrowth) {
  // The source run lies in the stack's own block, which the append moves.
  ValueStack s;
  for (int i = 0; i < 16; ++i) s.push_back(Value::small_int(i));
  ASSERT_EQ(s.capacity(), 16u);
  s.append(s.data() + 10, 6);
  EXPECT_EQ(ints(s), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11,
                                           12, 13, 14, 15}));
  s.append(s.data(), 0);
  EXPECT_EQ(s.size(), 22u);
}

TEST(ValueStack, ResizeEraseAndMove) {
  ValueStack s;
  s.resize(3, Value::small_int(7));
  s.resize(5);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_TRUE(s[3].is_undef());
  EXPECT_TRUE(s[4].is_undef());
  s[3] = Value::small_int(8);
  s[4] = Value::small_int(9);
  s.erase(s.begin() + 1);  // from the middle: the rest moves down
  EXPECT_EQ(ints(s), (std::vector<int32_t>{7, 7, 8, 9}));
  s.erase(s.begin() + 2, s.end());  // to the end: only the end moves
  EXPECT_EQ(ints(s), (std::vector<int32_t>{7, 7}));
  s.resize(1);
  ValueStack t = std::move(s);
  EXPECT_EQ(ints(t), (std::vector<int32_t>{7}));
  EXPECT_EQ(s.size(), 0u);
  s = std::move(t);
  EXPECT_EQ(ints(s), (std::vector<int32_t>{7}));
}

TEST(FrameStack, OwnFramesComeBackClearedAndBorrowedOnesAreLeftAlone) {
  FrameStack frames;
  Frame& a = frames.emplace_back();
  a.pc = 9;
  a.constructor = 1;
  a.cells.push_back(Value::small_int(1));
  a.code_owner = std::make_shared<CodeObject>();
  a.inline_gen = Value::small_int(3);
  Frame* slot = &a;
  frames.pop_back();
  EXPECT_TRUE(slot->cells.empty());
  EXPECT_FALSE(slot->code_owner);

  // The same depth reuses the same slot, with every field reset.
  Frame& b = frames.emplace_back();
  EXPECT_EQ(&b, slot);
  EXPECT_EQ(b.pc, 0u);
  EXPECT_EQ(b.constructor, 0);
  EXPECT_TRUE(b.inline_gen.is_undef());

  // A generator's frame is pointed to, never copied or cleared.
  Frame gen;
  gen.generator = 1;
  gen.cells.push_back(Value::small_int(5));
  frames.push_borrowed(gen);
  EXPECT_EQ(&frames.back(), &gen);
  EXPECT_EQ(frames.size(), 2u);
  // Deeper frames do not move the ones below.
  for (int i = 0; i < 100; ++i) frames.emplace_back();
  EXPECT_EQ(&frames[0], slot);
  EXPECT_EQ(&frames[1], &gen);
  for (int i = 0; i < 100; ++i) frames.pop_back();
  frames.pop_back();
  EXPECT_EQ(gen.cells.size(), 1u);
  size_t n = 0;
  for (Frame& f : frames) {
    EXPECT_EQ(&f, slot);
    ++n;
  }
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace tessaran
