// Recycler<T, Reset>: records of one type that heap objects own through
// Owned<T> (generator frames, function payloads), kept per thread for reuse
// instead of freed. Short-lived generators and closures are made and dropped
// by the hundred thousand; a kept record also keeps its vectors' capacity.
//
// Invariant: a kept record has been through Reset, so it holds no value and
// no reference, and the collector need not know about the shelf.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "vm/owned.h"

namespace tessaran {

template <class T, void (*Reset)(T&), size_t Limit = 256>
class Recycler {
 public:
  // A record as new (fresh, or reset when it was put back).
  static Owned<T> make() {
    Shelf& s = shelf;
    if (s.count) return Owned<T>(s.items[--s.count], &give_back);
    return Owned<T>(new T(), &give_back);
  }

 private:
  // Left empty under AddressSanitizer, so it still sees every use after free.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kLimit = 0;
#else
  static constexpr size_t kLimit = Limit;
#endif

  // Plain data, readable while the thread's other objects are destroyed;
  // once the drain has run, records go straight back to the allocator. The
  // array grows as records come back, up to the limit, so a thread that
  // never frees such records holds no room for them.
  struct Shelf {
    T** items;
    size_t count;
    size_t room;
    bool registered;
    bool closed;
  };
  struct Drain {
    bool armed = false;
    ~Drain() {
      Shelf& s = shelf;
      while (s.count) delete s.items[--s.count];
      std::free(s.items);
      s.items = nullptr;
      s.room = 0;
      s.closed = true;
    }
  };
  static inline thread_local Shelf shelf{};
  static inline thread_local Drain drain;

  static void give_back(T* p) {
    Shelf& s = shelf;
    if (s.count == s.room && !grow_shelf(s)) [[unlikely]] {
      delete p;
      return;
    }
    Reset(*p);
    s.items[s.count++] = p;
  }
  // Room for more records on the shelf; false at the limit, after the
  // drain, or when no memory is left for the array.
  [[gnu::noinline]] static bool grow_shelf(Shelf& s) {
    if (s.closed || s.room >= kLimit) return false;
    if (!s.registered) {
      drain.armed = true;  // its first use arranges its destructor at thread exit
      s.registered = true;
    }
    const size_t room = std::min(kLimit, std::max<size_t>(64, 2 * s.room));
    void* a = std::realloc(static_cast<void*>(s.items), room * sizeof(T*));
    if (!a) return false;
    s.items = static_cast<T**>(a);
    s.room = room;
    return true;
  }
};

}  // namespace tessaran
