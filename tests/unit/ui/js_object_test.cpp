// JsObject operations through a fake host, and the no-host errors every one
// of them gives in the programs.
#include "tests/unit/ui/fake_js_host.h"
#include "tests/unit/ui/ui_fixture.h"

namespace tessaran::testing {
namespace {

// Runs Python source on JavaScript object values, then checks the results in the module's globals
// and what the fake host recorded. SetUp clears the shared fake state but installs no hooks, so a
// test that wants a host sets vm->js_host itself, fills in objects by handle and binds names to
// them.
class JsObjects : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    fake_state().reset();
  }
  void bind(std::string_view name, int32_t handle) {
    // The dict entry keeps the object reachable, so its handle is not released while the name
    // stays bound.
    vm->dict_set_text(globals, name, new_js_object(*vm, handle));
  }
};

TEST_F(JsObjects, EveryOperationNeedsAHost) {
  bind("o", 5);
  const char* ops[] = {"o.x", "o.new", "o.x = 1", "o[0]", "o[0] = 1", "o.m()", "list(o)", "repr(o)",
                       "str(o)", "len(o)", "bool(o)", "o()"};
  // Each string is compiled and run by itself, so one failing operation doesn't hide the next.
  for (const char* op : ops) EXPECT_EQ(run_error(op), "no JavaScript host in this runtime") << op;
}

TEST_F(JsObjects, AttributesAndMethods) {
  vm->js_host = &fake_js_host();
  FakeHostState& st = fake_state();
  st.objects[5].props["n"] = FakeJs{FakeJs::number, 4.0, {}, 0};
  st.objects[5].props["m"] = FakeJs{FakeJs::object, 0, {}, 6};
  // Handle 6 is marked as a function and 7 is not; this flag decides whether a call through o
  // passes o as the receiver.
  st.objects[6].is_function = true;
  st.objects[5].props["plain"] = FakeJs{FakeJs::object, 0, {}, 7};
  st.call_result = FakeJs{FakeJs::string, 0, "done", 0};
  bind("o", 5);
  run("n = o.n\nr = o.m(1, 'two')\np = o.plain(3)\nbound = o.m\nq = bound(kw=1)\n");
  EXPECT_EQ(global("n"), Value::small_int(4));
  EXPECT_EQ(text(global("r")), "done");
  ASSERT_EQ(st.calls.size(), 3u);
  EXPECT_EQ(st.calls[0].fn, 6);
  EXPECT_EQ(st.calls[0].receiver, 5);  // a method call passes the object as this
  EXPECT_EQ(st.calls[0].args.size(), 2u);
  EXPECT_EQ(st.calls[1].fn, 7);
  EXPECT_EQ(st.calls[1].receiver, -1);  // a non-function attribute is called without this
  // A method read first and called later still has the object it was read from as this.
  EXPECT_EQ(st.calls[2].receiver, 5);
  EXPECT_EQ(st.calls[2].args.size(), 0u);  // keywords are dropped
  EXPECT_EQ(run_error("o.missing"), "JavaScript object has no attribute 'missing'");
  EXPECT_EQ(run_error("o.missing()"), "JavaScript object has no attribute 'missing'");
  run("o.n = 9\nc = o.new(1, [2])\n");
  EXPECT_EQ(st.objects[5].props["n"].number_value, 9.0);
  // The fake answers each construction with handle 77.
  EXPECT_EQ(vm->heap.get(global("c")).js_handle(), 77);
  EXPECT_EQ(st.calls.back().fn, 5);
  ASSERT_EQ(st.calls.back().serialised.size(), 1u);
  // Only the list is serialised, not the 1 before it: 05 opens a list, then come the count 1 and,
  // after the number tag 02, the double 2.0, both little-endian.
  EXPECT_EQ(hex(st.calls.back().serialised[0]), unspaced("05 01000000 02 0000000000000040"));
}

TEST_F(JsObjects, IterationAndLength) {
  vm->js_host = &fake_js_host();
  FakeHostState& st = fake_state();
  st.objects[5].length = 3;
  st.objects[5].items = {FakeJs{FakeJs::number, 1.0, {}, 0}, FakeJs{FakeJs::string, 0, "b", 0},
                         FakeJs{FakeJs::number, 2.5, {}, 0}};
  // Not array-like: listed through the global Array.from.
  st.objects[8].length = -1;
  st.objects[8].from_result = 5;
  // The lookup goes from handle 0 to 100 to 101, whose call answers with from_result, here 5. That
  // is why gen lists the same items as arr.
  st.objects[0].props["Array"] = FakeJs{FakeJs::object, 0, {}, 100};
  st.objects[100].props["from"] = FakeJs{FakeJs::object, 0, {}, 101};
  st.objects[101].is_function = true;
  bind("arr", 5);
  bind("gen", 8);
  run("a = list(arr)\nb = [x for x in gen]\nn = len(arr)\n");
  EXPECT_EQ(vm->repr(global("a")).value(), "[1, 'b', 2.5]");
  EXPECT_EQ(vm->repr(global("b")).value(), "[1, 'b', 2.5]");
  EXPECT_EQ(global("n"), Value::small_int(3));
  // A length of -1 means there is none, so len fails although the object can be listed.
  EXPECT_EQ(run_error("len(gen)"), "JavaScript object has no length");
}

TEST_F(JsObjects, ReprIdentityAndRelease) {
  vm->js_host = &fake_js_host();
  FakeHostState& st = fake_state();
  // The two reprs draw on different fields: f shows its type name, while w, which keeps the
  // default type name, shows its text.
  st.objects[6].type_name = "function";
  st.objects[5].text = "[object Window]";
  bind("f", 6);
  bind("w", 5);
  bind("w2", 1005);  // the fake says 5 and 1005 are one object
  run("rf = repr(f)\nrw = repr(w)\nsw = str(w)\nsame = w is w2\neq = w == w2\nother = w is f\n");
  EXPECT_EQ(text(global("rf")), "<JsProxy function>");
  EXPECT_EQ(text(global("rw")), "[object Window]");
  EXPECT_EQ(text(global("sw")), "[object Window]");
  EXPECT_EQ(global("same"), kTrue);
  EXPECT_EQ(global("eq"), kTrue);
  EXPECT_EQ(global("other"), kFalse);
  // Handles of collected objects go to the release hook after the sweep;
  // handle 0, the global object, never does.
  new_js_object(*vm, 41);
  // Neither new object is stored anywhere, so both are garbage at the collection, while f, w and
  // w2 are still bound and must not show up in released.
  new_js_object(*vm, 0);
  vm->collect_garbage();
  EXPECT_EQ(st.released, std::vector<int32_t>{41});
  EXPECT_TRUE(vm->heap.js_release.empty());
}

TEST_F(JsObjects, WithoutAHostReleasesAreDropped) {
  new_js_object(*vm, 12);
  vm->collect_garbage();
  // The queue is emptied even with no hook to take it, so old handles can't pile up or reach a
  // host installed later.
  EXPECT_TRUE(vm->heap.js_release.empty());
  EXPECT_TRUE(fake_state().released.empty());
}

}  // namespace
}  // namespace tessaran::testing
