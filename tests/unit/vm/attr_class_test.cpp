// Class creation, the MRO look-up cache (invalidation, collisions, the
// collector's pruning, version wrap) and the attribute operations' refusals,
// through the Vm's own entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "builder.h"
#include "lib/builtins/lib_natives.h"
#include "tests/unit/vm/test_host.h"

namespace tessaran::test {
namespace {

struct ClassFixture : ::testing::Test {
  std::unique_ptr<Vm> vm = make_vm();

  Value name(std::string_view t) { return vm->intern(t); }
  // A class from (name, int) attributes; rooted for the test's life.
  Value make(std::string_view cls_name, std::vector<Value> bases,
             std::vector<std::pair<std::string, Value>> attrs = {}) {
    Value ns = vm->new_dict_value();
    vm->heap.permanent_roots.push_back(ns);
    for (auto& [k, v] : attrs) vm->dict_set(ns, name(k), v);
    VmResult r = vm->create_class(name(cls_name), std::move(bases), ns, name("m"), {});
    EXPECT_FALSE(r.is_err()) << message(r);
    if (!r.is_err()) vm->heap.permanent_roots.push_back(r.value);
    return r.value;
  }
  std::string message(const VmResult& r) { return r.is_err() ? testing::message_of(*vm, r.value) : "<ok>"; }
  std::vector<std::string> mro_names(Value cls) {
    std::vector<std::string> out;
    for (Value c : vm->class_mro(cls)) out.push_back(vm->class_name(c));
    return out;
  }
  static size_t slot_of(Value n) {
    uint64_t w = n.bits();
    return (w ^ (w >> 5) ^ (w >> 10)) & 31;
  }
};

TEST_F(ClassFixture, OrdersAndRefusals) {
  Value obj = vm->type(BuiltinType::object);
  Value a = make("A", {});
  Value b = make("B", {a});
  Value c = make("C", {a});
  Value d = make("D", {b, c});
  EXPECT_EQ(mro_names(a), (std::vector<std::string>{"A", "object"}));
  EXPECT_EQ(mro_names(d), (std::vector<std::string>{"D", "B", "C", "A", "object"}));
  EXPECT_EQ(vm->heap.get(a).cls()->bases, std::vector<Value>{obj});

  struct Case {
    std::vector<Value> bases;
    const char* message;
  };
  const Case cases[] = {
      {{a, b}, "Cannot create a consistent method resolution order (MRO)"},
      {{a, a}, "Cannot create a consistent method resolution order (MRO)"},
      {{a, Value::small_int(3)}, "bases must be classes"},
      {{vm->new_str("not a class")}, "bases must be classes"},
  };
  for (const Case& k : cases) {
    Value ns = vm->new_dict_value();
    VmResult r = vm->create_class(name("X"), k.bases, ns, kNone, {});
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(message(r), k.message);
    EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::type_error)));
  }
}

TEST_F(ClassFixture, CreationTakesTheNamespaceOverAndFillsTheClassCell) {
  Value ns = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(ns);
  Value cell = vm->new_cell(kUndef);
  vm->heap.permanent_roots.push_back(cell);
  vm->dict_set(ns, name("x"), Value::small_int(1));
  vm->dict_set(ns, vm->names.classcell, cell);
  VmResult r = vm->create_class(name("K"), {}, ns, name("mod"), {});
  ASSERT_FALSE(r.is_err()) << message(r);
  EXPECT_EQ(vm->heap.get(ns).dict().len(), 0u);
  EXPECT_EQ(vm->cell_get(cell), r.value);
  const ClassObject& k = *vm->heap.get(r.value).cls();
  EXPECT_FALSE(k.dict.get(vm->heap, vm->names.classcell).has_value());
  EXPECT_EQ(k.dict.get(vm->heap, name("x")), Value::small_int(1));
  EXPECT_EQ(k.tag, BuiltinTypeTag::ordinary);
  EXPECT_EQ(k.module, name("mod"));
  // The tag comes from the first base that has one of its own.
  Value e = make("E", {make("Plain", {}), vm->exc_class(ExceptionClass::value_error)});
  EXPECT_EQ(vm->heap.get(e).cls()->tag, BuiltinTypeTag::exception);
}

