// What comes back from the app: one step of a coroutine, parking it under a
// request id in the WorkerApp's in-flight tables, polling and cancelling a
// parked one, and the checks that turn a handler's result into an AppAnswer
// and a stream's items into body chunks. Request ids are u32, never 0, and
// wrap past 4294967295 without ever handing out an id still in flight.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vm/value.h"

namespace tessaran {

class Vm;
struct WorkerApp;

enum class StepKind : std::uint8_t { handler, stream_chunk, hook };

struct AppAnswer {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  bool streamed = false;
  std::string body;          // when not streamed
  std::uint32_t stream = 0;  // when streamed: the id in `streams`
};

// What a finished step gives: an answer (handler), a chunk or the end
// (stream chunk), or nothing (hook).
struct StepResult {
  AppAnswer answer;
  std::string chunk;
  bool end = false;
};

struct StepOutcome {
  enum Kind : std::uint8_t { Advanced, Failed, Finished } kind = Failed;
  Value awaitable = Value::none();
  std::string error;
  StepResult result;
};

struct PollOutcome {
  enum Kind : std::uint8_t { Stepped, NotReady, Failed, Finished } kind = Failed;
  std::string error;
  StepResult result;
};

// Finished with an answer or done, Pending with a new id, or Failed.
struct RunOutcome {
  enum Kind : std::uint8_t { Finished, Pending, Failed } kind = Failed;
  std::uint32_t id = 0;
  std::string error;
  StepResult result;
};

[[nodiscard]] std::uint32_t take_request_id(WorkerApp& wa);
[[nodiscard]] StepOutcome step_request(WorkerApp& wa, Value coroutine, StepKind kind);
[[nodiscard]] RunOutcome run_to_answer(WorkerApp& wa, Value returned, StepKind kind);
// Parks a coroutine that yielded `awaitable` under a new id.
[[nodiscard]] std::uint32_t park_coroutine(WorkerApp& wa, Value coroutine, Value awaitable, StepKind kind);
[[nodiscard]] std::uint32_t register_stream(WorkerApp& wa, Value stream);
// Removes a stream's entries (its reader is done with it).
void release_stream(WorkerApp& wa, std::uint32_t id);
[[nodiscard]] PollOutcome poll_stream(WorkerApp& wa, std::uint32_t id);
void forget_request(WorkerApp& wa, std::uint32_t id);
void cancel_request(WorkerApp& wa, std::uint32_t id);
// The answer, or the refusal text.
[[nodiscard]] bool check_answer(WorkerApp& wa, Value v, AppAnswer& out, std::string& error);
// A chunk (end false), the end (end true), or false with the error text.
[[nodiscard]] bool stream_chunk_bytes(Vm& vm, Value v, std::string& chunk, bool& end, std::string& error);
// The runtime's name of a value's type, as the refusal messages show it.
[[nodiscard]] std::string value_type_name(Vm& vm, Value v);
[[nodiscard]] bool is_coroutine(const Vm& vm, Value v);

}  // namespace tessaran
