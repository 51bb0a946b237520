// The _dom module's commands, byte for byte, its argument refusals, flushing
// by size and to a host, and the no-host failures.
#include "tests/unit/ui/fake_js_host.h"
#include "tests/unit/ui/ui_fixture.h"

namespace tessaran::testing {
namespace {

class DomCommands : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    fake_state().reset();
  }
  std::vector<uint8_t>& bytes() { return vm->ui.dom.bytes; }
};

TEST_F(DomCommands, EachCommandIsEncodedExactly) {
  struct Case {
    const char* fn;
    std::vector<Value> args;
    const char* want;  // hex, spaces for reading only
    int64_t result;    // -1: None
  };
  Value a = str("a"), bc = str("bc"), ev = str("click");
  const Case cases[] = {
      {"create_text", {a}, "04 01000000 01000000 61", 1},
      {"create_text", {a}, "04 02000000 01000000 61", 2},
      {"create_element", {str("div")}, "03 03000000 03000000 646976", 3},
      {"create_comment", {str("")}, "05 04000000 00000000", 4},
      {"define_template", {str("<p>")}, "00 00000000 03000000 3c703e", 0},
      {"define_template", {a}, "00 01000000 01000000 61", 1},
      {"clone", {Value::small_int(1)}, "01 05000000 01000000", 5},
      {"find_holes", {Value::small_int(5), Value::small_int(3), Value::small_int(2)},
       "02 05000000 06000000 03000000 02000000 00", 6},
      {"create_text", {a}, "04 0b000000 01000000 61", 11},
      {"find_holes", {Value::small_int(5), Value::small_int(0), Value::small_int(1), kTrue},
       "02 05000000 0c000000 00000000 01000000 01", 12},
      {"set_text", {Value::small_int(7), bc}, "06 07000000 02000000 6263", -1},
      {"set_attr", {Value::small_int(7), a, bc}, "07 07000000 01000000 61 02000000 6263", -1},
      {"remove_attr", {Value::small_int(7), a}, "08 07000000 01000000 61", -1},
      {"set_prop", {Value::small_int(7), a, Value::small_int(5)}, "09 07000000 01000000 61 01000000 35", -1},
      {"set_prop_bool", {Value::small_int(7), a, kTrue}, "0a 07000000 01000000 61 01", -1},
      {"toggle_class", {Value::small_int(7), a}, "0b 07000000 01000000 61 00", -1},
      {"set_style", {Value::small_int(7), a, bc}, "0c 07000000 01000000 61 02000000 6263", -1},
      {"remove_style", {Value::small_int(7), a}, "0d 07000000 01000000 61", -1},
      {"append", {Value::small_int(1), Value::small_int(2)}, "0e 01000000 02000000", -1},
      {"insert", {Value::small_int(-3), Value::small_int(2), kTrue}, "0f fdffffff 02000000 01000000", -1},
      {"remove", {Value::small_int(1), Value::small_int(2)}, "10 01000000 02000000", -1},
      {"replace", {Value::small_int(1), Value::small_int(2), Value::small_int(3)},
       "11 01000000 02000000 03000000", -1},
      {"listen", {Value::small_int(9), ev}, "12 09000000 05000000 636c69636b", -1},
      {"unlisten", {Value::small_int(9), ev}, "13 09000000 05000000 636c69636b", -1},
      {"release", {vm->new_int(int64_t(1) << 32 | 4)}, "14 04000000", -1},
  };
  for (const Case& c : cases) {
    size_t before = bytes().size();
    VmResult r = vm->call(vm->getattr(vm->import_module("_dom").value, vm->intern(c.fn)).value, c.args, {});
    ASSERT_TRUE(r.is_ok()) << c.fn << ": " << message_of(*vm, r.value);
    EXPECT_EQ(hex(bytes(), before), unspaced(c.want)) << c.fn;
    if (c.result < 0) EXPECT_TRUE(r.value.is_none()) << c.fn;
    else EXPECT_EQ(int_of(r.value), c.result) << c.fn;
  }
  EXPECT_EQ(vm->ui.dom.next_node_id, 13u);
}

