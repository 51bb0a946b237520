// Frame: one activation of a code object on the Vm's frame stack. Plain data;
// the interpreter loop owns its discipline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/value.h"
#include "vm/value_stack.h"

namespace tessaran {

struct CodeObject;

// What the frame that resumed a generator in place gets back when the
// generator's frame yields, returns or raises.
enum class InPlace : uint8_t {
  ForLoop,   // a for loop: an item, or the loop's end
  Call,      // next(gen) or gen.send(v): the call's result, or StopIteration
  Delegate,  // yield from / await: the delegating frame yields the item on up
};

// A frame's cells in deref-index order: an array of its own, or, for a frame
// whose cells are exactly its function's closure, a view of that closure, so
// such a call copies nothing. The view stays valid while the frame runs: the
// frame's `function` keeps the function alive, and a function's closure is
// never changed once made. Any change first turns a view into an own copy.
class FrameCells {
 public:
  FrameCells() = default;
  FrameCells(const FrameCells& o) : own_(o.own_) { adopt(o); }
  FrameCells(FrameCells&& o) noexcept : own_(std::move(o.own_)) {
    adopt(o);
    o.own_view();
  }
  FrameCells& operator=(const FrameCells& o) {
    if (this != &o) {
      own_ = o.own_;
      adopt(o);
    }
    return *this;
  }
  FrameCells& operator=(FrameCells&& o) noexcept {
    if (this != &o) {
      own_ = std::move(o.own_);
      adopt(o);
      o.own_.clear();
      o.own_view();
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Value& operator[](size_t i) const { return data_[i]; }
  const Value* begin() const { return data_; }
  const Value* end() const { return data_ + size_; }

  // Own and empty (the array keeps its capacity). Most frames have no
  // cells, and an empty list is always an empty own array (or a view of
  // nothing), so that case stores nothing.
  void clear() {
    if (size_ != 0) [[unlikely]] {
      own_.clear();
      own_view();
    }
  }
  void reserve(size_t n) {
    unview();
    own_.reserve(n);
    own_view();
  }
  void push_back(Value v) {
    unview();
    own_.push_back(v);
    own_view();
  }
  template <class It>
  void assign(It first, It last) {
    own_.assign(first, last);
    own_view();
  }
  // Own cells: make(i) for i < n, then the cells of `closure`, built in the
  // kept array.
  template <class Make>
  void fill(size_t n, Make&& make, const std::vector<Value>& closure) {
    own_.clear();
    own_.reserve(n + closure.size());
    for (size_t i = 0; i < n; ++i) own_.push_back(make(i));
    for (Value c : closure) own_.push_back(c);
    own_view();
  }
  // The cells are those of `closure`, which outlives the frame unchanged.
  void view(const std::vector<Value>& closure) {
    own_.clear();
    data_ = closure.data();
    size_ = closure.size();
    viewing_ = true;
  }

 private:
  void own_view() {
    data_ = own_.data();
    size_ = own_.size();
    viewing_ = false;
  }
  void unview() {
    if (viewing_) {
      own_.assign(data_, data_ + size_);
      own_view();
    }
  }
  void adopt(const FrameCells& o) {
    if (o.viewing_) {
      data_ = o.data_;
      size_ = o.size_;
      viewing_ = true;
    } else {
      own_view();
    }
  }

  std::vector<Value> own_;
  const Value* data_ = nullptr;
  size_t size_ = 0;
  bool viewing_ = false;
};

struct Frame {
  // Members start from their initializers only: a value-initialized Frame
  // would be zero-filled first, a slow block fill on every call.
  Frame() {}

  FrameCells cells;                   // cellvars' new cells, then closure cells
  // A generator's frame: the value block that is not the Vm's stack now.
  // While the generator waits, its own locals and operands (from index 0);
  // while it runs, the stack of the frames below it, which gets the Vm's
  // stack back when the frame leaves the frame stack. Swapping the two is
  // all a suspension or resumption moves.
  ValueStack parked;
  // The running code. A function's frame reaches it through `function`
  // (which the collector keeps alive), so only frames without a function
  // hold a reference of their own; calls then copy no reference count.
  const CodeObject* code = nullptr;
  std::shared_ptr<CodeObject> code_owner;
  // Value-stack index of local slot 0. The operands start past the locals
  // (code->varnames), which no field repeats, so a call stores one index.
  size_t locals_base = 0;
  Value globals;
  Value locals;                       // undef in plain function frames
  Value function;                     // undef for code run by run_code
  size_t exc_depth = 0;               // handled-exception height at entry
  size_t released = 0;                // call slots below locals_base
  uint32_t pc = 0;
  // kInitFrame: __init__ frame of an in-loop instantiation (its caller gets
  // self); kSetterFrame: a property setter's (its result is dropped).
  uint8_t constructor = 0;
  static constexpr uint8_t kInitFrame = 1;
  static constexpr uint8_t kSetterFrame = 2;
  uint8_t generator = 0;              // a generator's: a yield suspends it in place
  // Pushed by the simple call with no cells and no code of its own, and not
  // a run's entry frame: its return only cuts the stack (and the handled
  // exceptions) and goes back to the caller in this run, with none of the
  // other frames' tests. kSimpleInit: an __init__ frame of that kind, whose
  // None result gives the caller self; kSimpleCells: one with cells (a
  // closure's or its own), which its return lets go of first;
  // kSimpleSetter: a property setter's, whose result is dropped. Whatever
  // gives such a frame another role clears it.
  uint8_t simple = 0;
  static constexpr uint8_t kSimplePlain = 1;
  static constexpr uint8_t kSimpleInit = 2;
  static constexpr uint8_t kSimpleCells = 3;
  static constexpr uint8_t kSimpleSetter = 4;
  // The generator a for loop of this run resumed in place (undef otherwise):
  // its yield, return or escaping exception goes back to that loop.
  Value inline_gen;
  InPlace inline_how = InPlace::ForLoop;
  // While suspended: the exceptions its handlers were handling (above
  // exc_depth), so a yield inside except or finally keeps them.
  std::vector<Value> saved_handled;

  // Every scalar field at its initial value; the vectors (which keep their
  // capacity) and the code owner are the caller's to clear.
  [[gnu::always_inline]] void reset_fields() {
    code = nullptr;
    locals_base = 0;
    globals = Value::undef();
    locals = Value::undef();
    function = Value::undef();
    exc_depth = 0;
    released = 0;
    pc = 0;
    constructor = 0;
    generator = 0;
    simple = 0;
    inline_gen = Value::undef();
    inline_how = InPlace::ForLoop;
  }
};

// The frame stack: pointers to frames, so a frame never moves while it is
// on it. Ordinary frames come from slots kept per depth and reused, so a
// call builds no frame object; a generator's frame stays in its generator
// and is only pointed to while it runs.
class FrameStack {
 public:
  class iterator {
   public:
    explicit iterator(Frame* const* p) : p_(p) {}
    Frame& operator*() const { return **p_; }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    Frame* const* p_;
  };

  FrameStack() = default;
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Frame& back() const { return *top_[size_ - 1]; }
  Frame& operator[](size_t i) const { return *top_[i]; }
  iterator begin() const { return iterator(top_.get()); }
  iterator end() const { return iterator(top_.get() + size_); }
  size_t capacity() const { return cap_; }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }

  // Whether a push must first ask (frames.h's caller, the Vm): at the depth
  // bound it was last given, or out of room. One compare for both, so the
  // common call tests its depth and the stack's room at once.
  [[gnu::always_inline]] bool at_bound() const { return size_ >= bound_; }
  // No push at depth `limit` or past it without asking again.
  void lower_bound(size_t limit) { bound_ = std::min(bound_, limit); }
  void set_bound(size_t limit) { bound_ = std::min(limit, cap_); }
  // The stack's own frame for the next depth, as push_own, once at_bound()
  // has said no (so the room is there).
  [[gnu::always_inline]] Frame& push_own_within() {
    Frame* f = own_[size_].get();
    top_[size_++] = f;
    return *f;
  }
  // A fresh frame of the stack's own on top: every field at its initial
  // value, its vectors empty (they keep their capacity).
  [[gnu::always_inline]] Frame& emplace_back() { return reset(&push_own()); }
  // The stack's own frame for the next depth on top with its fields as the
  // last frame at that depth left them (vectors empty): for a caller that
  // stores every plain field itself, but for locals and inline_gen, which an
  // own frame off the stack always has undef (only a generator's frame is
  // resumed in place, and every pop of a frame given a locals mapping
  // clears it).
  [[gnu::always_inline]] Frame& push_own() {
    if (size_ == cap_) [[unlikely]] grow(size_ + 1);
    Frame* f = own_[size_].get();
    top_[size_++] = f;
    return *f;
  }
  // The fresh frame that would serve the next depth, not yet on the stack,
  // for a call to bind into before push_next() (its cells keep their
  // capacity, so a call with cells allocates no array). Anything that
  // pushes a frame meanwhile reuses the same object.
  [[gnu::always_inline]] Frame& next() {
    if (size_ == cap_) [[unlikely]] grow(size_ + 1);
    return reset(own_[size_].get());
  }
  void push_next() { push_own(); }
  Frame& push_back(Frame&& frame) {
    Frame& f = emplace_back();
    f = std::move(frame);
    return f;
  }
  // A frame owned elsewhere (a generator's), which stays where it is.
  void push_borrowed(Frame& frame) {
    if (size_ == cap_) [[unlikely]] grow(size_ + 1);
    top_[size_++] = &frame;
  }
  // Drops the top frame, whose cells and code the caller let go of.
  [[gnu::always_inline]] void drop_top() { --size_; }
  // Drops the top frame. One of the stack's own (any but a generator's)
  // lets go of its cells, code and locals mapping; its saved vectors are
  // always empty.
  [[gnu::always_inline]] void pop_back() {
    Frame* f = top_[--size_];
    if (!f->generator) {
      f->cells.clear();
      f->locals = Value::undef();
      if (f->code_owner) [[unlikely]] f->code_owner.reset();
    }
  }

 private:
  // Every field at its initial value; the vectors keep their capacity.
  [[gnu::always_inline]] static Frame& reset(Frame* f) {
    f->reset_fields();
    return *f;
  }
  // Room for n frames: the pointer array and an own frame for every depth
  // it holds, so a push tests one bound.
  [[gnu::noinline]] void grow(size_t n) {
    const size_t cap = std::max({n, 2 * cap_, size_t{16}});
    auto top = std::make_unique<Frame*[]>(cap);
    for (size_t i = 0; i < size_; ++i) top[i] = top_[i];
    top_ = std::move(top);
    while (own_.size() < cap) own_.push_back(std::make_unique<Frame>());
    cap_ = cap;
  }

  std::unique_ptr<Frame*[]> top_;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t bound_ = 0;  // at most cap_, and at most the depth bound given
  std::vector<std::unique_ptr<Frame>> own_;  // own_[d] serves depth d
};

}  // namespace tessaran
