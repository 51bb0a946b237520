// Calls of the built-in value classes that scripts cannot reach directly:
// the classes without a builtins name, subclasses of built-in types, and
// the special-method fallbacks of int() and float().
#include <gtest/gtest.h>

#include "lib/builtins/lib_natives.h"
#include "test_host.h"

namespace tessaran {
namespace {

using testing::make_vm;
using testing::message_of;

// Calls built-in classes through the Vm's instantiate with hand-made arguments and checks the
// value built or the message of the error. Each test makes its own Vm, fetches a class by its
// BuiltinType or makes one, and passes it to call_class, whose VmResult holds either the new value
// or the exception in the same field. Classes and instances made by the tests are pushed on
// temp_roots, so that a collection during a later allocation cannot free them.
Value i(int32_t n) { return Value::small_int(n); }

// The vectors are taken by value so that a test can write its arguments in braces; they live until
// instantiate returns.
VmResult call_class(Vm& vm, Value cls, std::vector<Value> args, std::vector<KwArg> kwargs = {}) {
  return vm.instantiate(cls, args, kwargs);
}

// A value that is no str gives a marker text, so a wrong kind shows up as a failed comparison
// instead of the read of an empty optional.
std::string text(Vm& vm, Value v) { return std::string(vm.heap.as_str(v).value_or("<not a str>")); }

TEST(ValueConstructors, ClassesThatMakeNoInstances) {
  auto vm = make_vm();
  const BuiltinType refused[] = {
      BuiltinType::function,  BuiltinType::code,     BuiltinType::builtin_function,
      BuiltinType::method,    BuiltinType::generator, BuiltinType::coroutine,
      BuiltinType::async_generator, BuiltinType::cell, BuiltinType::iterator,
      BuiltinType::not_implemented_type, BuiltinType::ellipsis,
  };
  // One argument is passed, and the answer is still the refusal to create, not a complaint about
  // the argument. The message takes the class's own name, which need not match the enumerator, as
  // builtin_function shows below.
  for (BuiltinType t : refused) {
    Value cls = vm->type(t);
    VmResult r = call_class(*vm, cls, {i(1)});
    ASSERT_TRUE(r.error) << vm->class_name(cls);
    EXPECT_TRUE(vm->is_exception(r.value));
    EXPECT_EQ(message_of(*vm, r.value), "cannot create '" + vm->class_name(cls) + "' instances");
  }
  EXPECT_EQ(message_of(*vm, call_class(*vm, vm->type(BuiltinType::builtin_function), {}).value),
            "cannot create 'builtin_function_or_method' instances");
}

TEST(ValueConstructors, NoneTypeAndModule) {
  auto vm = make_vm();
  Value none_type = vm->type(BuiltinType::none_type);
  // Both the empty call and the one with two arguments also carry a keyword, and None comes back
  // either way: this class ignores its arguments.
  for (std::vector<Value> args : {std::vector<Value>{}, {i(1), i(2)}}) {
    VmResult r = call_class(*vm, none_type, args, {{vm->intern("k"), i(3)}});
    ASSERT_FALSE(r.error);
    EXPECT_TRUE(r.value.is_none());
  }
  Value module = vm->type(BuiltinType::module_);
  VmResult r = call_class(*vm, module, {});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(message_of(*vm, r.value), "module() missing required argument (pos 1)");
  r = call_class(*vm, module, {i(5)});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(message_of(*vm, r.value), "module name must be str, not int");
  r = call_class(*vm, module, {vm->new_str("made.here")});
  ASSERT_FALSE(r.error);
  // module_dict gives undef for a value that is not a module, so this also proves the kind of the
  // result.
  Value globals = vm->module_dict(r.value);
  ASSERT_FALSE(globals.is_undef());
  EXPECT_EQ(text(*vm, vm->dict_value(globals, vm->names.name)), "made.here");
  EXPECT_TRUE(vm->dict_value(globals, vm->names.doc).is_none());
  // The new module refers to the Vm's own builtins dict; the equal words mean the same object, not
  // a copy.
  EXPECT_EQ(vm->dict_value(globals, vm->names.builtins), vm->builtins);
}

TEST(ValueConstructors, TemplateJoinsStringsAroundInterpolations) {
  auto vm = make_vm();
  Value cls = vm->type(BuiltinType::template_);
  // strings is one longer than interpolations in every case: the texts stand before, between and
  // after the interpolated values, with an empty str where two of those meet or where one is first
  // or last.
  struct Case {
    std::vector<Value> args;
    std::vector<std::string> strings;
    std::vector<Value> interpolations;
  };
  Value a = vm->new_str("a"), bc = vm->new_str("bc");
  // Neighbouring strs are joined and any other value closes the text before it. For a, bc, 1, a, 2
  // the first two join to "abc", 1 ends that text, "a" is ended by 2, and an empty text follows
  // the last value.
  const Case cases[] = {
      {{}, {""}, {}},
      {{a}, {"a"}, {}},
      {{a, bc}, {"abc"}, {}},
      {{i(1)}, {"", ""}, {i(1)}},
      {{i(1), i(2)}, {"", "", ""}, {i(1), i(2)}},
      {{a, bc, i(1), a, i(2)}, {"abc", "a", ""}, {i(1), i(2)}},
      {{i(1), bc, a}, {"", "bca"}, {i(1)}},
  };
  for (const Case& c : cases) {
    VmResult r = call_class(*vm, cls, c.args);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::Template));
    const TemplateObject& t = vm->heap.get(r.value).template_();
    const auto& strings = vm->heap.get(t.strings).items();
    // The sizes must match before the loop, which indexes the expected strings by the actual
    // count.
    ASSERT_EQ(strings.size(), c.strings.size());
    for (size_t k = 0; k < strings.size(); ++k) EXPECT_EQ(text(*vm, strings[k]), c.strings[k]);
    EXPECT_EQ(vm->heap.get(t.interpolations).items(), c.interpolations);
  }
  // A joined text of at most one byte is the interned str.
  VmResult r = call_class(*vm, cls, {vm->names.empty, a});
  EXPECT_EQ(vm->heap.get(vm->heap.get(r.value).template_().strings).items()[0], vm->intern("a"));
}