TEST_F(ClassFixture, LookupSeesStoresDeletionsAndNewBaseAttributes) {
  Value base = make("Base", {}, {{"v", Value::small_int(1)}});
  Value mid = make("Mid", {base});
  Value leaf = make("Leaf", {mid});
  Value v = name("v"), w = name("w");
  EXPECT_EQ(vm->lookup_in_mro(leaf, v), Value::small_int(1));
  EXPECT_TRUE(vm->lookup_in_mro(leaf, w).is_undef());  // a negative entry
  ASSERT_FALSE(vm->setattr(base, w, Value::small_int(2)).is_err());
  EXPECT_EQ(vm->lookup_in_mro(leaf, w), Value::small_int(2));
  ASSERT_FALSE(vm->setattr(mid, v, Value::small_int(3)).is_err());
  EXPECT_EQ(vm->lookup_in_mro(leaf, v), Value::small_int(3));
  ASSERT_FALSE(vm->delattr(mid, v).is_err());
  EXPECT_EQ(vm->lookup_in_mro(leaf, v), Value::small_int(1));
  ASSERT_FALSE(vm->delattr(mid, v).is_err());  // absent: no error
  EXPECT_EQ(vm->heap.get(mid).cls()->version, 3u);
  EXPECT_TRUE(vm->lookup_in_mro(Value::small_int(4), v).is_undef());
}

TEST_F(ClassFixture, CollidingNamesKeepTheirOwnAnswers) {
  // Find two interned names sharing a cache slot.
  std::vector<Value> by_slot(32, kUndef);
  Value first = kUndef, second = kUndef;
  for (int i = 0; i < 200 && second.is_undef(); ++i) {
    Value n = name("collide_" + std::to_string(i));
    Value& seen = by_slot[slot_of(n)];
    if (seen.is_undef()) {
      seen = n;
    } else {
      first = seen;
      second = n;
    }
  }
  ASSERT_FALSE(second.is_undef());
  Value k = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(k);
  vm->dict_set(k, first, Value::small_int(10));
  VmResult cls = vm->create_class(name("K"), {}, k, kNone, {});
  ASSERT_FALSE(cls.is_err());
  vm->heap.permanent_roots.push_back(cls.value);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(vm->lookup_in_mro(cls.value, first), Value::small_int(10));
    EXPECT_TRUE(vm->lookup_in_mro(cls.value, second).is_undef());
  }
}

TEST_F(ClassFixture, CollectorDropsEntriesForFreedObjects) {
  Value list = vm->new_list({});
  Value cls = make("K", {}, {{"held", list}});
  Value held = name("held");
  ASSERT_EQ(vm->lookup_in_mro(cls, held), list);
  // A name that is not interned, cached and then dropped.
  Value loose = vm->new_str("not_interned_name");
  EXPECT_TRUE(vm->lookup_in_mro(cls, loose).is_undef());
  // The deletion makes the cache stale; the collection frees the list.
  ASSERT_FALSE(vm->delattr(cls, held).is_err());
  vm->collect_garbage();
  EXPECT_TRUE(vm->heap.get(list).is_free());
  for (const ClassCacheEntry& e : vm->heap.get(cls).cls()->cache) {
    EXPECT_NE(e.result, list);
    EXPECT_NE(e.name, loose);
  }
  // A live entry survives, and the cache does not keep its result alive.
  Value kept = vm->new_list({});
  ASSERT_FALSE(vm->setattr(cls, held, kept).is_err());
  ASSERT_EQ(vm->lookup_in_mro(cls, held), kept);
  vm->collect_garbage();
  EXPECT_EQ(vm->lookup_in_mro(cls, held), kept);
  ASSERT_FALSE(vm->delattr(cls, held).is_err());
  vm->collect_garbage();
  EXPECT_TRUE(vm->heap.get(kept).is_free());
  EXPECT_TRUE(vm->lookup_in_mro(cls, held).is_undef());
}

