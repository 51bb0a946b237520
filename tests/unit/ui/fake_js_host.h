// A fake JavaScript host: a JsHost table of plain functions over a table of
// fake objects by handle, recording every flush, release and call.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vm/js_host.h"
#include "vm/vm.h"

namespace tessaran::testing {

// A JavaScript value in the fake: undefined, a number, a string or an
// object handle.
struct FakeJs {
  enum Kind { undefined, number, string, object } kind = undefined;
  double number_value = 0;
  std::string text;
  int32_t handle = 0;
};

struct FakeObject {
  std::string type_name = "object";
  std::string text = "[object Object]";
  bool is_function = false;
  int32_t length = -1;
  std::map<std::string, FakeJs> props;
  std::vector<FakeJs> items;
  int32_t from_result = 0;  // Array.from of this object gives this handle
};

struct FakeCall {
  int32_t fn, receiver;
  std::vector<JsValue> args;
  std::vector<std::vector<uint8_t>> serialised;  // copies of tag-6 payloads
};

struct FakeHostState {
  std::map<int32_t, FakeObject> objects;
  std::vector<std::vector<uint8_t>> flushes;
  std::vector<int32_t> released;
  std::vector<FakeCall> calls;
  uint32_t query_answer = 0;
  FakeJs call_result;
  void reset() { *this = FakeHostState(); }
};

// The one state the hook functions work on (tests run one at a time).
FakeHostState& fake_state();
// The hook table; install with vm.js_host = &fake_js_host().
const JsHost& fake_js_host();
// A JsValue as the host would answer it (strings in malloc'd buffers).
JsValue to_wire(const FakeJs& v);

}  // namespace tessaran::testing
