// Keyed reconciliation of a hole's child nodes. Survivors keep their nodes;
// those on a longest increasing run of new positions stay where they are,
// every other new position is inserted (or moved) in front of its right
// neighbour, so a hole makes n - LIS inserts and one remove per id that left.
#include <algorithm>

#include "ui/dom.h"
#include "ui/holes.h"

namespace tessaran::ui {

namespace {

// New position by id: open addressing over a power-of-two table, the later
// position kept for an id given twice.
class PositionMap {
 public:
  explicit PositionMap(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    keys_.assign(cap, kEmpty);
    values_.resize(cap);
    mask_ = cap - 1;
  }
  void set(uint32_t id, uint32_t pos) {
    size_t i = slot(id);
    keys_[i] = id;
    values_[i] = pos;
  }
  // The position, or -1.
  int64_t find(uint32_t id) const {
    size_t i = slot(id);
    return keys_[i] == id ? int64_t(values_[i]) : -1;
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  size_t slot(uint32_t id) const {
    size_t i = size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (keys_[i] != kEmpty && keys_[i] != id) i = (i + 1) & mask_;
    return i;
  }
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> values_;
  size_t mask_ = 0;
};

// Positions (into seq) of one longest strictly increasing subsequence.
std::vector<size_t> longest_increasing(const std::vector<uint32_t>& seq) {
  std::vector<size_t> tops;  // index into seq of each pile's top
  std::vector<ptrdiff_t> prev(seq.size(), -1);
  for (size_t i = 0; i < seq.size(); ++i) {
    auto it = std::lower_bound(tops.begin(), tops.end(), seq[i],
                               [&](size_t top, uint32_t x) { return seq[top] < x; });
    if (it != tops.begin()) prev[i] = ptrdiff_t(*(it - 1));
    if (it == tops.end()) tops.push_back(i);
    else *it = i;
  }
  std::vector<size_t> out(tops.size());
  ptrdiff_t k = tops.empty() ? -1 : ptrdiff_t(tops.back());
  for (size_t j = out.size(); j-- > 0;) {
    out[j] = size_t(k);
    k = prev[size_t(k)];
  }
  return out;
}

}  // namespace

void reconcile_into(DomBuffer& buf, int32_t parent, std::span<const uint32_t> old_ids,
                    std::span<const uint32_t> new_ids, int32_t anchor) {
  if (std::equal(old_ids.begin(), old_ids.end(), new_ids.begin(), new_ids.end())) return;
  PositionMap position(new_ids.size());
  for (size_t i = 0; i < new_ids.size(); ++i) position.set(new_ids[i], uint32_t(i));
  std::vector<uint32_t> survivors;
  survivors.reserve(old_ids.size());
  for (uint32_t id : old_ids) {
    int64_t p = position.find(id);
    if (p >= 0) {
      survivors.push_back(uint32_t(p));
    } else {
      put_ids(buf, DomOp::remove, {parent, int32_t(id)});
    }
  }
  std::vector<bool> stable(new_ids.size(), false);
  for (size_t i : longest_increasing(survivors)) stable[survivors[i]] = true;
  int32_t cursor = anchor;
  for (size_t i = new_ids.size(); i-- > 0;) {
    if (!stable[i]) put_ids(buf, DomOp::insert, {parent, int32_t(new_ids[i]), cursor});
    cursor = int32_t(new_ids[i]);
  }
}

void reconcile_children(Vm& vm, int32_t parent, std::span<const uint32_t> old_ids,
                        std::span<const uint32_t> new_ids, int32_t anchor) {
  reconcile_into(vm.ui.dom, parent, old_ids, new_ids, anchor);
}

}  // namespace tessaran::ui