TEST_F(ClassFixture, InstancesShareLayoutsUntilOneLeavesIt) {
  Value a_cls = make("A", {});
  Value b_cls = make("B", {});
  auto inst = [&](Value cls) {
    Value o = vm->new_instance(cls);
    vm->heap.permanent_roots.push_back(o);
    return o;
  };
  auto set = [&](Value o, std::string_view n, Value v) { ASSERT_FALSE(vm->setattr(o, name(n), v).is_err()); };
  auto get = [&](Value o, Value n) {
    VmResult r = vm->getattr(o, n);
    return r.is_err() ? kUndef : r.value;
  };
  auto shape = [&](Value o) { return vm->heap.get(o).instance().shape; };
  auto keys = [&](Value o) {
    std::string out;
    const PyDict d = vm->heap.get(o).instance().to_dict();
    for (const DictEntry& e : d.entries())
      if (!e.key.is_undef()) out += std::string(*vm->heap.as_str(e.key)) + ",";
    return out;
  };

  Value x = inst(a_cls), y = inst(a_cls), z = inst(a_cls), w = inst(b_cls);
  for (Value o : {x, y, w}) {
    set(o, "a", Value::small_int(1));
    set(o, "b", Value::small_int(2));
  }
  set(z, "b", Value::small_int(3));
  set(z, "a", Value::small_int(4));
  ASSERT_NE(shape(x), nullptr);
  EXPECT_EQ(shape(x), shape(y));  // same class, same order
  EXPECT_NE(shape(x), shape(z));  // another order
  EXPECT_NE(shape(x), shape(w));  // another class
  EXPECT_EQ(shape(x)->cls, a_cls);
  EXPECT_EQ(keys(x), "a,b,");
  EXPECT_EQ(keys(z), "b,a,");
  set(y, "a", Value::small_int(9));  // an overwrite keeps the layout
  EXPECT_EQ(shape(x), shape(y));
  EXPECT_EQ(get(y, name("a")), Value::small_int(9));
  EXPECT_EQ(get(x, name("a")), Value::small_int(1));
  // A name equal to a layout's but another str finds the same attribute.
  set(z, "long_attribute_name", Value::small_int(3));
  Value loose = vm->new_str("long_attribute_name");
  vm->heap.permanent_roots.push_back(loose);
  ASSERT_NE(loose, name("long_attribute_name"));
  const Shape* z_shape = shape(z);
  EXPECT_EQ(get(z, loose), Value::small_int(3));
  ASSERT_FALSE(vm->setattr(z, loose, Value::small_int(5)).is_err());
  EXPECT_EQ(shape(z), z_shape);
  EXPECT_EQ(keys(z), "b,a,long_attribute_name,");
  EXPECT_EQ(get(z, name("long_attribute_name")), Value::small_int(5));

  // A removal leaves the layout for a dict; the others keep theirs.
  ASSERT_FALSE(vm->delattr(x, name("a")).is_err());
  EXPECT_EQ(shape(x), nullptr);
  EXPECT_NE(shape(y), nullptr);
  EXPECT_EQ(keys(x), "b,");
  EXPECT_TRUE(get(x, name("a")).is_undef());
  EXPECT_TRUE(vm->delattr(x, name("a")).is_err());
  set(x, "a", Value::small_int(6));
  EXPECT_EQ(keys(x), "b,a,");
  // Removing an absent name is an error that leaves the layout alone.
  const Shape* before = shape(y);
  EXPECT_TRUE(vm->delattr(y, name("nope")).is_err());
  EXPECT_EQ(shape(y), before);

  // Past the layout limit the instance keeps a dict; every value stays.
  Value wide = inst(a_cls);
  const int n = int(kMaxShapeAttrs) + 6;
  for (int k = 0; k < n; ++k) {
    set(wide, "w" + std::to_string(k), Value::small_int(k));
    EXPECT_EQ(shape(wide) == nullptr, uint32_t(k) >= kMaxShapeAttrs) << k;
  }
  EXPECT_EQ(vm->heap.get(wide).instance().len(), size_t(n));
  for (int k = 0; k < n; ++k) EXPECT_EQ(get(wide, name("w" + std::to_string(k))), Value::small_int(k));

  // Values held only by an instance's layout slots survive a collection.
  Value list = vm->new_list({Value::small_int(7)});
  set(y, "held", list);
  Value moved = vm->new_list({});
  set(y, "held", moved);  // the first list is dropped
  vm->collect_garbage();
  EXPECT_TRUE(vm->heap.get(list).is_free());
  EXPECT_FALSE(vm->heap.get(moved).is_free());
  EXPECT_EQ(get(y, name("held")), moved);
  EXPECT_EQ(keys(y), "a,b,held,");
}

