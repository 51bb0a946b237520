// dict and set methods while user __eq__ reshapes the container being worked
// on or starts a collection: every method must stay inside the table, leave
// it consistent, and (when only a collection runs) give the same answer as
// without one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/builtins/lib_natives.h"
#include "test_host.h"
#include "vm/subscr.h"

namespace tessaran {
namespace {

using testing::make_vm;

// Runs the dict and set natives while key comparison itself clears, grows or garbage-collects, and
// checks that the tables survive. UserKeys replaces the VM's hash and equality hooks, and run_case
// builds a container, arms one kind of disturbance, runs a row of kCases, disarms it and describes
// the outcome as text. Those descriptions are then compared between runs or against known answers.
// Later tests cover popping, clearing and the quick forms of three methods. The state of UserKeys
// is static, so install has to run for a VM before user keys are used on it.
Value i(int32_t n) { return Value::small_int(n); }

// What eq_truth does to the target before it answers. None gives the undisturbed run that the
// others are measured against.
enum class Reshape { None, Clear, Grow, Collect };

// A stand-in semantics layer: an instance's "h" attribute is its user hash
// and its "eq" attribute the token its user __eq__ compares. Every __eq__
// call first does the reshaping asked for to the target container.
struct UserKeys {
  static inline Vm* vm = nullptr;
  static inline Reshape reshape = Reshape::None;
  static inline Value target = kUndef;
  static inline int grown = 0;
  // An attribute the instance does not have reads as kUndef, so two instances both lacking "eq"
  // would compare equal.
  static Value attr(Value inst, const char* name) {
    return vm->heap.get(inst).instance().get(vm->heap, vm->intern(name)).value_or(kUndef);
  }
  // Only instances are reported as having user methods; for other values the empty result leaves
  // the VM to its built-in hashing and equality. The two values returned are mere tokens, since
  // call1 ignores the function it is given and eq_truth receives none.
  static UserHashEq find(Vm&, Value v) {
    if (!vm->heap.is_kind(v, ObjectKind::Instance)) return {};
    return {i(1), i(2)};
  }
  static VmResult call1(Vm&, Value, Value self) { return VmResult::ok(attr(self, "h")); }
  // The disturbance comes before the answer, so the calling method gets a valid True or False
  // about a container that has already changed under it. Any position or reference it took before
  // the call may be stale.
  static VmResult eq_truth(Vm&, Value a, Value b) {
    switch (reshape) {
      case Reshape::None: break;
      case Reshape::Clear: {
        PyDict& t = vm->heap.get_mut(target).dict();
        // Removing an entry leaves a hole with an undefined key, so positions do not shift during
        // the loop and holes from an earlier call are skipped.
        for (size_t p = 0; p < t.entries().size(); ++p)
          if (!t.entries()[p].key.is_undef()) t.remove_at(p);
        // The version tells a search in progress that the table has changed since it began.
        t.bump_version();
        break;
      }
      case Reshape::Grow: {
        PyDict& t = vm->heap.get_mut(target).dict();
        // Forty new keys per call force the table to grow. The counter runs on between calls, so
        // the first adds 100000 to 100039 and the next starts at 100040; none of them meets the
        // keys 1 to 3 of the receiver.
        for (int k = 0; k < 40; ++k) (void)t.set(vm->heap, i(100000 + grown++), kNone);
        break;
      }
      case Reshape::Collect: vm->collect_garbage(); break;
    }
    // A mixed pair, such as a user key against an int, is unequal, but the disturbance above has
    // already happened by then.
    if (!vm->heap.is_kind(a, ObjectKind::Instance) || !vm->heap.is_kind(b, ObjectKind::Instance))
      return VmResult::ok(kFalse);
    return VmResult::ok(Value::boolean(attr(a, "eq") == attr(b, "eq")));
  }
  // Resets the state left behind by an earlier test. The target in particular belongs to the
  // previous VM, where its value referred to another heap.
  static void install(Vm& v) {
    vm = &v;
    reshape = Reshape::None;
    target = kUndef;
    grown = 0;
    v.hooks.find_user_hash_eq = find;
    v.hooks.call1 = call1;
    v.hooks.eq_truth = eq_truth;
  }
};

// With the same hash of 7 for every key, a lookup cannot tell keys apart by hash and has to ask
// eq_truth, which is what triggers the disturbance.
Value key(Vm& vm, int32_t token) {
  PyDict d;
  (void)d.set(vm.heap, vm.intern("h"), i(7));  // every key collides
  (void)d.set(vm.heap, vm.intern("eq"), i(token));
  return vm.heap.alloc(HeapObject::make_instance(std::move(d), kNone));
}

// Every live entry is found again at its own position, and the live count
// matches the entries.
void expect_consistent(Vm& vm, Value container) {
  const PyDict& t = vm.heap.get(container).dict();
  size_t live = 0;
  for (size_t p = 0; p < t.entries().size(); ++p) {
    const DictEntry& e = t.entries()[p];
    if (e.key.is_undef()) continue;
    ++live;
    // A probe chain broken by a removal or by growth shows up here as a missing entry or as one
    // found at another position.
    EXPECT_EQ(t.find(vm.heap, e.hash, e.key), std::optional<size_t>(p));
  }
  EXPECT_EQ(live, t.len());
}

// A comparable account of a result: an error's message, a container's kind
// and size, or the value word of anything else.
std::string account(Vm& vm, const VmResult& r) {
  if (r.error) return "error: " + testing::message_of(vm, r.value);
  Value v = r.value;
  if (v.is_ref()) {
    ObjectKind k = vm.heap.get(v).kind();
    if (k == ObjectKind::Dict || k == ObjectKind::Set || k == ObjectKind::FrozenSet)
      return std::string(kind_name(k)) + " of " + std::to_string(vm.heap.get(v).dict().len());
    if (k == ObjectKind::Tuple || k == ObjectKind::List)
      return std::string(kind_name(k)) + " of " + std::to_string(vm.heap.get(v).items().size());
    if (k == ObjectKind::Exception) return "exception";
    return std::string(kind_name(k));
  }
  return std::to_string(v.bits());
}

// run receives a probe that equals a key in the container and an "other" key that equals none. It
// roots the argument containers it creates, while run_case has already rooted the three values
// passed in.
struct MethodCase {
  const char* name;
  bool on_set;  // the receiver is a set of the keys, else a dict of them
  std::function<VmResult(Vm&, Value receiver, Value probe, Value other)> run;
};

// Calls the native directly with no keyword arguments. The vector lives until the call returns, so
// the argument span stays valid throughout.
VmResult call(NativeFn fn, Vm& vm, std::vector<Value> args) { return fn(vm, args, {}); }

// Each row picks its arguments so that at least one user key is looked up or inserted among
// colliding ones, because the disturbance happens only inside eq_truth.
const MethodCase kCases[] = {
    {"dict.get", false, [](Vm& vm, Value d, Value p, Value) { return call(m_dict_get, vm, {d, p, i(-1)}); }},
    {"dict.pop", false, [](Vm& vm, Value d, Value p, Value) { return call(m_dict_pop, vm, {d, p, i(-1)}); }},
    {"dict.pop missing", false, [](Vm& vm, Value d, Value, Value o) { return call(m_dict_pop, vm, {d, o}); }},
    {"dict.setdefault", false,
     [](Vm& vm, Value d, Value p, Value) { return call(m_dict_setdefault, vm, {d, p, i(5)}); }},
    {"dict.update", false,
     [](Vm& vm, Value d, Value p, Value o) {
       // One pair overwrites an existing entry and the other adds a new one, so a single update
       // covers both paths.
       Value pairs = vm.new_list({vm.new_tuple({p, i(8)}), vm.new_tuple({o, i(9)})});
       // Only a C++ local refers to this list, and a collection can run in the middle of the
       // method, so it has to be rooted before the call. The other rows root their lists for the
       // same reason.
       vm.temp_roots.push_back(pairs);
       return call(m_dict_update, vm, {d, pairs});
     }},
    {"dict.fromkeys", false,
     [](Vm& vm, Value d, Value p, Value o) {
       // The probe appears twice, so the new dict ends up with 2 entries and not 3; the second one
       // has to be recognised through user equality.
       Value keys = vm.new_list({p, o, p});
       vm.temp_roots.push_back(keys);
       return call(m_dict_fromkeys, vm, {d, keys, i(0)});
     }},
    {"dict()", false,
     [](Vm& vm, Value, Value p, Value o) {
       // The same key comes with 1 and later with 3, so the second pair has to find the entry made
       // by the first, and two entries remain.
       Value pairs = vm.new_list({vm.new_tuple({p, i(1)}), vm.new_tuple({o, i(2)}), vm.new_tuple({p, i(3)})});
       vm.temp_roots.push_back(pairs);
       return call_builtin_type(vm, vm.type(BuiltinType::dict), BuiltinTypeTag::dict, std::vector<Value>{pairs}, {});
     }},
    {"set.add", true, [](Vm& vm, Value s, Value p, Value) { return call(m_set_add, vm, {s, p}); }},
    {"set.remove", true, [](Vm& vm, Value s, Value p, Value) { return call(m_set_remove, vm, {s, p}); }},
    {"set.remove missing", true, [](Vm& vm, Value s, Value, Value o) { return call(m_set_remove, vm, {s, o}); }},
    {"set.discard", true, [](Vm& vm, Value s, Value p, Value) { return call(m_set_discard, vm, {s, p}); }},
    {"set.update", true,
     [](Vm& vm, Value s, Value p, Value o) {
       // Two iterables are passed, so the method has to go on to the second after the first has
       // already disturbed the set.
       Value items = vm.new_list({o, p});
       vm.temp_roots.push_back(items);
       Value more = vm.new_tuple({o});
       vm.temp_roots.push_back(more);
       return call(m_set_update, vm, {s, items, more});
     }},
    {"set.union", true,
     [](Vm& vm, Value s, Value p, Value o) {
       Value items = vm.new_list({o, p});
       vm.temp_roots.push_back(items);
       Value more = vm.new_tuple({o});
       vm.temp_roots.push_back(more);
       return call(m_set_union, vm, {s, items, more});
     }},
    {"set.intersection", true,
     [](Vm& vm, Value s, Value p, Value o) {
       // Only the probe is in both, so the undisturbed result has a single item.
       Value items = vm.new_list({o, p});
       vm.temp_roots.push_back(items);
       return call(m_set_intersection, vm, {s, items});
     }},
    {"set.symmetric_difference", true,
     [](Vm& vm, Value s, Value p, Value) {
       // The probe equals a key already present, so it is taken out and not added.
       Value items = vm.new_list({p});
       vm.temp_roots.push_back(items);
       return call(m_set_symmetric_difference, vm, {s, items});
     }},
    {"set.issubset", true,
     [](Vm& vm, Value s, Value p, Value o) {
       Value items = vm.new_list({o, p});
       vm.temp_roots.push_back(items);
       return call(m_set_issubset, vm, {s, items});
     }},
    {"set.issuperset", true,
     [](Vm& vm, Value s, Value p, Value) {
       Value items = vm.new_list({p});
       vm.temp_roots.push_back(items);
       return call(m_set_issuperset, vm, {s, items});
     }},
    {"set.isdisjoint", true,
     [](Vm& vm, Value s, Value, Value o) {
       // The key hashes like the three user keys but equals none of them, so the search has to
       // compare with each before it can answer True.
       Value items = vm.new_list({o});
       vm.temp_roots.push_back(items);
       return call(m_set_isdisjoint, vm, {s, items});
     }},
    {"set()", true,
     [](Vm& vm, Value, Value p, Value o) {
       // The receiver takes no part in this call. It is still the target, so it changes while an
       // unrelated set is being filled.
       Value items = vm.new_list({p, o, p});
       vm.temp_roots.push_back(items);
       return call_builtin_type(vm, vm.type(BuiltinType::set), BuiltinTypeTag::set, std::vector<Value>{items}, {});
     }},
};

// Runs one method on a fresh container holding three colliding keys (and a
// few ints), with a probe equal to the second key and an "other" key equal
// to none of them.
std::string run_case(const MethodCase& c, Reshape reshape) {
  auto vm = make_vm();
  // The hooks must be in place before the first key goes in, as inserting one already hashes and
  // compares it.
  UserKeys::install(*vm);
  Value receiver = c.on_set ? vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set)) : vm->new_dict(PyDict());
  vm->temp_roots.push_back(receiver);
  // Gives six entries: user keys with tokens 1 to 3, holding 10, 20 and 30, and the ints 1 to 3.
  // Reshaping is still off, so filling goes undisturbed.
  for (int32_t t = 1; t <= 3; ++t) {
    Value k = key(*vm, t);
    EXPECT_FALSE(vm->dict_set_item(receiver, k, i(t * 10)).error);
    EXPECT_FALSE(vm->dict_set_item(receiver, i(t), i(t)).error);
  }
  // The probe is a new instance with token 2, so it can match the stored key only through user
  // equality and not by identity. Token 99 shares the hash but matches nothing.
  Value probe = key(*vm, 2), other = key(*vm, 99);
  vm->temp_roots.push_back(probe);
  vm->temp_roots.push_back(other);
  UserKeys::reshape = reshape;
  UserKeys::target = receiver;
  VmResult r = c.run(*vm, receiver, probe, other);
  // Switched off before the outcome is examined. The result is not rooted, so a collection started
  // by a later comparison could free it.
  UserKeys::reshape = Reshape::None;
  std::string out = account(*vm, r);
  expect_consistent(*vm, receiver);
  // A result that is itself a dict or set is checked like the receiver, since it too was filled
  // while comparisons were disturbed.
  if (!r.error && r.value.is_ref() && vm->heap.get(r.value).kind() != ObjectKind::Free &&
      (vm->heap.is_kind(r.value, ObjectKind::Dict) || vm->heap.is_kind(r.value, ObjectKind::Set)))
    expect_consistent(*vm, r.value);
  // The receiver's size is part of the text, so two runs with the same result but different
  // effects on the container do not count as equal.
  out += " / receiver of " + std::to_string(vm->heap.get(receiver).dict().len());
  return out;
}

