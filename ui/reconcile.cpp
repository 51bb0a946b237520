// Keyed reconciliation of a hole's child nodes. Survivors keep their nodes;
// those on a longest increasing run of new positions stay where they are,
// every other new position is inserted (or moved) in front of its right
// neighbour, so a hole makes n - LIS inserts and one remove per id that left.
#include <algorithm>
#include <unordered_map>

#include "ui/dom.h"
#include "ui/holes.h"

namespace tessaran::ui {

namespace {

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
  std::unordered_map<uint32_t, uint32_t> position;
  position.reserve(new_ids.size());
  for (size_t i = 0; i < new_ids.size(); ++i) position[new_ids[i]] = uint32_t(i);
  std::vector<uint32_t> survivors;
  survivors.reserve(old_ids.size());
  for (uint32_t id : old_ids) {
    auto it = position.find(id);
    if (it != position.end()) {
      survivors.push_back(it->second);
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
