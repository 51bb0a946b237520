// Keyed reconciliation checked on a simulated page: the children end in
// exactly the new order, with one remove per id that left and n - LIS
// inserts, for the Part's cases and for random old/new lists.
#include <random>
#include <set>

#include "tests/unit/ui/dom_sim.h"
#include "tests/unit/ui/ui_fixture.h"
#include "ui/holes.h"

namespace tessaran::testing {
namespace {

constexpr int32_t kParent = 1, kAnchor = 2;

// A page whose parent holds the old ids, then the anchor.
DomSim page_with(const std::vector<uint32_t>& old_ids) {
  DomSim sim;
  sim.nodes[kParent];
  for (uint32_t id : old_ids) {
    sim.nodes[kParent].children.push_back(int32_t(id));
    sim.nodes[int32_t(id)].parent = kParent;
  }
  sim.nodes[kParent].children.push_back(kAnchor);
  sim.nodes[kAnchor].parent = kParent;
  return sim;
}

// Length of a longest strictly increasing subsequence, the slow way.
size_t lis_length(const std::vector<uint32_t>& s) {
  std::vector<size_t> best(s.size(), 1);
  size_t top = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (s[j] < s[i]) best[i] = std::max(best[i], best[j] + 1);
    top = std::max(top, best[i]);
  }
  return top;
}

struct Outcome {
  DomSim sim;
  DomBuffer buf;
};

Outcome reconcile(const std::vector<uint32_t>& old_ids, const std::vector<uint32_t>& new_ids) {
  Outcome o{page_with(old_ids), DomBuffer()};
  ui::reconcile_into(o.buf, kParent, old_ids, new_ids, kAnchor);
  EXPECT_TRUE(o.sim.apply(o.buf.bytes));
  return o;
}

std::vector<int32_t> with_anchor(const std::vector<uint32_t>& ids) {
  std::vector<int32_t> out(ids.begin(), ids.end());
  out.push_back(kAnchor);
  return out;
}

TEST(Reconcile, TheCasesOfThePart) {
  // c, a, b from a, b, c: one command, insert (p, c, a).
  Outcome rot = reconcile({10, 11, 12}, {12, 10, 11});
  EXPECT_EQ(hex(rot.buf.bytes), unspaced("0f 01000000 0c000000 0a000000"));
  // a, b to b: remove (p, a), no insert.
  Outcome drop = reconcile({10, 11}, {11});
  EXPECT_EQ(hex(drop.buf.bytes), unspaced("10 01000000 0a000000"));
  // a, b to nothing removes both.
  Outcome none = reconcile({10, 11}, {});
  EXPECT_EQ(none.sim.removes, 2);
  EXPECT_EQ(none.sim.inserts, 0);
  // The same list appends nothing.
  EXPECT_TRUE(reconcile({10, 11, 12}, {10, 11, 12}).buf.bytes.empty());
}

TEST(Reconcile, StatesAfterEachKindOfChange) {
  struct Case {
    const char* name;
    std::vector<uint32_t> before, after;
    int inserts, removes;
  };
  std::vector<uint32_t> ten = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::vector<uint32_t> reversed(ten.rbegin(), ten.rend());
  std::vector<uint32_t> middle = ten;
  middle.insert(middle.begin() + 5, {30, 31});
  const Case cases[] = {
      {"append", {10, 11}, {10, 11, 12, 13}, 2, 0},
      {"prepend", {10, 11}, {12, 10, 11}, 1, 0},
      {"insert in the middle", ten, middle, 2, 0},
      {"remove from the middle", middle, ten, 0, 2},
      {"reverse", ten, reversed, 9, 0},
      {"replace all", {10, 11}, {20, 21}, 2, 2},
      {"swap ends", {10, 11, 12, 13}, {13, 11, 12, 10}, 2, 0},
      {"from nothing", {}, {10, 11}, 2, 0},
  };
  for (const Case& c : cases) {
    Outcome o = reconcile(c.before, c.after);
    EXPECT_EQ(o.sim.kids(kParent), with_anchor(c.after)) << c.name;
    EXPECT_EQ(o.sim.inserts, c.inserts) << c.name;
    EXPECT_EQ(o.sim.removes, c.removes) << c.name;
  }
}

TEST(Reconcile, RandomListsEndInTheNewOrderWithTheLeastMoves) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    size_t universe = 1 + rng() % 40;
    std::vector<uint32_t> pool;
    for (uint32_t i = 0; i < universe; ++i) pool.push_back(100 + i);
    std::shuffle(pool.begin(), pool.end(), rng);
    std::vector<uint32_t> old_ids(pool.begin(), pool.begin() + ptrdiff_t(rng() % (universe + 1)));
    std::shuffle(pool.begin(), pool.end(), rng);
    std::vector<uint32_t> new_ids(pool.begin(), pool.begin() + ptrdiff_t(rng() % (universe + 1)));
    Outcome o = reconcile(old_ids, new_ids);
    ASSERT_EQ(o.sim.kids(kParent), with_anchor(new_ids)) << "round " << round;
    std::set<uint32_t> in_new(new_ids.begin(), new_ids.end());
    std::vector<uint32_t> survivors;
    int gone = 0;
    for (uint32_t id : old_ids) {
      if (!in_new.count(id)) {
        ++gone;
        continue;
      }
      survivors.push_back(uint32_t(std::find(new_ids.begin(), new_ids.end(), id) - new_ids.begin()));
    }
    EXPECT_EQ(o.sim.removes, gone) << "round " << round;
    if (old_ids != new_ids) {
      EXPECT_EQ(size_t(o.sim.inserts), new_ids.size() - lis_length(survivors)) << "round " << round;
    }
  }
}

TEST(Reconcile, TenThousandKeyedChildren) {
  std::vector<uint32_t> ids(10000);
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = 100 + i;
  std::vector<uint32_t> shuffled = ids;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  Outcome o = reconcile(ids, shuffled);
  EXPECT_EQ(o.sim.kids(kParent), with_anchor(shuffled));
}

}  // namespace
}  // namespace tessaran::testing