// Small instances keep their values in the slot and move them to an array
// of their own as they grow; every value stays reachable through either, and
// through a dict once the instance leaves its layout.
TEST_F(ClassFixture, InstanceValuesSurviveGrowthCollectionsAndMoves) {
  Value cls = make("P", {});
  auto name = [&](int k) { return vm->intern("v" + std::to_string(k)); };
  auto get = [&](Value o, int k) {
    VmResult r = vm->getattr(o, name(k));
    return r.is_err() ? kUndef : r.value;
  };
  for (int n : {1, 4, 5, 9}) {
    SCOPED_TRACE(n);
    Value o = vm->new_instance(cls);  // presized from the widest so far
    vm->heap.permanent_roots.push_back(o);
    std::vector<Value> held;
    for (int k = 0; k < n; ++k) {
      held.push_back(vm->new_list({Value::small_int(k)}));
      ASSERT_FALSE(vm->setattr(o, name(k), held.back()).is_err());
      vm->collect_garbage();  // at every size, in the slot or out of it
      for (int j = 0; j <= k; ++j) ASSERT_EQ(get(o, j), held[j]) << j;
    }
    const InstanceObject& inst = vm->heap.get(o).instance();
    EXPECT_EQ(inst.values == inst.inl, n <= int(InstanceObject::kInline));
    // A moved slot's values move with it.
    HeapObject moved = std::move(vm->heap.get_mut(o));
    vm->heap.replace(o.as_ref(), std::move(moved));
    vm->collect_garbage();
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(get(o, k), held[k]) << k;
      EXPECT_FALSE(vm->heap.get(held[k]).is_free());
    }
    // Leaving the layout keeps every value; dropping one frees only it.
    ASSERT_FALSE(vm->delattr(o, name(0)).is_err());
    EXPECT_EQ(vm->heap.get(o).instance().shape, nullptr);
    vm->collect_garbage();
    EXPECT_TRUE(vm->heap.get(held[0]).is_free());
    for (int k = 1; k < n; ++k) ASSERT_EQ(get(o, k), held[k]) << k;
  }
  // An unreachable instance goes, and what only it held goes with it.
  Value o = vm->new_instance(cls);
  Value list = vm->new_list({});
  {
    TempRoots roots(vm->temp_roots);
    roots.push(o);
    roots.push(list);
    ASSERT_FALSE(vm->setattr(o, name(0), list).is_err());
  }
  vm->collect_garbage();
  EXPECT_TRUE(vm->heap.get(o).is_free());
  EXPECT_TRUE(vm->heap.get(list).is_free());
}

