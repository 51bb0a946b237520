// Owned<T>: a uniquely owned pointer whose deleter is captured where the object
// is made, so a heap slot can hold (and free) records whose types are complete
// only in the file that builds them (functions, classes, exceptions, frames).
#pragma once

#include <utility>

namespace tessaran {

template <class T>
class Owned {
 public:
  using Drop = void (*)(T*);

  Owned() = default;
  Owned(T* p, Drop drop) : ptr_(p), drop_(drop) {}
  template <class... A>
  static Owned make(A&&... args) {
    return Owned(new T(std::forward<A>(args)...), [](T* p) { delete p; });
  }

  Owned(Owned&& o) noexcept : ptr_(o.ptr_), drop_(o.drop_) { o.ptr_ = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      drop_ = o.drop_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  void reset() {
    if (ptr_) drop_(std::exchange(ptr_, nullptr));
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
  Drop drop_ = nullptr;
};

}  // namespace tessaran
