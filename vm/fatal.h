// Broken internal invariants: fatal for the thread that meets them. The
// handler is per thread so an embedder (the server's workers) can report
// the failure its own way; the default prints the message and aborts.
#pragma once

#include <string_view>

namespace tessaran {

using FatalHandler = void (*)(std::string_view message);

// Reports "internal error: <message>" and never returns.
[[noreturn]] void fatal(std::string_view message);
// Installs this thread's handler (nullptr: the default); a handler that
// returns is followed by abort().
void set_fatal_handler(FatalHandler h);

}  // namespace tessaran
