// Host call glue: exception arguments, kind tests through slot 0, counts per
// thread, and settling a future by its own methods, however it finds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/host_glue.h"
#include "app/worker_app.h"
#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

TEST(HostGlue, ExceptionArguments) {
  auto vm = Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{}), install_runtime);
  Value te = vm->exception_class(ExceptionClass::type_error);
  Value empty_error = host_error(*vm, te, "");
  ASSERT_EQ(vm->exception_object(empty_error).args.size(), 1u);
  EXPECT_EQ(vm->heap.as_str(vm->exception_object(empty_error).args[0]), std::optional<std::string_view>(""));
  EXPECT_TRUE(vm->exception_object(host_result(*vm, te, "")).args.empty());
  Value r = host_result(*vm, te, "boom");
  ASSERT_EQ(vm->exception_object(r).args.size(), 1u);
  EXPECT_EQ(vm->heap.as_str(vm->exception_object(r).args[0]), std::optional<std::string_view>("boom"));
  EXPECT_EQ(vm->exception_object(r).cls, te);
  // An int is no str, and asking does not touch a heap object.
  EXPECT_EQ(heap_slot(vm->heap, Value::small_int(5)).kind(), ObjectKind::Free);
  Value b = host_alloc(*vm, HeapObject::make_bytes({1, 2}));
  EXPECT_EQ(heap_slot(vm->heap, b).kind(), ObjectKind::Bytes);
}

TEST(HostGlue, CountsArePerThread) {
  HostOpCounts before = host_op_counts();
  count_http_op();
  count_db_op();
  std::uint64_t other = 99;
  std::thread([&] { other = host_op_counts().http + host_op_counts().db; }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(host_op_counts().http, before.http + 1);
  EXPECT_EQ(host_op_counts().db, before.db + 1);
}

// Bytes from outside (a body frame, a message) bring a collection due after
// about a megabyte on a small heap, where the heap's own pace (one count per
// 256 bytes, a floor of 20,000) would let 5 MB of them become garbage first.
TEST(HostGlue, PayloadsBringACollectionDue) {
  auto vm = Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{}), install_runtime);
  Heap& heap = vm->heap;
  constexpr std::size_t kFrame = 16 * 1024;
  for (int round = 0; round < 2; ++round) {  // the count starts again after each collection
    vm->collect_garbage();
    ASSERT_EQ(heap.threshold(), Heap::kInitialThreshold);  // a small heap: the floor
    ASSERT_FALSE(heap.collection_due());
    std::size_t made = 0;
    while (!heap.collection_due() && made < (8u << 20)) {
      (void)host_alloc_bytes(*vm, std::vector<std::uint8_t>(kFrame, 7));
      made += kFrame;
    }
    EXPECT_GE(made, std::size_t{1} << 20);
    EXPECT_LE(made, std::size_t{2} << 20);
  }
  // A str made elsewhere counts the same way.
  vm->collect_garbage();
  host_note_payload(*vm, 512 * 1024);
  EXPECT_FALSE(heap.collection_due());
  host_note_payload(*vm, 2u << 20);
  EXPECT_TRUE(heap.collection_due());
  // With the collector switched off nothing is brought due.
  vm->collect_garbage();
  heap.set_enabled(false);
  host_note_payload(*vm, 64u << 20);
  EXPECT_FALSE(heap.collection_due());
  heap.set_enabled(true);
}

// Futures that find done and set_result in every way an attribute read can:
// settling one calls what getattr would give, with the same self (or none).
class SettleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tessaran-settle-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "futures_app.py") << R"(
import asyncio
log = []
class Logged(asyncio.Future):
    def done(self):
        log.append("sub done")
        return asyncio.Future.done(self)
    def set_result(self, v):
        log.append(("sub set", v))
        asyncio.Future.set_result(self, v)

def plain_future():
    return asyncio.get_event_loop().create_future()

def watched_future():
    f = plain_future()
    f.add_done_callback(lambda fut: log.append(("callback", fut.result())))
    return f

def shadowed_future():
    f = plain_future()
    f.done = lambda: log.append("own done") or f._state != "PENDING"
    return f

def patch_done():
    asyncio.Future.done = lambda self: log.append("patched done") or self._state != "PENDING"

def patch_loop_getter():
    real = asyncio.get_event_loop
    def getter():
        log.append("own getter")
        return real()
    asyncio.get_event_loop = getter

def cancelled_future():
    f = plain_future()
    f.cancel()
    return f

def made_like_create_future(f):
    g = plain_future()
    return (type(f) is type(g) and list(f.__dict__) == list(g.__dict__) and f._loop is g._loop
            and f._state == g._state and f._callbacks == [] and f._callbacks is not g._callbacks
            and f._result is None and f._exception is None)

def outcome(f):
    if f.cancelled():
        return "cancelled"
    return "result " + repr(f.result()) if f.done() else "pending"

class App:
    def handle(self, request):
        return (200, [], "")

app = App()
)";
    std::ofstream(dir_ / "settle_app.py") << R"(
import asyncio
log = []