// The answers are not compared here, because they depend on when the container changes. What
// counts is that each method returns and that the tables pass the checks in run_case.
TEST(DictSetMethods, UserEqReshapingTheContainerStaysInBounds) {
  for (const MethodCase& c : kCases)
    for (Reshape r : {Reshape::Clear, Reshape::Grow}) {
      SCOPED_TRACE(c.name);
      (void)run_case(c, r);
    }
}

// A collection changes no contents, so result and receiver size must match the quiet run. A
// difference means that a method lost a value it was still using.
TEST(DictSetMethods, CollectionDuringUserEqChangesNothing) {
  for (const MethodCase& c : kCases) EXPECT_EQ(run_case(c, Reshape::Collect), run_case(c, Reshape::None)) << c.name;
}

// Pins down a few undisturbed answers, because the tests above would also pass if a method were
// wrong in the same way in both runs.
TEST(DictSetMethods, PlainResults) {
  struct Expect {
    const char* name;
    const char* account_prefix;
  } expected[] = {
      {"dict.get", "2"},  // the word of small int 20 is checked below instead
      {"dict.pop missing", "error: "},
      {"set.remove missing", "error: "},
      {"dict()", "dict of 2"},
      {"set()", "set of 2"},
      {"dict.fromkeys", "dict of 2"},
  };
  for (const Expect& e : expected) {
    for (const MethodCase& c : kCases) {
      if (std::string(c.name) != e.name) continue;
      std::string got = run_case(c, Reshape::None);
      if (std::string(e.name) == "dict.get") {
        // The probe has token 2, whose value is 2 * 10 = 20, and a lookup leaves all six entries
        // in place.
        EXPECT_EQ(got, std::to_string(i(20).bits()) + " / receiver of 6");
      } else {
        // With start position 0, rfind can match only at the beginning, so a result of 0 means
        // that the text starts with the prefix.
        EXPECT_EQ(got.rfind(e.account_prefix, 0), 0u) << e.name << ": " << got;
      }
    }
  }
}

