// ReactiveNode: the record behind a heap slot of kind ReactiveNode, one per
// instance of the reactive UI classes (owners, signals, memos, effects). The
// runtime core only stores, traces and frees it; the graph's operations are
// declared here and defined by the UI library (ui/), which the core reaches
// through Vm::ui.hooks only.
//
// Invariant: for every position i of sources, the source at i holds this node
// in its observers at position slots[i]; for every position j of observers,
// the observer at j holds this node in its sources at observer_slots[j]. A
// node never lists the same source twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <algorithm>
#include <vector>

#include "vm/dict.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;
struct KwArg;

// What a template hole writes into the page (see ui/holes.cpp).
struct HoleBinding {
  std::vector<uint32_t> children;        // child holes: node ids shown now
  uint8_t kind = 0;                      // attribute holes: the AttrKind
  std::optional<std::string> attr_name;  // absent for a child hole
  Value renderer = Value::none();
  int32_t parent = 0;     // child holes; -m names the parent of node m
  int32_t anchor = 0;     // child holes: content goes before this node
  int32_t text_node = 0;  // child holes: the text node of a text value, 0 none
  int32_t element = 0;    // attribute holes: the node written
};

// A set of heap-slot indexes (never 0: slot 0 is always free) in one flat
// open-addressed table, kept allocated across clears so a node re-tracking
// its sources on every run does not allocate.
class SlotSet {
 public:
  bool active() const { return active_; }
  // Empties the set and makes it absent; the table stays allocated.
  void drop() {
    if (!active_) return;
    std::fill(table_.begin(), table_.end(), 0u);
    size_ = 0;
    active_ = false;
  }
  void activate() { active_ = true; }
  // Adds x; false when it was there already.
  bool insert(uint32_t x) {
    if ((size_ + 1) * 2 > table_.size()) grow();
    size_t i = find_slot(x);
    if (table_[i] == x) return false;
    table_[i] = x;
    ++size_;
    return true;
  }

 private:
  size_t find_slot(uint32_t x) const {
    size_t mask = table_.size() - 1;
    size_t i = (uint64_t(x) * 0x9E3779B97F4A7C15ull >> 32) & mask;
    while (table_[i] != 0 && table_[i] != x) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<uint32_t> old = std::move(table_);
    table_.assign(old.empty() ? 32 : old.size() * 2, 0u);
    size_ = 0;
    for (uint32_t x : old)
      if (x) insert(x);
  }
  std::vector<uint32_t> table_;
  size_t size_ = 0;
  bool active_ = false;
};

enum class NodeKind : uint8_t { owner = 0, signal = 1, memo = 2, effect = 3 };
enum NodeState : uint8_t { kClean = 0, kCheck = 1, kDirty = 2 };

struct ReactiveNode {
  std::vector<Value> owned;
  std::vector<Value> cleanups;
  std::vector<Value> observers;
  std::vector<uint32_t> observer_slots;
  std::vector<Value> sources;
  std::vector<uint32_t> slots;
  Value cls = Value::none();
  std::unique_ptr<PyDict> attrs;  // made on the first store of a non-field name
  Value parent = Value::none();
  Value context = Value::none();
  Value name = Value::none();
  Value value = Value::undef();  // undef: empty
  Value equal = Value::none();
  Value fn = Value::none();
  // Heap-slot indexes of sources, active once the node had 8 or more.
  SlotSet source_index;
  Value target = Value::none();
  Value effect = Value::none();
  Value cleanup = Value::none();
  Value parked = Value::undef();
  Value loading = Value::none();
  Value error = Value::none();
  Value scopes = Value::none();
  std::unique_ptr<HoleBinding> hole;
  bool disposed = false;
  bool queued = false;
  bool not_ready = false;
  bool pure = false;
  bool render = false;
  bool urgent = false;
  NodeKind kind = NodeKind::owner;
  uint8_t state = kDirty;

  // Calls every Value the record holds (for the collector).
  template <typename F>
  void for_each_value(F&& f) const {
    for (Value v : owned) f(v);
    for (Value v : cleanups) f(v);
    for (Value v : observers) f(v);
    for (Value v : sources) f(v);
    for (Value v : {cls, parent, context, name, value, equal, fn, target, effect, cleanup, parked,
                    loading, error, scopes})
      f(v);
    if (attrs)
      for (const auto& e : attrs->entries()) {
        if (e.key.is_undef()) continue;
        f(e.key);
        f(e.value);
      }
    if (hole) f(hole->renderer);
  }

  // --- The graph's operations, defined in ui/ ------------------------------
  [[nodiscard]] static Value new_(Vm& vm, Value cls, Value fn, bool render);
  static void set_parent(Vm& vm, Value node, Value owner);
  static void track(Vm& vm, Value listener, Value source);
  static void clear_sources(Vm& vm, Value node);
  static void mark(Vm& vm, Value node, uint8_t state);
  static void enqueue(Vm& vm, Value node);
  [[nodiscard]] static VmResult write(Vm& vm, Value node, Value value, bool check_hook);
  [[nodiscard]] static VmResult read_signal(Vm& vm, Value node);
  [[nodiscard]] static VmResult read_memo(Vm& vm, Value node);
  [[nodiscard]] static VmResult update_if_necessary(Vm& vm, Value node);
  [[nodiscard]] static VmResult run(Vm& vm, Value node);
  [[nodiscard]] static VmResult run_effect(Vm& vm, Value node);
  [[nodiscard]] static VmResult run_memo(Vm& vm, Value node);
  [[nodiscard]] static VmResult apply(Vm& vm, Value node, Value v);
  [[nodiscard]] static VmResult dispose(Vm& vm, Value node);
  [[nodiscard]] static VmResult dispose_owned(Vm& vm, Value node);
  // A bool Value, or the error.
  [[nodiscard]] static VmResult on_screen(Vm& vm, Value node);
  static void bind_hole(Vm& vm, Value node, std::unique_ptr<HoleBinding> binding);
  [[nodiscard]] static VmResult getattr(Vm& vm, Value node, Value name);
  [[nodiscard]] static VmResult setattr(Vm& vm, Value node, Value name, Value value);
  [[nodiscard]] static VmResult call(Vm& vm, Value node);
  [[nodiscard]] static VmResult construct(Vm& vm, Value cls, uint8_t tag, std::span<const Value> args,
                                          std::span<const KwArg> kwargs);
};

}  // namespace tessaran
