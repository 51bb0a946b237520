// A test fixture with a Vm whose built-in classes exist and small builders
// for values, shared by the tests of comparison and reprs.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "builder.h"

namespace tessaran::test {

class ValueFixture : public ::testing::Test {
 protected:
  std::unique_ptr<Vm> vm = make_vm();

  // The built-in classes, as the runtime library makes them.
  void SetUp() override {
    for (size_t k = 0; k < kBuiltinTypeCount; ++k) {
      if (!vm->types[k].is_undef()) continue;
      vm->types[k] = vm->new_class(kBuiltinTypeNames[k], {vm->type(BuiltinType::object)});
      vm->heap.permanent_roots.push_back(vm->types[k]);
    }
  }

  Value i(int64_t n) { return vm->new_int(n); }
  Value f(double d) { return Value::number(d); }
  Value s(std::string_view t) { return vm->new_str(t); }
  Value list(std::vector<Value> v) { return vm->new_list(std::move(v)); }
  Value tuple(std::vector<Value> v) { return vm->new_tuple(std::move(v)); }
  Value bytes(std::string_view t, ObjectKind k = ObjectKind::Bytes) {
    return vm->heap.alloc(HeapObject::make_bytes(std::vector<uint8_t>(t.begin(), t.end()), k));
  }
  Value set(std::vector<Value> items, ObjectKind k = ObjectKind::Set) {
    Value v = vm->heap.alloc(HeapObject::make_dict(PyDict(), k));
    for (Value x : items) EXPECT_TRUE(vm->dict_set_item(v, x, kNone).is_ok());
    return v;
  }
  Value dict(std::vector<std::pair<Value, Value>> items) {
    Value v = vm->new_dict_value();
    for (auto [k, x] : items) EXPECT_TRUE(vm->dict_set_item(v, k, x).is_ok());
    return v;
  }
  // A class (deriving from base, or object) with native methods.
  Value cls_with(std::string_view name, std::vector<std::pair<Value, NativeFn>> methods,
                 Value base = Value::undef()) {
    Value c = vm->new_class(name, {base.is_undef() ? vm->type(BuiltinType::object) : base});
    for (auto [n, fn] : methods)
      vm->heap.get_mut(c).cls()->dict.set(vm->heap, n, vm->new_builtin_function("m", fn));
    return c;
  }
};

}  // namespace tessaran::test