// Small instances are marked without a branch on each field: whatever mix
// of references (to instances, to leaves known from an earlier marking, to
// containers) and plain words their fields hold, a collection keeps exactly
// what is reachable and frees the rest.
TEST_F(ClassFixture, SmallInstanceFieldsOfEveryMixKeepExactlyWhatTheyReach) {
  Value cls = make("N", {});
  auto field = [&](int k) { return name("f" + std::to_string(k)); };
  for (int k = 0; k < int(InstanceObject::kInline); ++k) (void)field(k);
  (void)vm->collect_garbage();  // nothing of earlier set-up left to free

  // objects[i] refers to the objects listed in edges[i]; an instance's
  // fields are a seeded mix, so consecutive instances differ in which
  // fields hold references.
  std::vector<Value> objects;
  std::vector<std::vector<size_t>> edges;
  std::optional<TempRoots> building(std::in_place, vm->temp_roots);
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  auto add = [&](Value v) {
    building->push(v);
    objects.push_back(v);
    edges.emplace_back();
    return objects.size() - 1;
  };
  const Value shared_leaf = vm->new_str(std::string(60, 's'));
  const size_t leaf_at = add(shared_leaf);
  (void)vm->collect_garbage();  // the text is known as a leaf from here on
  constexpr int kInstances = 400;
  std::vector<size_t> instances;
  for (int i = 0; i < kInstances; ++i) {
    const size_t at = add(vm->new_instance(cls));
    instances.push_back(at);
    const int n = 1 + int(next() % InstanceObject::kInline);
    for (int k = 0; k < n; ++k) {
      Value v;
      switch (next() % 8) {
        case 0: v = kNone; break;
        case 1: v = Value::small_int(int32_t(next())); break;
        case 2: v = Value::number(0.5 * next()); break;
        case 3: v = shared_leaf, edges[at].push_back(leaf_at); break;
        case 4: {  // a leaf of its own: a big int
          v = vm->new_int((int64_t(1) << 40) + i);
          const size_t big = add(v);  // add grows edges: not inside the push
          edges[at].push_back(big);
          break;
        }
        case 5: {  // a list holding a plain word and the instance itself
          v = vm->new_list({Value::small_int(i), objects[at]});
          const size_t list = add(v);
          edges[at].push_back(list);
          edges[list].push_back(at);
          break;
        }
        default: {  // an earlier instance, or this one
          const size_t to = instances[next() % instances.size()];
          v = objects[to];
          edges[at].push_back(to);
          break;
        }
      }
      ASSERT_FALSE(vm->setattr(objects[at], field(k), v).is_err());
    }
    const InstanceObject& inst = vm->heap.get(objects[at]).instance();
    ASSERT_EQ(inst.values, inst.inl);
  }
  // Only every ninth instance stays a root; what they reach is worked out
  // here from the edges.
  building.reset();
  TempRoots roots(vm->temp_roots);
  std::vector<bool> reached(objects.size(), false);
  std::vector<size_t> work;
  for (size_t k = 0; k < instances.size(); k += 9) {
    roots.push(objects[instances[k]]);
    work.push_back(instances[k]);
  }
  while (!work.empty()) {
    const size_t at = work.back();
    work.pop_back();
    if (reached[at]) continue;
    reached[at] = true;
    for (size_t to : edges[at]) work.push_back(to);
  }
  const uint64_t unreachable = uint64_t(std::count(reached.begin(), reached.end(), false));
  ASSERT_GT(unreachable, 0u);
  ASSERT_LT(unreachable, objects.size());
  EXPECT_EQ(vm->collect_garbage(), unreachable);
  for (size_t at = 0; at < objects.size(); ++at) {
    EXPECT_EQ(vm->heap.get(objects[at]).is_free(), !reached[at]) << at;
  }
  // Marked once more, with the survivors' leaves known: nothing else goes.
  EXPECT_EQ(vm->collect_garbage(), 0u);
}

// A field holding a reference past the slot array stops the collector.
TEST_F(ClassFixture, SmallInstanceFieldBeyondTheSlotArrayIsFatal) {
  Value cls = make("B", {});
  Value o = vm->new_instance(cls);
  vm->heap.permanent_roots.push_back(o);
  ASSERT_FALSE(vm->setattr(o, name("a"), kNone).is_err());
  ASSERT_FALSE(vm->setattr(o, name("b"), Value::ref(vm->heap.size() + 10)).is_err());
  EXPECT_DEATH((void)vm->collect_garbage(), "heap reference beyond the slot array while marking");
}

TEST_F(ClassFixture, WrappedClassVersionEmptiesEveryCache) {
  Value cls = make("K", {}, {{"a", Value::small_int(1)}});
  Value a = name("a");
  vm->class_version = 0xFFFFFFFFu;
  ASSERT_EQ(vm->lookup_in_mro(cls, a), Value::small_int(1));
  vm->bump_class_version();
  EXPECT_EQ(vm->class_version, 0u);
  for (const ClassCacheEntry& e : vm->heap.get(cls).cls()->cache) EXPECT_TRUE(e.name.is_undef());
  // The next look-up refills from the dict.
  (void)vm->heap.get_mut(cls).cls()->dict.set(vm->heap, a, Value::small_int(2));
  EXPECT_EQ(vm->lookup_in_mro(cls, a), Value::small_int(2));
}

TEST_F(ClassFixture, MetaclassIsReportedAndDefaultsAreRecognised) {
  Value type = vm->type(BuiltinType::type);
  Value meta = make("Meta", {type});
  Value k = make("K", {});
  EXPECT_EQ(vm->type_of(k), type);
  vm->heap.get_mut(k).cls()->metaclass = meta;
  EXPECT_EQ(vm->type_of(k), meta);
  Value repr = vm->lookup_in_mro(k, vm->names.repr);
  EXPECT_TRUE(vm->is_object_default(repr, "__repr__"));
  EXPECT_FALSE(vm->is_object_default(repr, "__str__"));
  EXPECT_FALSE(vm->is_object_default(Value::small_int(1), "__repr__"));
  EXPECT_FALSE(vm->is_object_default(repr, "no_such_interned_text_anywhere"));
}

