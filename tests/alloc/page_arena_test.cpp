// tpy's page arena: blocks of every size class come from the arena's range,
// stay usable across reuse and purges, read as zeros where calloc promises
// it, and keep their bytes when realloc grows them in place.
#include "py/page_arena.h"
#include "tests/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessaran {
namespace {

bool all_bytes(const void* p, size_t n, unsigned char b) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (c[i] != b) return false;
  }
  return true;
}

// Purges the calling thread's arena: its free pages go back to the kernel.
void purge_arena() {
  unsigned arena = 0;
  size_t len = sizeof arena;
  ASSERT_EQ(mallctl("thread.arena", &arena, &len, nullptr, 0), 0);
  ASSERT_EQ(mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0), 0);
  const std::string purge = "arena." + std::to_string(arena) + ".purge";
  ASSERT_EQ(mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0), 0);
}

// The room lent to the arena when it is made, as the heap lends the rest of
// its first page.
constexpr size_t kRoomBytes = (size_t(7) << 20) / 4;
char* room = nullptr;

class PageArena : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (room) return;
    void* p = mmap(nullptr, kRoomBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    room = static_cast<char*>(p);
    ASSERT_TRUE(use_page_arena_with(room, kRoomBytes));
  }
};

bool in_room(const void* p) {
  const auto* c = static_cast<const char*>(p);
  return c >= room && c < room + kRoomBytes;
}

// First in the file: the room is still unused when the tests run in one
// process. Blocks fill the room, then come from the range; the arena made,
// no other room is taken.
TEST_F(PageArena, TheRoomIsCutBeforeTheRange) {
  constexpr size_t kBlock = 64 << 10;
  std::vector<unsigned char*> blocks;
  while (blocks.empty() || in_room(blocks.back())) {
    ASSERT_LT(blocks.size(), kRoomBytes / kBlock + 1) << "more blocks in the room than it holds";
    auto* p = static_cast<unsigned char*>(std::malloc(kBlock));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(in_page_arena(p));
    std::memset(p, int(blocks.size() + 1), kBlock);
    blocks.push_back(p);
  }
  EXPECT_GE(blocks.size(), kRoomBytes / kBlock / 2) << "the room was mostly left unused";
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(all_bytes(blocks[i], kBlock, static_cast<unsigned char>(i + 1))) << i;
    if (i + 1 < blocks.size()) {
      EXPECT_TRUE(in_room(blocks[i] + kBlock - 1)) << "block " << i << " runs past the room";
    }
  }
  // The range's first 2 MiB keep to small pages; past them it may take huge ones.
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    // The range starts on a 2 MiB boundary, and its first block lies below the next one.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const auto* start = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(blocks.back()) & ~(kHuge - 1));
    EXPECT_EQ(testing::marked_huge(start), std::optional<bool>(false));
    EXPECT_EQ(testing::marked_huge(start + kHuge - 4096), std::optional<bool>(false));
    EXPECT_EQ(testing::marked_huge(start + kHuge), std::optional<bool>(true));
    EXPECT_EQ(testing::marked_huge(start + 5 * kHuge), std::optional<bool>(true));
  }
  for (unsigned char* p : blocks) std::free(p);

  alignas(4096) static char other[8192];
  EXPECT_FALSE(use_page_arena_with(other, sizeof other));
  void* p = std::malloc(100);
  EXPECT_TRUE(in_page_arena(p));
  EXPECT_FALSE(in_page_arena(other));
  std::free(p);
}

constexpr size_t kSizes[] = {8, 48, 700, 4000, 20000, 300000, size_t(3) << 20, size_t(20) << 20};