TEST(ValueConstructors, Interpolation) {
  auto vm = make_vm();
  Value cls = vm->type(BuiltinType::interpolation);
  VmResult r = call_class(*vm, cls, {});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(message_of(*vm, r.value), "Interpolation() missing required argument (pos 1)");
  r = call_class(*vm, cls, {i(5)});
  ASSERT_FALSE(r.error);
  // The arguments left out get defaults: the empty str for the expression and the format spec,
  // None for the conversion.
  const InterpolationObject& bare = vm->heap.get(r.value).interpolation();
  EXPECT_EQ(bare.value, i(5));
  EXPECT_EQ(bare.expression, vm->names.empty);
  EXPECT_TRUE(bare.conversion.is_none());
  EXPECT_EQ(bare.format_spec, vm->names.empty);
  // Nothing is examined: any values go in as they are.
  r = call_class(*vm, cls, {i(5), i(6), i(7), i(8), i(9)});
  ASSERT_FALSE(r.error);
  const InterpolationObject& full = vm->heap.get(r.value).interpolation();
  EXPECT_EQ(full.expression, i(6));
  EXPECT_EQ(full.conversion, i(7));
  // The fifth argument, 9, raises no error and shows up in none of the four fields, which take the
  // first four in order.
  EXPECT_EQ(full.format_spec, i(8));
}

TEST(ValueConstructors, ReactiveClassesWithoutTheirRuntime) {
  auto vm = make_vm();
  Value object = vm->type(BuiltinType::object);
  // The span covers one Value, so object is the single base. The tag is what leads the call to the
  // reactive refusal; the name goes into its message.
  Value signal = new_builtin_type(*vm, "Signal", BuiltinTypeTag::signal, std::span(&object, 1));
  VmResult r = call_class(*vm, signal, {i(1)});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(message_of(*vm, r.value), "cannot create 'Signal' instances: the reactive runtime is not available");
}