class Plain:
    def done(self):
        log.append("done")
        return False
    def set_result(self, v):
        log.append(("set", type(self).__name__, v))

class Own(Plain):
    def __init__(self):
        self.done = lambda: log.append("own done")
        self.set_result = lambda v: log.append(("own set", v))

class Finished(Plain):
    def __init__(self):
        self.done = lambda: True

class Redirected(Plain):
    def __getattribute__(self, name):
        if name == "set_result":
            return lambda v: log.append(("redirected", v))
        return object.__getattribute__(self, name)

class Fallback:
    def done(self):
        return 0
    def __getattr__(self, name):
        return lambda v: log.append((name, v))

class Static:
    done = staticmethod(lambda: [])
    @classmethod
    def set_result(cls, v):
        log.append(("classmethod", cls.__name__, v))

class Listed:
    def __init__(self):
        self.items = []
        self.set_result = self.items.append
    def done(self):
        return False
    def __repr__(self):
        return repr(self.items)

class Prop:
    @property
    def done(self):
        return lambda: None
    def set_result(self, v):
        log.append(("after property", v))

class Raising(Plain):
    def done(self):
        raise KeyError("no done")

class Missing:
    def done(self):
        return False

class App:
    def handle(self, request):
        return (200, [], "")

app = App()
)";
    auto wa = load_app(dir_, module_, {}, false);
    ASSERT_TRUE(wa) << wa.error();
    wa_ = std::move(*wa);
  }
  void TearDown() override {
    wa_.reset();
    std::filesystem::remove_all(dir_);
  }
  Value module_attr(const char* name) {
    Vm& vm = *wa_->vm;
    VmResult m = vm.import_module(module_);
    EXPECT_FALSE(m.error);
    VmResult v = vm.getattr(m.value, vm.intern(name));
    EXPECT_FALSE(v.error) << name;
    return v.value;
  }
  // Settles a new instance of cls with 7, by both forms of the glue; the
  // future's repr and the log's, or the error's text.
  std::string settle(const char* cls, bool by_names) {
    Vm& vm = *wa_->vm;
    TempRoots roots(vm.temp_roots);
    VmResult f = vm.call(module_attr(cls), {}, {});
    if (f.error) return "made: " + vm.format_exception(f.value);
    roots.push(f.value);
    HostNames names = make_host_names(vm, "_db");
    VmResult r = by_names ? settle_future(vm, names, f.value, Value::small_int(7), false)
                          : settle_future(vm, f.value, Value::small_int(7), false);
    if (r.error) return "raised: " + vm.format_exception(r.value);
    std::string out = vm.repr(module_attr("log")).value_or("?");
    if (std::string_view(cls) == "Listed") out += " " + vm.repr(f.value).value_or("?");
    VmResult cleared = vm.call_method(module_attr("log"), vm.intern("clear"), {});
    EXPECT_FALSE(cleared.error);
    return out;
  }
  std::filesystem::path dir_;
  std::unique_ptr<WorkerApp> wa_;
  const char* module_ = "settle_app";
};

// The same without any class of its own __getattribute__ (which turns the
// in-place reads off for the whole Vm).
class InPlaceFixture : public SettleFixture {
 protected:
  InPlaceFixture() { module_ = "futures_app"; }
};

TEST_F(SettleFixture, MethodsAreFoundAsGetattrFindsThem) {
  struct Case {
    const char* cls;
    std::string want;
  };
  const Case cases[] = {
      {"Plain", "['done', ('set', 'Plain', 7)]"},
      {"Own", "['own done', ('own set', 7)]"},
      {"Finished", "[]"},
      {"Redirected", "['done', ('redirected', 7)]"},
      {"Fallback", "[('set_result', 7)]"},
      {"Static", "[('classmethod', 'Static', 7)]"},
      {"Listed", "[] [7]"},
      {"Prop", "[('after property', 7)]"},
  };
  for (bool by_names : {false, true})
    for (const Case& c : cases) EXPECT_EQ(settle(c.cls, by_names), c.want) << c.cls << " by_names=" << by_names;
}

TEST_F(SettleFixture, FailuresOfTheFuturesMethodsComeBack) {
  for (bool by_names : {false, true}) {
    std::string raised = settle("Raising", by_names);
    EXPECT_NE(raised.find("KeyError: 'no done'"), std::string::npos) << raised;
    std::string missing = settle("Missing", by_names);
    EXPECT_NE(missing.find("AttributeError"), std::string::npos) << missing;
    EXPECT_NE(missing.find("set_result"), std::string::npos) << missing;
  }
}