TEST_F(PageArena, BlocksOfEverySizeComeFromTheRange) {
  for (size_t n : kSizes) {
    void* p = std::malloc(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_TRUE(in_page_arena(p)) << n;
    std::memset(p, 0x5a, n);
    EXPECT_TRUE(all_bytes(p, n, 0x5a)) << n;
    std::free(p);
  }
  int on_stack = 0;
  EXPECT_FALSE(in_page_arena(&on_stack));
}

// Reused and purged memory both read as zeros through calloc: the arena
// says a block is zeroed only when it has never been handed out.
TEST_F(PageArena, CallocGivesZerosAfterReuseAndPurge) {
  for (bool purge : {false, true}) {
    for (size_t n : kSizes) {
      void* p = std::malloc(n);
      ASSERT_NE(p, nullptr) << n;
      std::memset(p, 0xab, n);
      std::free(p);
      if (purge) purge_arena();
      void* q = std::calloc(1, n);
      ASSERT_NE(q, nullptr) << n;
      EXPECT_TRUE(all_bytes(q, n, 0)) << n << (purge ? " after a purge" : "");
      std::memset(q, 0x11, n);  // still writable
      EXPECT_TRUE(all_bytes(q, n, 0x11)) << n;
      std::free(q);
    }
  }
}

TEST_F(PageArena, ReallocKeepsTheBytesAsBlocksGrow) {
  size_t n = 100;
  auto* p = static_cast<unsigned char*>(std::malloc(n));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7);
  while (n < (size_t(40) << 20)) {
    const size_t grown = n * 3;
    auto* q = static_cast<unsigned char*>(std::realloc(p, grown));
    ASSERT_NE(q, nullptr) << grown;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << "byte " << i << " of " << grown;
    }
    for (size_t i = n; i < grown; ++i) q[i] = static_cast<unsigned char>(i * 7);
    p = q;
    n = grown;
  }
  std::free(p);
}

// The freed blocks of a burst merge into one free extent hundreds of times
// larger than a block; the next burst is cut from it, not above it.
TEST_F(PageArena, NextBurstReusesAFreedBurst) {
  constexpr size_t kBlock = 24 << 10;
  constexpr size_t kCount = 300;
  for (size_t n : {size_t(100), size_t(3000)}) {  // small blocks as well
    std::vector<char*> first;
    for (size_t i = 0; i < kCount; ++i) {
      first.push_back(static_cast<char*>(std::malloc(kBlock)));
      ASSERT_NE(first.back(), nullptr);
      std::memset(first.back(), 1, kBlock);
    }
    const uintptr_t lo = reinterpret_cast<uintptr_t>(*std::min_element(first.begin(), first.end()));
    const uintptr_t hi = reinterpret_cast<uintptr_t>(*std::max_element(first.begin(), first.end())) + kBlock;
    for (char* p : first) std::free(p);
    void* between = std::malloc(n);  // the burst's room is still whole after other work
    std::vector<char*> next;
    size_t inside = 0;
    for (size_t i = 0; i < kCount; ++i) {
      next.push_back(static_cast<char*>(std::malloc(kBlock)));
      ASSERT_NE(next.back(), nullptr);
      const auto at = reinterpret_cast<uintptr_t>(next.back());
      if (at >= lo && at + kBlock <= hi) ++inside;
    }
    EXPECT_GE(inside, kCount - kCount / 10) << "blocks of the next burst cut outside the freed one";
    for (char* p : next) std::free(p);
    std::free(between);
  }
}

// Many live blocks at once, half of them freed and their room made again:
// each keeps its own bytes.
TEST_F(PageArena, LiveBlocksDoNotOverlap) {
  struct Block {
    unsigned char* p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Block> live;
  auto make = [&](size_t k) {
    const size_t n = kSizes[k % 6] + k % 13;
    auto* p = static_cast<unsigned char*>(std::malloc(n));
    ASSERT_NE(p, nullptr);
    const auto fill = static_cast<unsigned char>(k * 31 + 1);
    std::memset(p, fill, n);
    live.push_back({p, n, fill});
  };
  for (size_t k = 0; k < 1200; ++k) make(k);
  std::vector<Block> kept;
  for (size_t k = 0; k < live.size(); ++k) {
    if (k % 2 == 0) {
      std::free(live[k].p);
    } else {
      kept.push_back(live[k]);
    }
  }
  live = kept;
  for (size_t k = 1200; k < 1800; ++k) make(k);
  for (const Block& b : live) EXPECT_TRUE(all_bytes(b.p, b.n, b.fill)) << b.n;
  for (const Block& b : live) std::free(b.p);
}

}  // namespace
}  // namespace tessaran
