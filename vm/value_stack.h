// The Vm's value stack: the locals and operands of the running frames from
// the innermost running generator's frame up (or of all of them, when no
// generator runs). A generator's frame owns a block of its own, which is
// the Vm's stack while it runs and holds its values while it waits.
// The vector operations the loop needs, over one growable block of values,
// plus appending a short run of values without a check per value (frames
// of generators move theirs in and out on every resumption).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "vm/value.h"

namespace tessaran {

class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ValueStack(ValueStack&& o) noexcept : begin_(o.begin_), end_(o.end_), cap_(o.cap_) {
    o.begin_ = o.end_ = o.cap_ = nullptr;
  }
  ValueStack& operator=(ValueStack&& o) noexcept {
    if (this != &o) {
      std::free(begin_);
      begin_ = o.begin_;
      end_ = o.end_;
      cap_ = o.cap_;
      o.begin_ = o.end_ = o.cap_ = nullptr;
    }
    return *this;
  }
  ~ValueStack() { std::free(begin_); }
  // Trades blocks with o: a generator's frame runs on a block of its own,
  // which takes the Vm's stack's place while it runs.
  void swap(ValueStack& o) noexcept {
    std::swap(begin_, o.begin_);
    std::swap(end_, o.end_);
    std::swap(cap_, o.cap_);
  }

  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  bool empty() const { return end_ == begin_; }
  size_t capacity() const { return static_cast<size_t>(cap_ - begin_); }
  Value* data() { return begin_; }
  const Value* data() const { return begin_; }
  Value* begin() { return begin_; }
  Value* end() { return end_; }
  const Value* begin() const { return begin_; }
  const Value* end() const { return end_; }
  Value& operator[](size_t i) { return begin_[i]; }
  const Value& operator[](size_t i) const { return begin_[i]; }
  Value& back() { return end_[-1]; }
  const Value& back() const { return end_[-1]; }

  [[gnu::always_inline]] void push_back(Value v) {
    if (end_ == cap_) [[unlikely]] grow(1);
    *end_++ = v;
  }
  // For a running frame, whose room the loop reserved when it entered it.
  [[gnu::always_inline]] void push_reserved(Value v) { *end_++ = v; }
  void pop_back() { --end_; }
  void clear() { end_ = begin_; }
  // Shrinking only moves the end; growing fills with `fill`.
  [[gnu::always_inline]] void resize(size_t n, Value fill = Value::undef()) {
    if (n <= size()) {
      end_ = begin_ + n;
      return;
    }
    extend(n, fill);
  }
  // Grows to n values of undef: a frame's unbound locals. Inline when the
  // room is there, as it nearly always is.
  [[gnu::always_inline]] void grow_undef(size_t n) {
    Value* want = begin_ + n;
    if (want > cap_) [[unlikely]] {
      extend(n, Value::undef());
      return;
    }
    for (Value* p = end_; p < want; ++p) *p = Value::undef();
    end_ = want;
  }
  // Grows to n values of undef within the capacity already there.
  [[gnu::always_inline]] void fill_undef_reserved(size_t n) {
    Value* want = begin_ + n;
    for (Value* p = end_; p < want; ++p) *p = Value::undef();
    end_ = want;
  }
  // Whether n values fit without growing.
  bool has_room(size_t n) const { return n <= static_cast<size_t>(cap_ - begin_); }
  void reserve(size_t n) {
    if (n > capacity()) grow(n - size());
  }
  // Gives back the room above the values but a little.
  void shrink_to_fit() {
    const size_t s = size(), cap = std::max(s, size_t{64});
    if (cap >= capacity()) return;
    void* p = std::realloc(static_cast<void*>(begin_), cap * sizeof(Value));
    if (!p) return;  // the larger block stays
    begin_ = static_cast<Value*>(p);
    end_ = begin_ + s;
    cap_ = begin_ + cap;
  }
  // The values [src, src + n) go on top; src may lie in this stack.
  void append(const Value* src, size_t n) {
    if (static_cast<size_t>(cap_ - end_) < n) [[unlikely]] {
      if (src >= begin_ && src < end_) {
        const size_t off = static_cast<size_t>(src - begin_);
        grow(n);
        src = begin_ + off;
      } else {
        grow(n);
      }
    }
    Value* d = end_;
    end_ += n;
    // A generator frame's run is a few values: copied without a loop (the
    // source never overlaps the new slots).
    if (n <= 4) [[likely]] {
      if (n >= 2) {
        const Value a = src[0], b = src[1], c = src[n - 2], e = src[n - 1];
        d[0] = a;
        d[1] = b;
        d[n - 2] = c;
        d[n - 1] = e;
      } else if (n == 1) {
        d[0] = src[0];
      }
      return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = src[i];
  }
  Value* erase(Value* first, Value* last) {
    if (last == end_) {
      end_ = first;
    } else if (first != last) {
      std::memmove(static_cast<void*>(first), last, static_cast<size_t>(end_ - last) * sizeof(Value));
      end_ -= last - first;
    }
    return first;
  }
  Value* erase(Value* pos) { return erase(pos, pos + 1); }
  // For the interpreter loop, which keeps the top in a local while it runs.
  void set_end(Value* e) { end_ = e; }

 private:
  [[gnu::noinline]] void extend(size_t n, Value fill) {
    if (n > capacity()) grow(n - size());
    for (Value* p = end_; p != begin_ + n; ++p) *p = fill;
    end_ = begin_ + n;
  }
  [[gnu::noinline]] void grow(size_t extra) {
    const size_t s = size();
    const size_t cap = std::max({s + extra, 2 * capacity(), size_t{16}});
    void* p = std::realloc(static_cast<void*>(begin_), cap * sizeof(Value));
    if (!p) throw std::bad_alloc();
    begin_ = static_cast<Value*>(p);
    end_ = begin_ + s;
    cap_ = begin_ + cap;
  }

  Value* begin_ = nullptr;
  Value* end_ = nullptr;
  Value* cap_ = nullptr;
};

// The value stack as the interpreter loop holds it: the top pointer in a
// local of the loop (a register) instead of the Vm's ValueStack, which sees
// it only while handed out around a call that may look at the stack. The
// names mirror ValueStack's, so opcode bodies read the same either way.
// With TESSARAN_CHECK_STACK the Vm's copy is poisoned while the loop holds
// the top, and the loop's copy refuses use while handed out: a call made
// without the hand-over crashes at once instead of corrupting the stack.
class LoopStack {
 public:
  // Starts handed out: the Vm's copy is the live one.
  explicit LoopStack(ValueStack& home) : home_(home) {}
  LoopStack(const LoopStack&) = delete;
  LoopStack& operator=(const LoopStack&) = delete;

