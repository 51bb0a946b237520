// The script side of the server's log records: the native module `_log`
// (write, request_id, traceparent, request_key, mode) and `logging`, which
// is the app-side package's tessaran_server._logging module itself.
#pragma once

namespace tessaran {

class Vm;

// Registers `_log` and `logging` in the Vm's module registry, replacing any
// built-in entries of the same names.
void register_log_modules(Vm& vm);

}  // namespace tessaran
