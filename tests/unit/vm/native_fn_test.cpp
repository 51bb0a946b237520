// Argument checks of native functions: the refusal texts, keyword lookup by
// text, attribute names interned. Without the semantics layer an error value
// is its message str, which is what these tests read.
#include "lib/builtins/native_fn.h"

#include <gtest/gtest.h>

#include "test_host.h"

namespace tessaran {
namespace {

using testing::make_vm;

// Hand-built argument vectors go straight into the argument checkers on a fresh Vm, and the
// returned values are compared by bits or by message text. The result shapes differ, so read each
// assertion with care: the count and receiver checks return an optional that is filled when the
// call is refused, while find_kwarg returns one that is filled when the name is found.
// required_arg and expect_attr_name return an expected, whose error side holds the refusal.
std::string message(Vm& vm, Value err) { return testing::message_of(vm, err); }

TEST(NativeFn, CountChecksWordTheirRefusals) {
  auto vm = make_vm();
  Value one = Value::small_int(1);
  std::vector<Value> none, two{one, one}, three{one, one, one};
  struct Case {
    std::optional<Value> got;
    const char* text;  // nullptr: accepted
  };
  // Each check runs while the array is initialised; the loop below only reads the results.
  // check_min_args names the first missing position, not the required count: with one argument
  // given and three needed it reports pos 2.
  const Case cases[] = {
      {check_exact_args(*vm, "add_note", std::span(two).first(1), 2), "add_note() takes exactly 2 arguments (1 given)"},
      {check_exact_args(*vm, "f", two, 1), "f() takes exactly 1 argument (2 given)"},
      {check_exact_args(*vm, "f", none, 0), nullptr},
      {check_exact_args(*vm, "f", two, 2), nullptr},
      {check_arg_range(*vm, "pop", three, 1, 2), "pop() takes from 1 to 2 arguments (3 given)"},
      {check_arg_range(*vm, "pop", none, 1, 2), "pop() takes from 1 to 2 arguments (0 given)"},
      {check_arg_range(*vm, "pop", two, 1, 2), nullptr},
      {check_min_args(*vm, "upper", none, 1), "upper() missing required argument (pos 1)"},
      {check_min_args(*vm, "g", std::span(three).first(1), 3), "g() missing required argument (pos 2)"},
      {check_min_args(*vm, "g", three, 2), nullptr},  // surplus is ignored
  };
  for (const Case& c : cases) {
    // A null text marks a row that must be accepted. It has to be skipped before got is
    // dereferenced, because an accepted call leaves it empty.
    if (!c.text) {
      EXPECT_FALSE(c.got.has_value());
      continue;
    }
    ASSERT_TRUE(c.got.has_value()) << c.text;
    EXPECT_EQ(message(*vm, *c.got), c.text);
  }
}

TEST(NativeFn, RequiredArgAndReceiver) {
  auto vm = make_vm();
  Value list = vm->new_list({});
  Value set = vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set));
  Value frozen = vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::FrozenSet));
  // The receiver sits at index 0 and the first real argument at index 1. required_arg takes a
  // zero-based index but words its refusal one-based, so index 2 is reported as pos 3.
  std::vector<Value> args{list, Value::small_int(7)};

  std::expected<Value, Value> got = required_arg(*vm, args, 1, "insert");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bits(), Value::small_int(7).bits());
  got = required_arg(*vm, args, 2, "insert");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(message(*vm, got.error()), "insert() missing required argument (pos 3)");

  EXPECT_FALSE(check_receiver(*vm, args, "append", ObjectKind::List, "list"));
  // Dropping the first element makes the integer 7 the receiver, which is the wrong kind. An empty
  // span, tried next, gets the missing-argument text instead of the descriptor one.
  std::optional<Value> err = check_receiver(*vm, std::span(args).subspan(1), "append", ObjectKind::List, "list");
  ASSERT_TRUE(err);
  EXPECT_EQ(message(*vm, *err), "descriptor 'append' requires a 'list' object");
  err = check_receiver(*vm, {}, "append", ObjectKind::List, "list");
  ASSERT_TRUE(err);
  EXPECT_EQ(message(*vm, *err), "append() missing required argument (pos 1)");
  // The trailing ObjectKind is a second accepted kind, so set and frozenset both pass while a list
  // is still refused.
  std::vector<Value> on_set{set}, on_frozen{frozen}, on_list{list};
  EXPECT_FALSE(check_receiver(*vm, on_set, "union", ObjectKind::Set, "set", ObjectKind::FrozenSet));
  EXPECT_FALSE(check_receiver(*vm, on_frozen, "union", ObjectKind::Set, "set", ObjectKind::FrozenSet));
  EXPECT_TRUE(check_receiver(*vm, on_list, "union", ObjectKind::Set, "set", ObjectKind::FrozenSet));
}

TEST(NativeFn, FindKwargMatchesByTextFirstWins) {
  auto vm = make_vm();
  Value built = vm->new_str("base");  // not interned: four bytes, fresh object
  ASSERT_NE(built.bits(), vm->intern("base").bits());
  // Two entries spell "base": the fresh string with value 2, then the interned one with value 3.
  // Getting 2 proves both rules at once, since a lookup by identity with the interned name would
  // give 3.
  std::vector<KwArg> kwargs{{Value::small_int(3), Value::small_int(0)},  // a non-str name is skipped
                            {vm->intern("bas"), Value::small_int(1)},
                            {built, Value::small_int(2)},
                            {vm->intern("base"), Value::small_int(3)}};
  std::optional<Value> v = find_kwarg(*vm, kwargs, "base");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->bits(), Value::small_int(2).bits());
  // Matching needs the whole text: "ba" is only a prefix of the stored names, and "bases" only
  // extends one.
  EXPECT_FALSE(find_kwarg(*vm, kwargs, "ba"));
  EXPECT_FALSE(find_kwarg(*vm, kwargs, "bases"));
  EXPECT_FALSE(find_kwarg(*vm, {}, "base"));
}

TEST(NativeFn, AttributeNamesAreInterned) {
  auto vm = make_vm();
  Value built = vm->new_str("colour");
  std::expected<Value, Value> got = expect_attr_name(*vm, built);
  ASSERT_TRUE(got.has_value());
  // Comparing bits rather than text shows that the interned value itself comes back, not merely an
  // equal string.
  EXPECT_EQ(got->bits(), vm->intern("colour").bits());
  got = expect_attr_name(*vm, Value::small_int(1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(message(*vm, got.error()), "attribute name must be string");

  std::vector<Value> any{Value::small_int(1)};
  VmResult r = native_noop(*vm, any, {});
  EXPECT_TRUE(r.is_ok());
  EXPECT_TRUE(r.value.is_none());
}

}  // namespace
}  // namespace tessaran