TEST_F(ClassFixture, Refusals) {
  Value k = make("K", {});
  VmResult inst = vm->instantiate(k, {}, {});
  ASSERT_FALSE(inst.is_err());
  vm->heap.permanent_roots.push_back(inst.value);
  Value args[] = {Value::small_int(1)};
  struct Case {
    VmResult result;
    ExceptionClass cls;
    const char* message;
  };
  const Case cases[] = {
      {vm->instantiate(Value::small_int(1), {}, {}), ExceptionClass::type_error, "not a class"},
      {vm->instantiate(k, args, {}), ExceptionClass::type_error, "K() takes no arguments"},
      {vm->object_setattr(Value::small_int(1), name("x"), kNone), ExceptionClass::type_error,
       "object.__setattr__ on a non-instance"},
      {vm->getattr(inst.value, name("nope")), ExceptionClass::attribute_error, "'K' object has no attribute 'nope'"},
      {vm->getattr(inst.value, vm->names.doc), ExceptionClass::attribute_error, "'K' object has no attribute '__doc__'"},
      {vm->getattr(k, name("nope")), ExceptionClass::attribute_error, "type object 'K' has no attribute 'nope'"},
      {vm->delattr(inst.value, name("gone")), ExceptionClass::attribute_error, "gone"},
      {vm->getattr(vm->heap.alloc(HeapObject::make_super(k, inst.value)), name("nope")),
       ExceptionClass::attribute_error, "'super' object has no attribute 'nope'"},
      {vm->setattr(vm->new_list({}), name("x"), kNone), ExceptionClass::attribute_error,
       "'list' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {vm->delattr(Value::small_int(2), name("x")), ExceptionClass::attribute_error,
       "'int' object has no attribute 'x'"},
      {vm->getattr(vm->heap.alloc(HeapObject::make_js_object(1)), name("x")), ExceptionClass::runtime_error,
       "no JavaScript host in this runtime"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.result.is_err()) << c.message;
    EXPECT_EQ(message(c.result), c.message);
    EXPECT_TRUE(vm->exception_matches(c.result.value, vm->exc_class(c.cls))) << c.message;
  }
  // __doc__ nobody defines reads as None on classes and through the class look-up.
  EXPECT_EQ(vm->getattr(k, vm->names.doc).value, kNone);
  EXPECT_EQ(vm->getattr(Value::small_int(1), vm->names.doc).value, kNone);
  EXPECT_EQ(vm->getattr(Value::small_int(1), vm->names.class_).value, vm->type(BuiltinType::int_));
}

}  // namespace
}  // namespace tessaran::test