TEST_F(DomCommands, ArgumentsAreCheckedBeforeAnythingIsAppended) {
  struct Case {
    const char* fn;
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {"set_text", {Value::small_int(1)}, "_dom: missing text"},
      {"set_text", {str("x"), str("y")}, "_dom: node must be a node id"},
      {"remove_style", {Value::small_int(1)}, "_dom: missing text"},
      {"set_attr", {Value::small_int(1), str("n")}, "_dom: missing value"},
      {"set_prop", {Value::small_int(1)}, "_dom: missing name"},
      {"insert", {Value::small_int(1), Value::small_int(2)}, "_dom: anchor must be a node id"},
      {"replace", {Value::small_int(1), kNone, Value::small_int(2)}, "_dom: new must be a node id"},
      {"clone", {}, "_dom: template must be a node id"},
      {"find_holes", {Value::small_int(1), Value::number(2.0)}, "_dom: n_elements must be a node id"},
      {"create_element", {}, "_dom: missing tag"},
      {"define_template", {}, "_dom: missing html"},
      {"query", {Value::small_int(1)}, "_dom: node must be a node id"},
      {"id_of", {str("x")}, "_dom.id_of needs a JavaScript node"},
      {"set_dispatcher", {Value::small_int(1)}, "_dom.set_dispatcher needs a JavaScript function (create_proxy)"},
  };
  for (const Case& c : cases) {
    VmResult r = vm->call(vm->getattr(vm->import_module("_dom").value, vm->intern(c.fn)).value, c.args, {});
    ASSERT_TRUE(r.is_err()) << c.fn;
    EXPECT_EQ(message_of(*vm, r.value), c.message) << c.fn;
  }
  EXPECT_TRUE(bytes().empty());
  EXPECT_EQ(vm->ui.dom.next_node_id, 1u);
}

TEST_F(DomCommands, WithoutAHostFlushesFailAndKeepTheBytes) {
  ASSERT_TRUE(call("_dom", "create_text", {str("a")}).is_ok());
  for (int i = 0; i < 2; ++i) {
    VmResult r = call("_dom", "flush", {});
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(message_of(*vm, r.value), "no JavaScript host in this runtime");
  }
  EXPECT_EQ(hex(bytes()), unspaced("04 01000000 01000000 61"));
  for (const char* fn : {"query", "node"}) {
    VmResult r = call("_dom", fn, {Value::small_int(0), Value::small_int(0)});
    EXPECT_EQ(message_of(*vm, r.value), "no JavaScript host in this runtime") << fn;
  }
  EXPECT_EQ(int_of(call("_dom", "id_of", {kTrue}).value), 1);
  EXPECT_EQ(int_of(call("_dom", "id_of", {vm->new_int(-(int64_t(1) << 32) - 2)}).value), -2);
}

TEST_F(DomCommands, ABufferPastItsLimitFlushesAtOnceToTheHost) {
  vm->js_host = &fake_js_host();
  std::string big(65520, 'x');
  ASSERT_TRUE(call("_dom", "set_attr", {Value::small_int(1), str("n"), str(big)}).is_ok());
  EXPECT_TRUE(fake_state().flushes.empty());  // 65,535 bytes or fewer stay
  ASSERT_TRUE(call("_dom", "set_attr", {Value::small_int(1), str("n"), str("yz")}).is_ok());
  ASSERT_EQ(fake_state().flushes.size(), 1u);
  EXPECT_EQ(fake_state().flushes[0].size(), 65520u + 14 + 16);
  EXPECT_TRUE(bytes().empty());
  EXPECT_GE(bytes().capacity(), 65536u);
  // release never flushes, even past the limit.
  for (int i = 0; i < 13200; ++i) ASSERT_TRUE(call("_dom", "release", {Value::small_int(i)}).is_ok());
  EXPECT_EQ(fake_state().flushes.size(), 1u);
  EXPECT_EQ(bytes().size(), 13200u * 5);
  ASSERT_TRUE(call("_dom", "teardown", {}).is_ok());
  ASSERT_EQ(fake_state().flushes.size(), 2u);
  EXPECT_EQ(fake_state().flushes[1].back(), 22);
}

TEST_F(DomCommands, HostQueriesAfterAFlush) {
  vm->js_host = &fake_js_host();
  fake_state().query_answer = 42;
  ASSERT_TRUE(call("_dom", "create_text", {str("a")}).is_ok());
  EXPECT_EQ(int_of(call("_dom", "query", {Value::small_int(6), Value::small_int(1)}).value), 42);
  EXPECT_EQ(fake_state().flushes.size(), 1u);
  VmResult node = call("_dom", "node", {Value::small_int(3)});
  ASSERT_TRUE(vm->heap.is_kind(node.value, ObjectKind::JsObject));
  EXPECT_EQ(vm->heap.get(node.value).js_handle(), 503);
  EXPECT_TRUE(call("_dom", "node", {Value::small_int(0)}).value.is_none());
  EXPECT_EQ(int_of(call("_dom", "id_of", {node.value}).value), 3);
  // The dispatcher is kept alive by the UI state and its handle sent.
  Value fn = new_js_object(*vm, 900);
  ASSERT_TRUE(call("_dom", "set_dispatcher", {fn}).is_ok());
  EXPECT_EQ(hex(fake_state().flushes.back()), unspaced("15 84030000"));
  EXPECT_EQ(vm->ui.dispatcher, fn);
  EXPECT_EQ(vm->import_module("_dom").is_ok(), true);
}

TEST_F(DomCommands, AvailableFollowsTheHost) {
  EXPECT_EQ(vm->dict_value_text(vm->module_dict(vm->import_module("_dom").value), "available"), kFalse);
  EXPECT_EQ(vm->dict_value_text(vm->module_dict(vm->import_module("_view").value), "available"), kFalse);
}

}  // namespace
}  // namespace tessaran::testing
