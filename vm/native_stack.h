// The native stack guard. The recursion limit counts nested runs of the
// loop and native re-entries, but how much native stack one level takes
// depends on the path and the build (the sanitizer build's frames are many
// times larger), so every counted entry also checks the stack pointer
// against a floor kept a margin above this thread's stack limit: reaching
// it raises RecursionError like the count does, before the stack overflows.
#pragma once

namespace tessaran {

// Zero (never reached) until native_stack_init runs on the thread.
inline thread_local const char* native_stack_floor = nullptr;

// Sets this thread's floor: a quarter of its stack (at least 256 KiB) above
// the lowest address it may use. Called where a Vm is made; a Vm runs on
// the thread that made it.
void native_stack_init();

[[nodiscard]] inline bool native_stack_exhausted() {
  return static_cast<const char*>(__builtin_frame_address(0)) < native_stack_floor;
}

}  // namespace tessaran