// A real asyncio future: settled once; a second settle sees it done.
TEST_F(SettleFixture, AnAsyncioFutureIsSettledOnce) {
  Vm& vm = *wa_->vm;
  TempRoots roots(vm.temp_roots);
  VmResult f = new_loop_future(vm);
  ASSERT_FALSE(f.error) << vm.format_exception(f.value);
  roots.push(f.value);
  ASSERT_FALSE(settle_future(vm, f.value, Value::small_int(5), false).error);
  VmResult again = settle_future(vm, f.value, Value::small_int(6), false);
  ASSERT_FALSE(again.error) << vm.format_exception(again.value);
  VmResult r = vm.call_method(f.value, vm.intern("result"), {});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value, Value::small_int(5));
  // A method of a built-in object and a module's function take no extra self.
  VmResult n = vm.call_method(module_attr("log"), vm.intern("__len__"), {});
  ASSERT_FALSE(n.error) << vm.format_exception(n.value);
  EXPECT_EQ(n.value, Value::small_int(0));
  VmResult aio = vm.import_module("asyncio");
  ASSERT_FALSE(aio.error);
  VmResult loop = vm.call_method(aio.value, vm.intern("get_event_loop"), {});
  ASSERT_FALSE(loop.error) << vm.format_exception(loop.value);
  EXPECT_TRUE(vm.heap.is_kind(loop.value, ObjectKind::Instance));
}

// asyncio's own futures are made, asked done() and given their result
// without calls; each case must come out as the calls would have made it:
// a subclass's own methods run, a waiting callback is still scheduled (and
// runs on the next turn, not inside the settle), a cancelled future is left.
TEST_F(InPlaceFixture, AsyncioFuturesInPlaceAsTheirMethodsWouldHaveIt) {
  Vm& vm = *wa_->vm;
  TempRoots roots(vm.temp_roots);
  HostNames names = make_host_names(vm, "_db");
  auto text = [&](Value v) { return std::string(vm.heap.as_str(v).value_or("?")); };
  auto log_text = [&] {
    std::string out = vm.repr(module_attr("log")).value_or("?");
    EXPECT_FALSE(vm.call_method(module_attr("log"), vm.intern("clear"), {}).error);
    return out;
  };
  VmResult made = new_module_future(vm, names, "_db._pending is missing", 424242);
  ASSERT_FALSE(made.error) << vm.format_exception(made.value);
  roots.push(made.value);
  Value made_arg[1] = {made.value};
  VmResult same = vm.call(module_attr("made_like_create_future"), made_arg, {});
  ASSERT_FALSE(same.error) << vm.format_exception(same.value);
  EXPECT_EQ(same.value, Value::boolean(true));

  struct Case {
    const char* make;
    const char* done_before;  // future_done's answer, and what it logged
    const char* settled_log;
    const char* turn_log;     // after one turn of the loop
    const char* outcome;
  };
  const Case cases[] = {
      {"plain_future", "False []", "[]", "[]", "result 7"},
      {"watched_future", "False []", "[]", "[('callback', 7)]", "result 7"},
      {"Logged", "False ['sub done']", "['sub done', ('sub set', 7)]", "[]", "result 7"},
      {"cancelled_future", "True []", "[]", "[]", "cancelled"},
      {"shadowed_future", "False ['own done']", "['own done']", "[]", "result 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    TempRoots inner(vm.temp_roots);
    VmResult f = vm.call(module_attr(c.make), {}, {});
    ASSERT_FALSE(f.error) << vm.format_exception(f.value);
    inner.push(f.value);
    VmResult d = future_done(vm, names, f.value);
    ASSERT_FALSE(d.error) << vm.format_exception(d.value);
    EXPECT_EQ(std::string(d.value.as_bool() ? "True " : "False ") + log_text(), c.done_before);
    VmResult r = settle_future(vm, names, f.value, Value::small_int(7), false);
    ASSERT_FALSE(r.error) << vm.format_exception(r.value);
    EXPECT_EQ(log_text(), c.settled_log);
    ASSERT_FALSE(vm.call(wa_->run_once, {}, {}).error);
    EXPECT_EQ(log_text(), c.turn_log);
    Value arg[1] = {f.value};
    VmResult o = vm.call(module_attr("outcome"), arg, {});
    ASSERT_FALSE(o.error) << vm.format_exception(o.value);
    EXPECT_EQ(text(o.value), c.outcome);
    VmResult again = future_done(vm, names, f.value);
    ASSERT_FALSE(again.error);
    EXPECT_TRUE(again.value.as_bool());
    (void)log_text();
  }
  // A method replaced on the class after all that is called from then on.
  ASSERT_FALSE(vm.call(module_attr("patch_done"), {}, {}).error);
  VmResult f = vm.call(module_attr("plain_future"), {}, {});
  ASSERT_FALSE(f.error);
  roots.push(f.value);
  VmResult d = future_done(vm, names, f.value);
  ASSERT_FALSE(d.error) << vm.format_exception(d.value);
  EXPECT_FALSE(d.value.as_bool());
  EXPECT_EQ(log_text(), "['patched done']");
  // So is a module function replaced once futures were already made in place.
  ASSERT_FALSE(vm.call(module_attr("patch_loop_getter"), {}, {}).error);
  VmResult later = new_module_future(vm, names, "_db._pending is missing", 424243);
  ASSERT_FALSE(later.error) << vm.format_exception(later.value);
  EXPECT_EQ(log_text(), "['own getter']");
}

}  // namespace
}  // namespace tessaran
