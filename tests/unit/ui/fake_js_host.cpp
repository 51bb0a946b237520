// The fake JavaScript host's hooks.
#include "tests/unit/ui/fake_js_host.h"

#include <bit>

namespace tessaran::testing {

// Answers host hooks from one static FakeHostState: a test fills in objects by handle, runs code,
// then reads what was recorded. Values go out through to_wire, which turns a FakeJs into a tagged
// JsValue, while calls and constructions come in through record. The state outlives a test, so a
// fixture has to reset it. Looking up an unknown handle creates a default FakeObject instead of
// failing.
FakeHostState& fake_state() {
  static FakeHostState s;
  return s;
}

JsValue to_wire(const FakeJs& v) {
  switch (v.kind) {
    case FakeJs::undefined: return JsValue{kJsUndefined, 0, 0};
    case FakeJs::number: return JsValue{kJsNumber, 0, std::bit_cast<uint64_t>(v.number_value)};
    case FakeJs::string: {
      // The extra byte keeps the size above zero for an empty string. No terminator is written, so
      // a reader has to go by aux.
      char* p = static_cast<char*>(std::malloc(v.text.size() + 1));
      std::memcpy(p, v.text.data(), v.text.size());
      return JsValue{kJsString, uint32_t(v.text.size()), uint64_t(uintptr_t(p))};
    }
    case FakeJs::object: {
      // A function travels as aux 1, which callers can use to tell a method from a plain
      // attribute.
      bool fn = fake_state().objects[v.handle].is_function;
      return JsValue{kJsObject, fn ? 1u : 0u, uint64_t(uint32_t(v.handle))};
    }
  }
  return {};
}

namespace {

FakeCall record(int32_t fn, int32_t receiver, const JsValue* args, size_t n) {
  FakeCall c{fn, receiver, std::vector<JsValue>(args, args + n), {}};
  for (size_t i = 0; i < n; ++i)
    if (args[i].tag == kJsSerialised) {
      // The payload is only an address, so the bytes are copied now; the JsValue kept in args may
      // outlive the buffer it points to.
      auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(args[i].payload));
      c.serialised.emplace_back(p, p + args[i].aux);
    }
  return c;
}

void get_property(JsOutcome* out, Vm&, int32_t h, const char* name, size_t len) {
  auto& props = fake_state().objects[h].props;
  auto it = props.find(std::string(name, len));
  out->js = to_wire(it == props.end() ? FakeJs{} : it->second);
}
void set_property(JsOutcome* out, Vm&, int32_t h, const char* name, size_t len, const JsValue* v) {
  FakeJs js;
  // Only a number keeps its value; any other tag is stored as undefined.
  if (v->tag == kJsNumber) js = FakeJs{FakeJs::number, std::bit_cast<double>(v->payload), {}, 0};
  fake_state().objects[h].props[std::string(name, len)] = js;
  out->value = kNone;
}
void call(JsOutcome* out, Vm&, int32_t fn, int32_t receiver, const JsValue* args, size_t n) {
  fake_state().calls.push_back(record(fn, receiver, args, n));
  // Array.from (handle 101 in the tests) gives the argument's listed twin.
  if (fn == 101 && n == 1 && args[0].tag == kJsObject) {
    out->js = to_wire(FakeJs{FakeJs::object, 0, {}, fake_state().objects[int32_t(args[0].payload)].from_result});
    return;
  }
  out->js = to_wire(fake_state().call_result);
}
void construct(JsOutcome* out, Vm&, int32_t h, const JsValue* args, size_t n) {
  // Receiver -2 marks a construction, so a test can tell it from a call.
  fake_state().calls.push_back(record(h, -2, args, n));
  out->js = to_wire(FakeJs{FakeJs::object, 0, {}, 77});
}
void get_item(JsOutcome* out, Vm&, int32_t h, const JsValue* key) {
  auto& items = fake_state().objects[h].items;
  // The key is read as a double without looking at its tag; an index past the end answers
  // undefined.
  size_t i = size_t(std::bit_cast<double>(key->payload));
  out->js = to_wire(i < items.size() ? items[i] : FakeJs{});
}
void set_item(JsOutcome* out, Vm&, int32_t, const JsValue*, const JsValue*) { out->value = kNone; }
int32_t length(Vm&, int32_t h) { return fake_state().objects[h].length; }
bool truth(Vm&, int32_t h) { return h != 0; }
void to_string(JsOutcome* out, Vm&, int32_t h) {
  out->js = to_wire(FakeJs{FakeJs::string, 0, fake_state().objects[h].text, 0});
}
void type_name(JsOutcome* out, Vm&, int32_t h) {
  out->js = to_wire(FakeJs{FakeJs::string, 0, fake_state().objects[h].type_name, 0});
}
void release(const int32_t* handles, size_t n) {
  fake_state().released.insert(fake_state().released.end(), handles, handles + n);
}
// Handles 1000 apart count as one object: 5 and 1005 both leave 5.
bool same_object(int32_t a, int32_t b) { return a % 1000 == b % 1000; }
void flush(const uint8_t* bytes, size_t n) { fake_state().flushes.emplace_back(bytes, bytes + n); }
uint32_t query(int32_t, int32_t) { return fake_state().query_answer; }
// Node id 2 becomes handle 502, and id_of takes the 500 off again; id 0 has no node and gives -1.
int32_t node(int32_t id) { return id == 0 ? -1 : 500 + id; }
int32_t id_of(int32_t h) { return h - 500; }

}  // namespace

const JsHost& fake_js_host() {
  // The entries are positional, so their order has to follow the fields of JsHost.
  static const JsHost table = {get_property, set_property, call,      construct, get_item, set_item,
                               length,       truth,        to_string, type_name, nullptr,  release,
                               same_object,  flush,        query,     node,      id_of};
  return table;
}

}  // namespace tessaran::testing
