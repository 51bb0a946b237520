// Rich comparison, structural equality, truth and type_of on values built in
// C++. Expected results agree with CPython 3.11 unless a comment says why not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "value_fixture.h"

namespace tessaran {
namespace {

// Checks the VM's compare, truth and type_of by feeding them values built in C++ and matching the
// outcome as text. A test lists operands with an expected string, and the fixture turns the
// VmResult into the same form, so that a bool, an int and a raised error fit in one column.
// Builders such as list and cls_with create the operands on the fixture's VM. Two tests share the
// global g_victim, which has to be filled again before each comparison because a user __eq__
// empties it. The constants below are the operator numbers handed to compare.
constexpr uint32_t kLt = 0, kLe = 1, kEq = 2, kNe = 3, kGt = 4, kGe = 5;

class CompareTest : public test::ValueFixture {
 protected:
  // The bool result, or the exception's message prefixed with "raised: ".
  std::string run(uint32_t op, Value a, Value b) {
    // The result is not converted to a bool here, since == may hand back whatever a user __eq__
    // returned: with an __eq__ giving 5, the row expects "5" and not "True".
    VmResult r = vm->compare(op, a, b);
    return text(r);
  }
  // Errors are sorted out first, because r.value then holds the exception and not an answer. Bools
  // come before ints so that True prints as a word. What is neither prints "?", a string no row
  // expects, so such a result fails its test.
  std::string text(VmResult r) {
    if (r.is_err()) {
      if (!vm->is_exception(r.value)) return "raised: ?";
      const auto& args = vm->exception_object(r.value).args;
      // The class name comes from the exception value itself, so a wrong exception type fails a
      // row even when the message matches. Without arguments the text ends after the second colon.
      return "raised: " + vm->class_name(vm->type_of(r.value)) + ": " +
             (args.empty() ? "" : test::str_of(*vm, args[0]));
    }
    if (r.value.is_bool()) return r.value.as_bool() ? "True" : "False";
    if (auto n = vm->as_i64(r.value)) return std::to_string(*n);
    return "?";
  }
};

// Strings order by code point, so "Z" (0x5A) sorts before "a" (0x61) and U+00E9 after "z" (0x7A);
// a proper prefix is the smaller one. In the 2**53 row, 9007199254740993 has no exact double and
// rounds to 9007199254740992, which makes the two sides equal.
TEST_F(CompareTest, NumbersStrsBytesAndNone) {
  double nan = std::nan("");
  // One NaN serves as both operands in two rows: even the same word must be unequal to itself
  // outside a container. Both < and >= give False for it, so neither operator can be computed as
  // the negation of the other.
  Value n = f(nan);
  struct Case {
    uint32_t op;
    Value a, b;
    const char* want;
  } cases[] = {
      {kEq, i(1), f(1.0), "True"},
      {kEq, kTrue, i(1), "True"},
      // 2**53 + 1 == 2.0**53: the int is converted to a double (CPython
      // compares exactly and gives False).
      {kEq, i((int64_t{1} << 53) + 1), f(9007199254740992.0), "True"},
      {kLt, i(1), f(1.5), "True"},
      {kLt, i(int64_t{1} << 40), i((int64_t{1} << 40) + 1), "True"},
      {kGe, i(-(int64_t{1} << 40)), i(3), "False"},
      {kEq, kNone, i(0), "False"},
      {kNe, kNone, kNone, "False"},
      {kLt, kNone, i(0), "raised: TypeError: '<' not supported between instances of 'NoneType' and 'int'"},
      {kEq, n, n, "False"},
      {kNe, n, n, "True"},
      {kLt, n, i(1), "False"},
      {kGe, n, i(1), "False"},
      {kLt, s("a"), s("b"), "True"},
      {kLt, s("Z"), s("a"), "True"},
      {kLt, s("ab"), s("abc"), "True"},
      {kGt, s("\xc3\xa9"), s("z"), "True"},
      {kEq, s("abc"), s("abc"), "True"},
      {kEq, s("abc"), bytes("abc"), "False"},
      {kLt, bytes("a"), bytes("b", ObjectKind::ByteArray), "True"},
      {kEq, bytes("ab"), bytes("ab", ObjectKind::ByteArray), "True"},
      {kLe, bytes("ab"), bytes("a"), "False"},
      {kLt, s("a"), bytes("a"), "raised: TypeError: '<' not supported between instances of 'str' and 'bytes'"},
      {kGe, f(2.5), s("x"), "raised: TypeError: '>=' not supported between instances of 'float' and 'str'"},
  };
  // The operator number and the expected text are streamed into the failure message, because the
  // rows have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(run(c.op, c.a, c.b), c.want) << c.op << " " << c.want;
}

// Lists and tuples order by the first pair that differs, so [1, 2] < [1, 3] comes down to 2 < 3;
// if one runs out first, the shorter is smaller. Sets order by inclusion instead: {1, 2} > {3} is
// False although it has more items. Set and frozenset mix freely, while list and tuple are unequal
// and cannot be ordered. Slices compare their fields by value, which lets 1 match 1.0.
TEST_F(CompareTest, Containers) {
  struct Case {
    uint32_t op;
    Value a, b;
    const char* want;
  } cases[] = {
      {kLt, list({i(1), i(2)}), list({i(1), i(3)}), "True"},
      {kLt, list({i(1)}), list({i(1), i(0)}), "True"},
      {kEq, tuple({i(1), i(2)}), tuple({i(1), i(2)}), "True"},
      {kGt, tuple({i(1), s("b")}), tuple({i(1), s("a")}), "True"},
      {kLt, list({i(1)}), list({s("a")}), "raised: TypeError: '<' not supported between instances of 'int' and 'str'"},
      {kEq, list({i(1)}), tuple({i(1)}), "False"},
      {kLt, tuple({i(1)}), list({i(1)}), "raised: TypeError: '<' not supported between instances of 'tuple' and 'list'"},
      {kLt, set({i(1)}), set({i(1), i(2)}), "True"},
      {kLt, set({i(1)}), set({i(1)}), "False"},
      {kLe, set({i(1)}), set({i(1)}), "True"},
      {kGt, set({i(1), i(2)}), set({i(3)}), "False"},
      {kGe, set({i(1), i(2)}, ObjectKind::FrozenSet), set({i(2)}), "True"},
      {kEq, set({i(1)}, ObjectKind::FrozenSet), set({i(1)}), "True"},
      {kLt, set({i(1)}), list({i(1)}), "raised: TypeError: '<' not supported between instances of 'set' and 'list'"},
      {kEq, dict({{i(1), list({i(1)})}}), dict({{i(1), list({i(1)})}}), "True"},
      {kEq, dict({{i(1), i(2)}}), dict({{i(1), i(3)}}), "False"},
      {kEq, dict({{i(1), i(2)}}), dict({{i(2), i(2)}}), "False"},
      {kLt, dict({}), dict({}), "raised: TypeError: '<' not supported between instances of 'dict' and 'dict'"},
      // Ranges are equal field by field here; CPython compares them as
      // sequences and calls range(0) == range(1, 1) True.
      {kEq, vm->new_range(0, 0, 1), vm->new_range(1, 1, 1), "False"},
      {kEq, vm->new_range(0, 3, 1), vm->new_range(0, 3, 1), "True"},
      {kEq, vm->new_slice(i(1), kNone, kNone), vm->new_slice(f(1.0), kNone, kNone), "True"},
      {kEq, vm->new_slice(i(1), kNone, kNone), vm->new_slice(i(1), i(2), kNone), "False"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.op, c.a, c.b), c.want) << c.op << " " << c.want;
}

// Items that are the same value count as equal without asking ==, which is why a list holding NaN
// equals itself although NaN == NaN is False.
TEST_F(CompareTest, NanItemIsEqualToItselfInAContainer) {
  Value n = f(std::nan(""));
  Value l = list({n});
  EXPECT_EQ(run(kEq, l, l), "True");
  // Every NaN is the one canonical word, so two lists of NaNs are equal
  // (CPython: False for two distinct float objects).
  EXPECT_EQ(run(kEq, list({n}), list({f(-std::nan(""))})), "True");
}

// Each list is its own only item, so comparing a with b leads straight back to comparing a with b.
// Only the depth limit ends this, for equality and for ordering alike.
TEST_F(CompareTest, SelfContainingListsRaiseRecursionError) {
  Value a = list({}), b = list({});
  vm->list_append(a, a);
  vm->list_append(b, b);
  EXPECT_EQ(run(kEq, a, a), "True");  // identity first
  EXPECT_EQ(run(kEq, a, b), "raised: RecursionError: maximum recursion depth exceeded");
  EXPECT_EQ(run(kLt, a, b), "raised: RecursionError: maximum recursion depth exceeded");
  // Every level entered must be counted out again when the error unwinds. A leftover count would
  // shrink the depth available to later comparisons on this VM.
  EXPECT_EQ(vm->native_depth, 0u);
}

// The nesting here is finite but far deeper than the limit, so the comparison has to count its
// levels and raise instead of using up the native stack. No object repeats, so a check for cycles
// alone would not catch it.
TEST_F(CompareTest, DeeplyNestedListsRaiseRecursionError) {
  Value a = list({}), b = list({});
  for (int k = 0; k < 100000; ++k) {
    // Each turn wraps the previous list in a new one-item list. The two chains are built apart and
    // share no list, so identity cannot end the comparison early.
    a = list({a});
    b = list({b});
  }
  EXPECT_EQ(run(kEq, a, b), "raised: RecursionError: maximum recursion depth exceeded");
  EXPECT_EQ(run(kGe, a, b), "raised: RecursionError: maximum recursion depth exceeded");
  // Dicts recurse through their values on a path of their own, which needs the same limit; both
  // sides use key 0 so that the lookup succeeds and the nested value is reached.
  Value da = dict({}), db = dict({});
  for (int k = 0; k < 100000; ++k) {
    da = dict({{i(0), da}});
    db = dict({{i(0), db}});
  }
  EXPECT_EQ(run(kEq, da, db), "raised: RecursionError: maximum recursion depth exceeded");
  EXPECT_EQ(vm->native_depth, 0u);
}

// The counterpart of the test above: 500 levels must still compare normally. The innermost lists
// are both empty, so == holds, and <= holds because no pair differs and the lengths tie.
TEST_F(CompareTest, ShallowNestingWithinTheLimitCompares) {
  Value a = list({}), b = list({});
  for (int k = 0; k < 500; ++k) {
    a = list({a});
    b = list({b});
  }
  EXPECT_EQ(run(kEq, a, b), "True");
  EXPECT_EQ(run(kLe, a, b), "True");
}

// A list an __eq__ empties while the comparison walks it.
Value g_victim;

TEST_F(CompareTest, MutationDuringComparisonStaysInBounds) {
  // This __eq__ reports a match after emptying the list, so the walk goes on to a second pair that
  // is no longer there. The lambda captures nothing and reaches the list through g_victim.
  Value cls = cls_with("Shrinker", {{vm->names.eq, [](Vm& vm, std::span<const Value>, std::span<const KwArg>) {
                                      vm.heap.get_mut(g_victim).list_items().clear();
                                      return VmResult::ok(kTrue);
                                    }}});
  // Two separate instances are needed: with the same one on both sides, identity would settle the
  // first pair and __eq__ would not run.
  Value x = vm->new_instance(cls), y = vm->new_instance(cls);
  g_victim = list({x, i(1), i(2), i(3)});
  Value other = list({y, i(1), i(2), i(3)});
  // The first pair matches, but the victim then has 0 items against 4, so the lists are unequal. A
  // length taken before the walk would be out of date by now.
  EXPECT_EQ(run(kEq, g_victim, other), "False");
  // The previous comparison emptied the list, so it is built again; without this the first pair
  // would not exist and __eq__ would not be called.
  g_victim = list({x, i(1), i(2), i(3)});
  // Ordering: after the first pair the victim is empty, so it is shorter.
  EXPECT_EQ(run(kLt, g_victim, list({y, i(1), i(2), i(3)})), "True");
  // The right operand shrinks instead.
  g_victim = list({y, i(1), i(2)});
  // After the first pair the left list still has 3 items and the right one none, so the left is
  // longer and therefore greater.
  EXPECT_EQ(run(kGt, list({x, i(1), i(2)}), g_victim), "True");
}

// Items a user __eq__ drops from their container (and a collection after
// that) stay alive while the comparison still needs them.
TEST_F(CompareTest, ItemsDroppedDuringComparisonStayAlive) {
  // Answering False makes the first pair the one that decides the order, so __lt__ is called on
  // the same two items after the list has let go of them and a collection has run.
  Value cls = cls_with("Dropper", {{vm->names.eq, [](Vm& vm, std::span<const Value>, std::span<const KwArg>) {
                                      vm.heap.get_mut(g_victim).list_items().clear();
                                      vm.collect_garbage();
                                      return VmResult::ok(kFalse);
                                    }},
                                   {vm->names.lt, [](Vm&, std::span<const Value>, std::span<const KwArg>) {
                                      return VmResult::ok(kTrue);
                                    }}});
  // The class is used again for new instances after collections have run, so it is rooted for the
  // life of the VM.
  vm->heap.permanent_roots.push_back(cls);
  // The list is the only holder of this instance. Once __eq__ clears it, nothing but the
  // comparison itself can keep the item alive for the __lt__ call.
  g_victim = list({vm->new_instance(cls)});
  Value other = list({vm->new_instance(cls)});
  EXPECT_EQ(run(kLt, g_victim, other), "True");
  g_victim = list({vm->new_instance(cls)});
  // The victim is now a value inside the right-hand dict, so it is emptied two levels down, while
  // both the dict walk and the list walk are still under way.
  Value d1 = dict({{i(1), g_victim}});
  EXPECT_EQ(run(kEq, dict({{i(1), list({vm->new_instance(cls)})}}), d1), "False");
}

TEST_F(CompareTest, UserSpecialMethods) {
  // The result is deliberately no bool: == passes the 5 through unchanged, while != takes its
  // truth and negates it, giving False.
  NativeFn five = [](Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(Value::small_int(5)); };
  NativeFn falsy = [](Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(Value::small_int(0)); };
  // For 3 > obj the call must arrive as (obj, 3). With the operands the other way round, a[1]
  // would be the instance and the answer False.
  NativeFn lt_arg_is_int = [](Vm& vm, std::span<const Value> a, std::span<const KwArg>) {
    // self first, then the other operand
    return VmResult::ok(Value::boolean(a.size() == 2 && vm.is_number(a[1])));
  };
  NativeFn not_impl = [](Vm& vm, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::ok(vm.heap.alloc(HeapObject::make_singleton(ObjectKind::NotImplemented)));
  };
  Value eq5 = vm->new_instance(cls_with("Eq5", {{vm->names.eq, five}}));
  Value eq0 = vm->new_instance(cls_with("Eq0", {{vm->names.eq, falsy}}));
  Value lt = vm->new_instance(cls_with("Lt", {{vm->names.lt, lt_arg_is_int}}));
  Value ni = vm->new_instance(cls_with("Ni", {{vm->names.lt, not_impl}, {vm->names.eq, not_impl}}));
  Value plain1 = vm->new_instance(cls_with("Plain", {}));
  // Taking the class from plain1 gives both instances the same type, so their inequality comes
  // from identity and not from a difference in type.
  Value plain2 = vm->new_instance(vm->type_of(plain1));
  struct Case {
    uint32_t op;
    Value a, b;
    const char* want;
  } cases[] = {
      {kEq, eq5, i(1), "5"},
      {kEq, i(1), eq5, "5"},           // reflected __eq__
      {kNe, eq0, i(1), "True"},        // opposite of __eq__'s truth
      {kNe, eq5, i(1), "False"},
      {kEq, eq5, kNone, "False"},      // None never asks __eq__
      {kEq, plain1, plain2, "False"},
      {kEq, plain1, plain1, "True"},
      {kNe, plain1, plain2, "True"},
      {kGt, i(3), lt, "True"},         // b > obj calls obj.__lt__(b)
      {kLt, ni, i(1), "raised: TypeError: '<' not supported between instances of 'Ni' and 'int'"},
      {kEq, ni, ni, "True"},           // NotImplemented both ways: identity
      {kLt, plain1, plain2, "raised: TypeError: '<' not supported between instances of 'Plain' and 'Plain'"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.op, c.a, c.b), c.want) << c.op << " " << c.want;
}

TEST_F(CompareTest, ExceptionEqualityNeverCallsEq) {
  // The error makes any call visible: a row that expects a plain bool fails as soon as this __eq__
  // runs.
  NativeFn boom = [](Vm& vm, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::err(vm.new_error(ExceptionClass::value_error, "called"));
  };
  Value ecls = vm->new_class("E", {vm->exc_class(ExceptionClass::exception)});
  // The method goes straight into the class's dict, because this class has to derive from the
  // built-in exception class.
  vm->heap.get_mut(ecls).cls()->dict.set(vm->heap, vm->names.eq, vm->new_builtin_function("m", boom));
  Value e = vm->new_exception_args(ecls, {});
  // The int is no user object, so the answer is False without a call. In the next line the method
  // runs even though both sides are the same object, so identity is not tried before a user
  // __eq__, unlike with lists.
  EXPECT_EQ(run(kEq, e, i(1)), "False");
  EXPECT_EQ(run(kEq, e, e), "raised: ValueError: called");  // both user objects: the method runs
}

// Numbers are false at zero, with either sign, and containers when empty; NaN is not zero and so
// is true. A range counts by its length: range(5, 5) has no items, range(5, 0, -1) has five. When
// a class has both methods, __bool__ decides and __len__ is not consulted, and the int 1 is not
// accepted as a __bool__ result.
TEST_F(CompareTest, Truth) {
  NativeFn ret_zero = [](Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(Value::small_int(0)); };
  NativeFn ret_one = [](Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(Value::small_int(1)); };
  NativeFn ret_str = [](Vm& vm, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(vm.new_str("x")); };
  NativeFn ret_false = [](Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::ok(kFalse); };
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {f(0.0), "False"},
      {f(-0.0), "False"},
      {f(std::nan("")), "True"},
      {i(0), "False"},
      {i(int64_t{1} << 40), "True"},
      {kNone, "False"},
      {s(""), "False"},
      {s("a"), "True"},
      {list({}), "False"},
      {tuple({i(0)}), "True"},
      {bytes(""), "False"},
      {dict({}), "False"},
      {set({i(1)}), "True"},
      {vm->new_range(5, 5, 1), "False"},
      {vm->new_range(5, 0, -1), "True"},
      {vm->new_instance(cls_with("L0", {{vm->names.len, ret_zero}})), "False"},
      // A __len__ that is no integer counts as true here; CPython raises.
      {vm->new_instance(cls_with("Ls", {{vm->names.len, ret_str}})), "True"},
      {vm->new_instance(cls_with("Bf", {{vm->names.bool_, ret_false}, {vm->names.len, ret_one}})), "False"},
      {vm->new_instance(cls_with("B1", {{vm->names.bool_, ret_one}})),
       "raised: TypeError: __bool__ should return bool"},
      {vm->new_instance(cls_with("P", {})), "True"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(vm->truth(c.v)), c.want) << c.want;
}

TEST_F(CompareTest, TypeOfAndClassName) {
  Value native = vm->new_builtin_function("len", [](Vm&, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::ok(kNone);
  });
  // The async flag is set before the generator moves into the heap, since it is what makes type_of
  // report "async_generator".
  GeneratorObject g;
  g.is_async_generator = 1;
  Value agen = vm->heap.alloc(HeapObject::make_generator(std::move(g)));
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {kTrue, "bool"},
      {f(std::nan("")), "float"},
      {i(int64_t{1} << 40), "int"},
      {kNone, "NoneType"},
      {bytes("", ObjectKind::ByteArray), "bytearray"},
      {set({}, ObjectKind::FrozenSet), "frozenset"},
      {vm->heap.alloc(HeapObject::make_method(native, i(1))), "builtin_function_or_method"},
      {vm->new_class("C", {vm->type(BuiltinType::object)}), "type"},
      {agen, "async_generator"},
      {vm->new_range(0, 1, 1), "range"},
      {vm->heap.alloc(HeapObject::make_singleton(ObjectKind::Ellipsis)), "ellipsis"},
  };
  for (const Case& c : cases) EXPECT_EQ(vm->class_name(vm->type_of(c.v)), c.want) << c.want;
  // A value that is not a class yields "?" and not an error, so a message can still be built
  // around it.
  EXPECT_EQ(vm->class_name(i(3)), "?");
}

}  // namespace
}  // namespace tessaran