// Emptying a big table by popitem or pop keeps the order, moves the version
// forward at every call, and does not leave the removed entries behind.
TEST(DictSetMethods, PopsFromEitherEndKeepOrderAndVersion) {
  auto vm = make_vm();
  constexpr int32_t n = 5000;
  for (bool dict : {true, false}) {
    Value c = dict ? vm->new_dict(PyDict()) : vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set));
    // Filling goes straight into the table with the value -k for both kinds, so the dict's pairs
    // show whether key and value stay together.
    for (int32_t k = 0; k < n; ++k) (void)vm->heap.get_mut(c).dict().set(vm->heap, i(k), i(-k));
    uint32_t version = vm->heap.get(c).dict().version();
    std::vector<Value> args{c};
    for (int32_t k = 0; k < n; ++k) {
      VmResult r = dict ? m_dict_popitem(*vm, args, {}) : m_set_pop(*vm, args, {});
      ASSERT_FALSE(r.error);
      if (dict) {
        // popitem takes the newest entry: the first call returns (4999, -4999), the last (0, 0).
        EXPECT_EQ(vm->heap.get(r.value).items(), (std::vector<Value>{i(n - 1 - k), i(-(n - 1 - k))}));
      } else {
        // set.pop takes the oldest entry, so the keys come out as 0, 1, 2 and so on. Removing from
        // the front leaves holes before the live entries.
        EXPECT_EQ(r.value, i(k));
      }
      const PyDict& t = vm->heap.get(c).dict();
      // The version must rise at every single pop, or code that remembers it could not tell that
      // an entry has gone.
      EXPECT_GT(t.version(), version);
      version = t.version();
      EXPECT_EQ(t.len(), size_t(n - 1 - k));
      // At most 164 removed entries may remain at any time. If holes were only marked, a set would
      // have 4000 of them after 4000 pops, and each further pop would have to step over them.
      EXPECT_LE(t.entries().size() - t.len(), size_t(64) + 100);
    }
    expect_consistent(*vm, c);
    VmResult empty = dict ? m_dict_popitem(*vm, args, {}) : m_set_pop(*vm, args, {});
    ASSERT_TRUE(empty.error);
    EXPECT_TRUE(vm->exception_object(empty.value).args.at(0).is_none());
  }
}

