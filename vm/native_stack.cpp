// This thread's native stack floor, read once from the thread's attributes.
#include "vm/native_stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace tessaran {

void native_stack_init() {
  if (native_stack_floor) return;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size > 0) {
    const size_t margin = std::max<size_t>(size / 4, size_t(256) << 10);
    if (margin < size) native_stack_floor = static_cast<const char*>(low) + margin;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace tessaran
