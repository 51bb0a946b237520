// A fresh Vm: static names, sys.modules, the builtins module, new_module.
#include <gtest/gtest.h>

#include "test_host.h"

namespace tessaran {
namespace {

using testing::make_vm;

// Checks the state of a Vm straight after it is made, then its small helpers for modules, dicts,
// lists and native functions. Construction interns the static names and sets up the builtins
// module, and the later tests rely on both, comparing keys and values as words against vm->names
// and vm->builtins. Every test makes its own Vm, so nothing one of them stores is seen by the
// next.
TEST(VmNew, StaticNamesAreInternedInOrder) {
  auto vm = make_vm();
  auto all = vm->names.as_span();
  // The names and kStaticNameTexts are parallel: slot i of one is the text at i of the other.
  // Interning the same text again must give the same Value, or comparisons of names by word would
  // fail.
  for (size_t i = 0; i < kStaticNameCount; ++i) {
    ASSERT_EQ(vm->heap.as_str(all[i]), std::string_view(kStaticNameTexts[i])) << i;
    EXPECT_EQ(vm->intern(kStaticNameTexts[i]), all[i]) << i;
  }
  EXPECT_EQ(*vm->heap.as_str(vm->names.init), "__init__");
  EXPECT_EQ(*vm->heap.as_str(vm->names.init_py), "__init__.py");
  EXPECT_EQ(*vm->heap.as_str(vm->names.empty), "");
}

TEST(VmNew, SysModulesHoldsOnlyBuiltins) {
  auto vm = make_vm();
  const PyDict& mods = vm->heap.get(vm->sys_modules).dict();
  ASSERT_EQ(mods.len(), 1u);
  std::optional<Value> m = vm->dict_get_text(vm->sys_modules, "builtins");
  ASSERT_TRUE(m);
  // vm->builtins is the dict of the builtins module, not the module object that sys.modules holds.
  EXPECT_EQ(vm->module_dict(*m), vm->builtins);
  std::optional<Value> name = vm->dict_get(vm->builtins, vm->names.name);
  ASSERT_TRUE(name);
  EXPECT_EQ(*vm->heap.as_str(*name), "builtins");
}

TEST(VmNew, InitialFields) {
  auto vm = make_vm();
  EXPECT_EQ(vm->recursion_limit, 600u);
  EXPECT_EQ(vm->class_version, 1u);
  EXPECT_EQ(vm->heap.threshold(), 20000u);
  EXPECT_TRUE(vm->heap.enabled());
  EXPECT_FALSE(vm->heap.stress());
  // Capacities are checked as lower bounds, because reserving space in a vector may give more than
  // was asked for.
  EXPECT_GE(vm->frames.capacity(), 64u);
  EXPECT_GE(vm->stack.capacity(), 4096u);
  EXPECT_GE(vm->heap.capacity(), 4096u);
  EXPECT_GE(vm->ui.dom.bytes.capacity(), 65536u);
  // Node ids start at 1, template ids at 0.
  EXPECT_EQ(vm->ui.dom.next_node_id, 1u);
  EXPECT_EQ(vm->ui.dom.next_template_id, 0u);
  EXPECT_EQ(vm->delegate_result, kNone);
  EXPECT_EQ(vm->keep_docstrings, 1);
  EXPECT_EQ(vm->compiler_hook, nullptr);
  EXPECT_FALSE(vm->js_host);
  for (Value v : {vm->ui.current_owner, vm->ui.listener, vm->ui.transition, vm->ui.not_ready,
                  vm->ui.view_element, vm->ui.view_build_nodes})
    EXPECT_EQ(v, kNone);
  EXPECT_EQ(vm->ui.batch_depth, 0);
  EXPECT_EQ(vm->ui.untracking_depth, 0);
  EXPECT_FALSE(vm->ui.flushing);
  EXPECT_TRUE(vm->ui.debug);
  // These start as undef, unlike the None of the owner, listener and other slots above.
  for (Value v : vm->ui.core_names) EXPECT_TRUE(v.is_undef());
}

TEST(VmNew, ModuleOfEmptyNameUsesStaticEmptyString) {
  auto vm = make_vm();
  Value m = vm->new_module("");
  Value g = vm->module_dict(m);
  ASSERT_TRUE(vm->heap.is_kind(g, ObjectKind::Dict));
  // Equality here is of the word, so the name is the very str kept in vm->names, not a second
  // empty one.
  EXPECT_EQ(vm->dict_get(g, vm->names.name), vm->names.empty);
  EXPECT_EQ(vm->dict_get(g, vm->names.doc), kNone);
  EXPECT_EQ(vm->dict_get(g, vm->names.builtins), vm->builtins);
  // insertion order: __name__, __doc__, __builtins__
  auto entries = vm->heap.get(g).dict().entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key, vm->names.name);
  EXPECT_EQ(entries[1].key, vm->names.doc);
  EXPECT_EQ(entries[2].key, vm->names.builtins);
}

// The answer for a wrong kind is undef and not an error, so a caller has to test for it before
// using the dict.
TEST(VmNew, ModuleDictOfNonModuleIsUndef) {
  auto vm = make_vm();
  EXPECT_TRUE(vm->module_dict(kNone).is_undef());
  EXPECT_TRUE(vm->module_dict(vm->new_list({})).is_undef());
}

// Popping b from between a and c must leave no gap in the pairs: two remain, in insertion order,
// and the second is c with 3. A value that is no mapping gives an exception instead of an empty
// list.
TEST(VmOps, MappingPairsSkipRemovedEntries) {
  auto vm = make_vm();
  Value d = vm->new_dict(PyDict());
  Value a = vm->intern("a"), b = vm->intern("b"), c = vm->intern("c");
  vm->dict_set(d, a, Value::small_int(1));
  vm->dict_set(d, b, Value::small_int(2));
  vm->dict_set(d, c, Value::small_int(3));
  EXPECT_EQ(vm->dict_pop(d, b), Value::small_int(2));
  auto pairs = vm->mapping_pairs(d);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, a);
  EXPECT_EQ((*pairs)[1].first, c);
  EXPECT_EQ((*pairs)[1].second, Value::small_int(3));
  auto bad = vm->mapping_pairs(Value::small_int(1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(testing::message_of(*vm, bad.error()), "'int' object is not a mapping");
}

// A set is stored as a PyDict too, so the helpers must go by the object's kind and not by its
// storage: dict_set on a set adds nothing, and dict_get finds nothing. list_append likewise leaves
// a set alone.
TEST(VmOps, ConveniencesIgnoreTheWrongKind) {
  auto vm = make_vm();
  Value list = vm->new_list({});
  Value set = vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set));
  vm->dict_set(list, vm->intern("k"), kNone);  // no dict: nothing happens
  vm->dict_set(set, vm->intern("k"), kNone);
  EXPECT_TRUE(vm->heap.get(set).dict().empty());
  EXPECT_EQ(vm->dict_get(set, vm->intern("k")), std::nullopt);
  EXPECT_EQ(vm->dict_pop(list, vm->intern("k")), std::nullopt);
  vm->list_append(list, kTrue);
  vm->list_append(set, kTrue);
  EXPECT_EQ(vm->heap.get(list).items(), std::vector<Value>{kTrue});
  Value d = vm->new_dict(PyDict());
  vm->dict_set_text(d, "key", kFalse);
  // The entry stored by text is found under the interned key, and the one lookup agrees with the
  // other.
  EXPECT_EQ(vm->dict_get(d, vm->intern("key")), kFalse);
  EXPECT_EQ(vm->dict_get_text(d, "key"), kFalse);
}

// new_builtin_function roots its result for good, so a caller may keep the Value without rooting
// it.
TEST(VmOps, BuiltinFunctionsArePermanent) {
  auto vm = make_vm();
  NativeFn fn = [](Vm&, std::span<const Value> args, std::span<const KwArg>) {
    return VmResult::ok(Value::small_int(int32_t(args.size())));
  };
  Value f = vm->new_builtin_function("count", fn);
  EXPECT_EQ(vm->heap.permanent_roots.back(), f);
  const HeapObject& o = vm->heap.get(f);
  ASSERT_TRUE(o.is(ObjectKind::BuiltinFunction));
  EXPECT_EQ(o.native().name_view(), "count");
  Value args[] = {kNone, kNone};
  // The function is called straight from the object with the Vm passed by hand, and its answer, 2,
  // is the number of arguments it saw.
  VmResult r = o.native().fn(*vm, std::span<const Value>(args), {});
  EXPECT_EQ(r.value, Value::small_int(2));
}

}  // namespace
}  // namespace tessaran