TEST(DictSetMethods, ClearReleasesEntriesAndMovesTheVersionOn) {
  auto vm = make_vm();
  Value d = vm->new_dict(PyDict());
  for (int32_t k = 0; k < 1000; ++k) vm->dict_set(d, i(k), i(k));
  // Taken as a copy, since clearing replaces the contents it would otherwise be read from.
  const uint32_t before = vm->heap.get(d).dict().version();
  std::vector<Value> args{d};
  ASSERT_FALSE(m_dict_clear(*vm, args, {}).error);
  const PyDict& t = vm->heap.get(d).dict();
  EXPECT_GT(t.version(), before);
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.entries().size(), 0u);
  // Clearing has to give back the grown index as well as the entries; 1000 keys needed far more
  // than 8 places.
  EXPECT_LE(t.table_size(), 8u);
  // The emptied dict must accept entries again, so one insertion and lookup follow the clear.
  vm->dict_set(d, i(5), i(6));
  EXPECT_EQ(vm->dict_value(d, i(5)), i(6));
  expect_consistent(*vm, d);
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

// The quick forms the method-call instruction tries (quick_native_call):
// whenever one answers, its result and the container it leaves are those of
// the full method on a container built the same way; when it declines, it
// changed nothing. dict.get, set.add and list.append carry them.
TEST(DictSetMethods, QuickFormsAgreeWithTheMethodsOrDecline) {
  auto vm = make_vm();
  // Installs the user hooks so that the rows with a user key present a key whose hash and equality
  // need calls, which the quick forms must leave to the full method.
  UserKeys::install(*vm);
  // answers is the expected decision of the quick form. It is False for a wrong receiver kind or
  // argument count, and for keys that need the full method: floats, lists and user instances.
  struct QuickCase {
    const char* name;
    NativeQuick quick;
    NativeFn fn;
    ObjectKind receiver;
    std::function<std::vector<Value>(Vm&)> rest;  // the arguments after the receiver
    bool answers;
  };
  auto s = [](Vm& vm, const char* t) { return vm.new_str(t); };
  const QuickCase cases[] = {
      {"get str", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict, [&](Vm& v) { return std::vector{s(v, "k1")}; }, true},
      {"get missing default", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict,
       [&](Vm& v) { return std::vector{s(v, "zz"), i(-1)}; }, true},
      {"get int", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict, [](Vm&) { return std::vector{i(3)}; }, true},
      {"get tuple", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict,
       [](Vm& v) { return std::vector{v.new_tuple({i(1), i(2)})}; }, true},
      {"get float", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict, [](Vm&) { return std::vector{Value::number(3.5)}; }, false},
      {"get user key", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict, [](Vm& v) { return std::vector{key(v, 1)}; }, false},
      {"get no key", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict, [](Vm&) { return std::vector<Value>{}; }, false},
      {"get three", NativeQuick::DictGet, m_dict_get, ObjectKind::Dict, [](Vm&) { return std::vector{i(1), i(2), i(3)}; }, false},
      {"get on a set", NativeQuick::DictGet, m_dict_get, ObjectKind::Set, [](Vm&) { return std::vector{i(3)}; }, false},
      {"add new", NativeQuick::SetAdd, m_set_add, ObjectKind::Set, [](Vm&) { return std::vector{i(99)}; }, true},
      {"add present", NativeQuick::SetAdd, m_set_add, ObjectKind::Set, [](Vm&) { return std::vector{i(3)}; }, true},
      {"add tuple", NativeQuick::SetAdd, m_set_add, ObjectKind::Set,
       [](Vm& v) { return std::vector{v.new_tuple({i(1), i(2)})}; }, true},
      {"add list", NativeQuick::SetAdd, m_set_add, ObjectKind::Set, [](Vm& v) { return std::vector{v.new_list({i(1)})}; }, false},
      {"add user key", NativeQuick::SetAdd, m_set_add, ObjectKind::Set, [](Vm& v) { return std::vector{key(v, 1)}; }, false},
      {"add to a dict", NativeQuick::SetAdd, m_set_add, ObjectKind::Dict, [](Vm&) { return std::vector{i(3)}; }, false},
      {"add two", NativeQuick::SetAdd, m_set_add, ObjectKind::Set, [](Vm&) { return std::vector{i(1), i(2)}; }, false},
      {"append", NativeQuick::ListAppend, m_list_append, ObjectKind::List, [](Vm&) { return std::vector{i(7)}; }, true},
      {"append to a set", NativeQuick::ListAppend, m_list_append, ObjectKind::Set, [](Vm&) { return std::vector{i(7)}; }, false},
      {"append none", NativeQuick::ListAppend, m_list_append, ObjectKind::List, [](Vm&) { return std::vector<Value>{}; }, false},
  };
  // A receiver of the kind asked for with the same contents every time.
  auto receiver = [&](ObjectKind k) {
    if (k == ObjectKind::List) return vm->new_list({i(1), i(2)});
    // A set is stored as the same kind of table under another object kind, so one fill serves both
    // and a set just carries values it does not need.
    Value c = k == ObjectKind::Dict ? vm->new_dict(PyDict()) : vm->heap.alloc(HeapObject::make_dict(PyDict(), k));
    PyDict& t = vm->heap.get_mut(c).dict();
    (void)t.set(vm->heap, vm->intern("k1"), i(10));
    (void)t.set(vm->heap, i(3), i(30));
    (void)t.set(vm->heap, vm->new_tuple({i(1), i(2)}), i(12));
    return c;
  };
  auto size_of = [&](Value c) {
    const HeapObject& o = vm->heap.get(c);
    return o.is(ObjectKind::List) ? o.items().size() : o.dict().len();
  };
  for (const QuickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both runs get the very same argument values, so their results can be compared word for word.
    const std::vector<Value> rest = c.rest(*vm);
    for (Value v : rest) vm->temp_roots.push_back(v);
    // Two receivers with equal contents are needed because add and append change theirs; on a
    // shared one, the full method would see the quick form's effect.
    std::vector<Value> quick_args{receiver(c.receiver)}, full_args{receiver(c.receiver)};
    vm->temp_roots.push_back(quick_args[0]);
    vm->temp_roots.push_back(full_args[0]);
    quick_args.insert(quick_args.end(), rest.begin(), rest.end());
    full_args.insert(full_args.end(), rest.begin(), rest.end());
    const size_t before = size_of(quick_args[0]);
    // kUndef marks the output as unwritten, which makes it possible to check that a declined call
    // left it alone.
    Value out = kUndef;
    const bool answered = quick_native_call(*vm, c.quick, quick_args.data(), quick_args.size(), out);
    EXPECT_EQ(answered, c.answers);
    if (!answered) {
      EXPECT_EQ(out, kUndef);
      EXPECT_EQ(size_of(quick_args[0]), before);
      // The full method is not run after a refusal, since some of these rows, such as get without
      // a key, are not valid calls at all.
      continue;
    }
    const VmResult full = c.fn(*vm, full_args, {});
    ASSERT_FALSE(full.error);
    EXPECT_EQ(out, full.value);
    // Equal sizes show the same effect: append goes from 2 to 3 items, adding 99 from 3 to 4, and
    // adding the present 3 stays at 3.
    EXPECT_EQ(size_of(quick_args[0]), size_of(full_args[0]));
    if (c.receiver != ObjectKind::List) expect_consistent(*vm, quick_args[0]);
  }
  // The built-ins carry their quick forms; other natives none.
  auto quick_of = [&](BuiltinType t, const char* name) {
    // Reads the method from the built-in type's own dict, so this checks what a real method call
    // would find; value() throws if the name is missing.
    const Value f = vm->heap.get(vm->type(t)).cls()->dict.get(vm->heap, vm->intern(name)).value();
    return vm->heap.get(f).native().quick;
  };
  EXPECT_EQ(quick_of(BuiltinType::dict, "get"), NativeQuick::DictGet);
  EXPECT_EQ(quick_of(BuiltinType::set, "add"), NativeQuick::SetAdd);
  EXPECT_EQ(quick_of(BuiltinType::list, "append"), NativeQuick::ListAppend);
  // setdefault and pop have no quick form, so calls to them go through the full method.
  EXPECT_EQ(quick_of(BuiltinType::dict, "setdefault"), NativeQuick::None);
  EXPECT_EQ(quick_of(BuiltinType::list, "pop"), NativeQuick::None);
}

}  // namespace
}  // namespace tessaran
