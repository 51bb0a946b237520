// What every host module shares: raising a script exception, making heap
// values, looking at a value's heap object, and this thread's counts of
// outstanding operations. All of it runs on the worker thread that owns
// the Vm; none of it raises a script exception of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;
class Heap;

// A new exception of `cls` whose args are exactly (message,), also when the
// message is empty.
[[nodiscard]] Value host_error(Vm& vm, Value cls, std::string_view message);
// The same for an operation's own error text: empty gives no args at all.
[[nodiscard]] Value host_result(Vm& vm, Value cls, std::string message);
// Stores a new heap object and gives its value (counts toward collection).
[[nodiscard]] Value host_alloc(Vm& vm, HeapObject&& obj);
// New bytes holding data from outside (a body frame, a message, a file).
// Such payloads are counted apart as well: once more of them than the
// heap's pace allows have been made since the last collection, the next
// safe point collects, so a long stream's garbage does not pile up.
[[nodiscard]] Value host_alloc_bytes(Vm& vm, std::vector<std::uint8_t> data);
// The same count for a payload already made (a str, which charged itself).
void host_note_payload(Vm& vm, std::size_t n);
// The object a value refers to; the free slot 0 for a non-reference, so
// kind tests on numbers, bools and None simply fail.
[[nodiscard]] const HeapObject& heap_slot(const Heap& heap, Value v);

// A new future of asyncio's `get_event_loop()`, made by its `create_future`;
// the error is what either call raised.
[[nodiscard]] VmResult new_loop_future(Vm& vm);

// Resolves a future taken out of a `_pending`: calls its `method`
// (set_result or set_exception) with what `make` gives, unless its `done()`
// is already true, in which case nothing is made.
[[nodiscard]] VmResult settle_future(Vm& vm, Value future, std::string_view method, const std::function<Value()>& make);

// The `_pending` dict of host module `module` (imported), else RuntimeError
// with `missing` ("_host._pending is missing" and its twins).
[[nodiscard]] VmResult module_pending(Vm& vm, std::string_view module, std::string_view missing);
// A new future of asyncio's loop stored in `module`._pending under `token`;
// the error is whatever those calls raised.
[[nodiscard]] VmResult new_module_future(Vm& vm, std::string_view module, std::string_view missing,
                                         std::uint64_t token);
// Completes a future taken out of `_pending` with set_result(value), or
// set_exception(value) when `exception`, unless it is already done.
[[nodiscard]] VmResult settle_future(Vm& vm, Value future, Value value, bool exception = false);

// The names the calls above look up, interned once for one Vm (interned
// strs live as long as their Vm). A module's init makes them for its Vm and
// its own functions pass them on: the same lookups and calls in the same
// order, without hashing each name's text on every call.
struct CodeObject;
struct HostNames {
  Value asyncio, get_event_loop, create_future, done, set_result, set_exception, pending, module;
  // asyncio's own names, for the futures read and made in place.
  Value future, running, loop, wake, state, result, exception, callbacks, pending_state, done_state;
  // What was last found to be asyncio's own (see host_glue.cpp): the code
  // of its functions (held, so a pointer never names other code), and its
  // globals, Future class and loop's class (pinned in the heap), trusted
  // while their versions stay as they were.
  struct Seen {
    std::shared_ptr<CodeObject> get_event_loop, create_future, init, done, set_result, wake;
    Value globals = Value::undef(), future = Value::undef(), loop = Value::undef(), loop_class = Value::undef();
    Value pending_state = Value::undef(), done_state = Value::undef();
    std::uint32_t globals_version = 0, future_version = 0, loop_class_version = 0;
    // The globals' version get_event_loop was last found asyncio's at.
    std::optional<std::uint32_t> getter_version;
  };
  mutable std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};
[[nodiscard]] HostNames make_host_names(Vm& vm, std::string_view module);
[[nodiscard]] VmResult module_pending(Vm& vm, const HostNames& n, std::string_view missing);
[[nodiscard]] VmResult new_module_future(Vm& vm, const HostNames& n, std::string_view missing, std::uint64_t token);
[[nodiscard]] VmResult settle_future(Vm& vm, const HostNames& n, Value future, Value value, bool exception = false);
// The same with the value made by `make` only when the future is not done.
[[nodiscard]] VmResult settle_future(Vm& vm, const HostNames& n, Value future, bool exception,
                                     const std::function<Value()>& make);

// done() of a future: read in place when it is asyncio's own Future, else
// called; the error is what the call raised.
[[nodiscard]] VmResult future_done(Vm& vm, const HostNames& n, Value future);
// The same answer when it is found without a call (no script code runs),
// else none.
[[nodiscard]] std::optional<bool> future_done_in_place(Vm& vm, const HostNames& n, Value future);

// This thread's outstanding host operations of each module.
void count_http_op();
void count_db_op();
void count_ws_op();
struct HostOpCounts {
  std::uint64_t http = 0;
  std::uint64_t db = 0;
  std::uint64_t ws = 0;
};
[[nodiscard]] HostOpCounts& host_op_counts();

}  // namespace tessaran
