// The sys module's native functions, visible for the runtime's tests and
// for the text streams that wrap them.
#pragma once

#include <span>

#include "vm/object.h"
#include "vm/result.h"

namespace tessaran {

VmResult sys_exc_info(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult sys_exit(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult sys_print_exception(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult sys_getrecursionlimit(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult sys_setrecursionlimit(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult sys_intern(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult sys_getsizeof(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
// TextStream.write of sys.stdout and sys.stderr: (self, text) -> the
// number of UTF-8 bytes written.
VmResult text_stream_write_stdout(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);
VmResult text_stream_write_stderr(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);

}  // namespace tessaran