// A class derived from a built-in type carries its tag, and a call builds the
// plain built-in value.
TEST(ValueConstructors, SubclassesBuildPlainValues) {
  auto vm = make_vm();
  // The tag is written by hand after new_class, since the call picks the constructor by it. The
  // class is rooted because each caller allocates more before it is done.
  auto subclass = [&](BuiltinType base, BuiltinTypeTag tag) {
    Value cls = vm->new_class("Sub", {vm->type(base)});
    vm->heap.get_mut(cls).cls()->tag = tag;
    vm->temp_roots.push_back(cls);
    return cls;
  };
  Value items = vm->new_list({i(1), i(2)});
  VmResult r = call_class(*vm, subclass(BuiltinType::list, BuiltinTypeTag::list), {items});
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::List));
  // The list is a new object with the same element words: a shallow copy, not the argument handed
  // back.
  EXPECT_NE(r.value, items);
  EXPECT_EQ(vm->heap.get(r.value).items(), vm->heap.get(items).items());

  r = call_class(*vm, subclass(BuiltinType::int_, BuiltinTypeTag::int_), {vm->new_str("ff")},
                 {{vm->intern("base"), i(16)}});
  ASSERT_FALSE(r.error);
  // "ff" in base 16 is 15 * 16 + 15 = 255, which fits a small int, so comparing the words compares
  // the numbers.
  EXPECT_EQ(r.value, i(255));

  r = call_class(*vm, subclass(BuiltinType::dict, BuiltinTypeTag::dict), {}, {{vm->intern("a"), i(1)}});
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::Dict));
  EXPECT_EQ(vm->dict_value(r.value, vm->intern("a")), i(1));

  r = call_class(*vm, subclass(BuiltinType::frozenset, BuiltinTypeTag::frozenset), {items});
  ASSERT_FALSE(r.error);
  EXPECT_TRUE(vm->heap.is_kind(r.value, ObjectKind::FrozenSet));
  EXPECT_EQ(vm->heap.get(r.value).dict().len(), 2u);
}

// int() and float() of an instance use its class's __int__, then __index__,
// or __float__, and give back what they return without checking it.
TEST(ValueConstructors, SpecialMethodFallbacks) {
  auto vm = make_vm();
  Value object = vm->type(BuiltinType::object);
  // The method is stored in the class dict under the special name being tested; "m" is just the
  // function's own name and plays no part in the lookup. Class and instance are both rooted,
  // because the table of cases below builds seven of them in a row and each allocation might
  // collect.
  auto with = [&](Value name, NativeFn fn) {
    Value cls = vm->new_class("Num", {object});
    vm->temp_roots.push_back(cls);
    (void)vm->heap.get_mut(cls).cls()->dict.set(vm->heap, name, vm->new_builtin_function("m", fn));
    Value inst = vm->new_instance(cls);
    vm->temp_roots.push_back(inst);
    return inst;
  };
  // The one argument is the instance itself. A str is returned on purpose, as neither int() nor
  // float() could produce it on its own.
  NativeFn gives_text = [](Vm& v, std::span<const Value> args, std::span<const KwArg>) {
    EXPECT_EQ(args.size(), 1u);
    return VmResult::ok(v.new_str("not checked"));
  };
  NativeFn raises = [](Vm& v, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::err(v.new_error(ExceptionClass::runtime_error, "from the method"));
  };
  Value int_type = vm->type(BuiltinType::int_), float_type = vm->type(BuiltinType::float_);
  // The refused pairs fix the limits of the fallback: int() does not turn to __float__, and
  // float() does not turn to __index__.
  struct Case {
    Value cls;
    Value inst;
    const char* result;  // the returned str, or the error message
  } cases[] = {
      {int_type, with(vm->names.int_, gives_text), "not checked"},
      {int_type, with(vm->names.index, gives_text), "not checked"},
      {int_type, with(vm->names.int_, raises), "from the method"},
      {int_type, with(vm->names.float_, gives_text),
       "int() argument must be a string, a bytes-like object or a real number, not 'Num'"},
      {float_type, with(vm->names.float_, gives_text), "not checked"},
      {float_type, with(vm->names.float_, raises), "from the method"},
      {float_type, with(vm->names.index, gives_text), "float() argument must be a string or a real number, not 'Num'"},
  };
  for (const Case& c : cases) {
    VmResult r = call_class(*vm, c.cls, {c.inst});
    // The same reader serves a returned str and a raised exception, so one column of the table
    // covers both outcomes.
    EXPECT_EQ(message_of(*vm, r.value), c.result);
  }
}

}  // namespace
}  // namespace tessaran