  // The Vm's stack gets the top, for a call that may read or change it.
  [[gnu::always_inline]] void hand_out() {
    check();
    home_.set_end(sp_);
#ifdef TESSARAN_CHECK_STACK
    out_ = true;
#endif
  }
  // The top back from the Vm's stack after such a call (its block may have
  // moved, its height changed).
  [[gnu::always_inline]] void take_back() {
#ifdef TESSARAN_CHECK_STACK
    if (!out_) fault();
    out_ = false;
    sp_ = home_.end();
    home_.set_end(reinterpret_cast<Value*>(uintptr_t{8}));
#else
    sp_ = home_.end();
#endif
  }

  size_t size() const { return check(), static_cast<size_t>(sp_ - home_.begin()); }
  Value* data() { return home_.begin(); }
  Value* begin() { return home_.begin(); }
  Value* end() { return check(), sp_; }
  Value& operator[](size_t i) { return home_.begin()[i]; }
  Value& back() { return check(), sp_[-1]; }
  // The operand n from the top (1: the top). Unchecked, so a call's
  // arguments may be read after the hand-over that precedes it.
  Value& peek(size_t n) { return home_.begin()[static_cast<size_t>(sp_ - home_.begin()) - n]; }
  Value& top() { return sp_[-1]; }
  [[gnu::always_inline]] void push_reserved(Value v) {
    check();
    *sp_++ = v;
  }
  [[gnu::always_inline]] void pop_back() {
    check();
    --sp_;
  }
  // Shrinking only: the loop never grows the stack but by pushes.
  [[gnu::always_inline]] void resize(size_t n) {
    check();
    sp_ = home_.begin() + n;
  }
  // The n values just written above the top, within the frame's room,
  // join the stack.
  [[gnu::always_inline]] void grow_reserved(size_t n) {
    check();
    sp_ += n;
  }
  bool has_room(size_t n) const { return home_.has_room(n); }
  Value* erase(Value* first, Value* last) {
    check();
    if (first != last && last != sp_)
      std::memmove(static_cast<void*>(first), last, static_cast<size_t>(sp_ - last) * sizeof(Value));
    sp_ -= last - first;
    return first;
  }
  Value* erase(Value* pos) { return erase(pos, pos + 1); }

 private:
#ifdef TESSARAN_CHECK_STACK
  void check() const {
    if (out_) fault();
  }
  [[noreturn, gnu::noinline]] static void fault() {
    std::fputs("tessaran: the loop's stack top used while handed out, or taken back twice\n", stderr);
    std::abort();
  }
  bool out_ = true;
#else
  static void check() {}
#endif
  ValueStack& home_;
  Value* sp_ = nullptr;
};

}  // namespace tessaran