namespace tessaran::test {
namespace {

TEST_F(ClassFixture, AttributesOfBuiltInKinds) {
  auto text = [&](Value v) { return std::string(vm->heap.as_str(v).value_or("<not a str>")); };
  auto read = [&](Value o, std::string_view n) {
    VmResult r = vm->getattr(o, name(n));
    EXPECT_FALSE(r.is_err()) << n << ": " << message(r);
    return r.value;
  };
  Value a = vm->new_str("a-part");
  Value i1 = vm->heap.alloc(HeapObject::make_interpolation(Value::small_int(5), vm->new_str("x"), kNone, name("")));
  vm->heap.permanent_roots.push_back(i1);
  Value strings = vm->new_tuple({a, name(""), name("")});
  vm->heap.permanent_roots.push_back(strings);
  Value interps = vm->new_tuple({i1, Value::small_int(9), i1});  // a stray item is skipped by values
  vm->heap.permanent_roots.push_back(interps);
  Value t = vm->new_template(strings, interps);
  vm->heap.permanent_roots.push_back(t);
  EXPECT_EQ(read(t, "strings"), strings);
  EXPECT_EQ(read(t, "interpolations"), interps);
  Value values = read(t, "values");
  ASSERT_TRUE(vm->is_tuple(values));
  EXPECT_EQ(vm->heap.get(values).items(), (std::vector<Value>{Value::small_int(5), Value::small_int(5)}));
  EXPECT_EQ(read(i1, "value"), Value::small_int(5));
  EXPECT_EQ(text(read(i1, "expression")), "x");
  EXPECT_EQ(read(i1, "conversion"), kNone);
  EXPECT_EQ(text(read(i1, "format_spec")), "");

  Value r = vm->new_range(3, 3000000000LL, -2);
  vm->heap.permanent_roots.push_back(r);
  EXPECT_EQ(read(r, "start"), Value::small_int(3));
  EXPECT_EQ(vm->as_i64(read(r, "stop")), 3000000000LL);
  EXPECT_EQ(read(r, "step"), Value::small_int(-2));
  Value s = vm->new_slice(kNone, Value::small_int(4), a);
  vm->heap.permanent_roots.push_back(s);
  EXPECT_EQ(read(s, "start"), kNone);
  EXPECT_EQ(read(s, "stop"), Value::small_int(4));
  EXPECT_EQ(read(s, "step"), a);

  Value fget = vm->new_str("getter-stand-in");
  Value p = vm->heap.alloc(HeapObject::make_property(fget, kNone, kNone));
  vm->heap.permanent_roots.push_back(p);
  EXPECT_EQ(read(p, "fget"), fget);
  EXPECT_EQ(read(p, "fset"), kNone);
  VmResult fdel = vm->getattr(p, name("fdel"));
  EXPECT_TRUE(fdel.is_err());  // only fget and fset are readable
  Value accessor = read(p, "deleter");
  ASSERT_TRUE(vm->heap.is_kind(accessor, ObjectKind::Method));
  EXPECT_EQ(text(read(accessor, "__name__")), "deleter");
  Value pair = vm->heap.get(accessor).method().self;
  ASSERT_EQ(vm->tuple_size(pair), 2u);
  EXPECT_EQ(vm->tuple_item(pair, 0), p);
  EXPECT_EQ(vm->tuple_item(pair, 1), Value::small_int(2));
  Value fn = vm->new_str("deleter-stand-in");
  Value args[] = {fn};
  VmResult made = vm->call(accessor, args, {});
  ASSERT_FALSE(made.is_err()) << message(made);
  EXPECT_EQ(vm->heap.get(made.value).property().fdel, fn);
  EXPECT_EQ(vm->heap.get(made.value).property().fget, fget);
  EXPECT_EQ(vm->heap.get(p).property().fdel, kNone);
  Value bad_args[] = {Value::small_int(1), fn};
  VmResult bad = m_property_accessor(*vm, bad_args, {});
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(message(bad), "bad property accessor");

  GeneratorObject g;
  g.name = name("gen_name");
  Value gen = vm->heap.alloc(HeapObject::make_generator(std::move(g)));
  vm->heap.permanent_roots.push_back(gen);
  EXPECT_EQ(read(gen, "__name__"), name("gen_name"));
}

}  // namespace
}  // namespace tessaran::test

namespace tessaran::test {
namespace {

// A class statement and a keyword call leave no temporary roots behind,
// whatever the dispatch loop's jumps do with scoped objects.
TEST(ClassStatement, LeavesNoTemporaryRoots) {
  auto vm = make_vm();
  CodeSpec body;
  body.name = "K";
  body.emit(Opcode::LoadConst, body.konst(ConstSpec::none()));
  body.emit(Opcode::ReturnValue);
  CodeSpec m;
  m.nested.push_back(body);
  m.emit(Opcode::LoadConst, m.konst(ConstSpec::code(0)));
  m.emit(Opcode::LoadConst, m.konst(ConstSpec::str("K")));
  m.emit(Opcode::MakeFunction, 0);
  m.emit(Opcode::LoadConst, m.konst(ConstSpec::str("K")));
  m.emit(Opcode::BuildClass, 0);
  m.emit(Opcode::StoreName, m.name_index("K"));
  m.emit(Opcode::LoadName, m.name_index("print"));
  m.emit(Opcode::LoadConst, m.konst(ConstSpec::str("")));
  m.emit(Opcode::LoadConst, m.konst(ConstSpec::tuple({ConstSpec::str("end")})));
  m.emit(Opcode::CallKw, 1);
  m.emit(Opcode::PopTop);
  m.emit(Opcode::LoadName, m.name_index("K"));
  m.emit(Opcode::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_FALSE(r.raised) << r.text;
  EXPECT_TRUE(vm->is_class(r.value));
  EXPECT_TRUE(vm->temp_roots.empty()) << vm->temp_roots.size();
}

}  // namespace
}  // namespace tessaran::test
