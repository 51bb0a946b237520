// The pattern-matching builtins that match statements compile to. Each tests
// one pattern kind and answers None (no match) or a new list of the values
// the sub-patterns go on to match (__match_map_rest__: a new dict).
#include <fmt/format.h>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/ops.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Counts from the compiler: an int or bool, anything else is 0.
int64_t count_arg(Vm& vm, Value v) {
  // An int for which as_i64 has no value also counts as 0, so this helper never raises.
  if (!v.is_small_int() && !v.is_bool() && !vm.heap.is_kind(v, ObjectKind::Int)) return 0;
  return vm.as_i64(v).value_or(0);
}

bool has_special(Vm& vm, Value v, Value name) { return !vm.lookup_special(v, name).is_undef(); }

// The items of a list the runtime just made (collect_iterable's result).
std::vector<Value> list_items(Vm& vm, Value list) { return vm.heap.get(list).items(); }

// A dict qualifies by kind alone; an instance or reactive node needs both special methods, and
// every other kind is refused. b_match_seq turns away instances that have the keys method, so an
// instance offering length, item access and keys can match only as a mapping.
bool is_mapping_subject(Vm& vm, Value v) {
  if (vm.heap.is_kind(v, ObjectKind::Dict)) return true;
  if (!vm.heap.is_kind(v, ObjectKind::Instance) && !vm.heap.is_kind(v, ObjectKind::ReactiveNode)) return false;
  return has_special(vm, v, vm.names.keys) && has_special(vm, v, vm.names.getitem);
}

// Reads one attribute for a class pattern; false when the read raised (the
// exception only means "no match").
bool read_attr(Vm& vm, Value subject, Value name, Value out_list) {
  // A name that expect_attr_name rejects is treated like a failed read: its error is dropped and
  // the pattern does not match. Values already in out_list stay there, so the callers abandon the
  // list when this returns false.
  std::expected<Value, Value> interned = expect_attr_name(vm, name);
  if (!interned) return false;
  VmResult r = vm.getattr(subject, *interned);
  if (r.is_err()) return false;
  vm.list_append(out_list, r.value);
  return true;
}

}  // namespace

// Takes the subject, the number of patterns before the star, the number after it, and whether
// there is a star. The starred items become one nested list: [1, 2, 3, 4, 5] with 1, 1 and a star
// gives [1, [2, 3, 4], 5].
VmResult b_match_seq(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__match_seq__", args, 4)) return VmResult::err(*e);
  Value subject = args[0];
  int64_t before = count_arg(vm, args[1]), after = count_arg(vm, args[2]);
  VmResult star = vm.truth(args[3]);
  if (star.is_err()) return star;
  const bool has_star = star.value.as_bool();

  std::vector<Value> items;
  if (vm.heap.is_kind(subject, ObjectKind::List) || vm.heap.is_kind(subject, ObjectKind::Tuple)) {
    items = vm.heap.get(subject).items();
  } else if (vm.heap.is_kind(subject, ObjectKind::Range) ||
             (vm.heap.is_kind(subject, ObjectKind::Instance) && has_special(vm, subject, vm.names.len) &&
              has_special(vm, subject, vm.names.getitem) && !has_special(vm, subject, vm.names.keys))) {
    // Iterating an instance can run user code; an exception from it is passed on, not turned into
    // "no match".
    VmResult collected = vm.collect_iterable(subject);
    if (collected.is_err()) return collected;
    items = list_items(vm, collected.value);
  } else {
    return VmResult::ok(kNone);
  }

  // Counts only come negative from a script's own call: nothing matches them.
  if (before < 0 || after < 0) return VmResult::ok(kNone);
  // Two large int64_t counts could overflow a signed 64-bit sum. In 128 bits the sum is exact, and
  // the negative counts that the casts would distort are already gone.
  const unsigned __int128 need = (unsigned __int128)before + (unsigned __int128)after;
  const size_t n = items.size();
  // Passing this test guarantees before + after <= n, which keeps the iterator ranges below inside
  // items and stops them overlapping. With a star, n == need is still a match and the star gets an
  // empty list.
  if (has_star ? n < need : n != need) return VmResult::ok(kNone);

  std::vector<Value> out(items.begin(), items.begin() + before);
  if (has_star) out.push_back(vm.new_list(std::vector<Value>(items.begin() + before, items.end() - after)));
  out.insert(out.end(), items.end() - after, items.end());
  return VmResult::ok(vm.new_list(std::move(out)));
}

// The result holds one value per key, in key order. With no keys it is an empty list, which still
// means a match, unlike None.
VmResult b_match_map(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__match_map__", args, 2)) return VmResult::err(*e);
  Value subject = args[0];
  if (!is_mapping_subject(vm, subject)) return VmResult::ok(kNone);
  VmResult keys = vm.collect_iterable(args[1]);
  if (keys.is_err()) return keys;
  TempRoots roots(vm.temp_roots);
  roots.push(keys.value);
  Value out = vm.new_list({});
  roots.push(out);
  const std::vector<Value> key_items = list_items(vm, keys.value);
  for (Value key : key_items) {
    // Membership is asked first so that an absent key ends in None; an exception from either call
    // is a real error and propagates.
    VmResult in = vm.contains(subject, key);
    if (in.is_err()) return in;
    if (!in.value.as_bool()) return VmResult::ok(kNone);
    VmResult value = vm.getitem(subject, key);
    if (value.is_err()) return value;
    vm.list_append(out, value.value);
  }
  return VmResult::ok(out);
}

// Copies the pairs whose key equals none of the given keys, in the order mapping_pairs gives them:
// {"a": 1, "b": 2, "c": 3} with key "a" gives {"b": 2, "c": 3}.
VmResult b_match_map_rest(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__match_map_rest__", args, 2)) return VmResult::err(*e);
  VmResult keys = vm.collect_iterable(args[1]);
  if (keys.is_err()) return keys;
  TempRoots roots(vm.temp_roots);
  roots.push(keys.value);
  auto pairs = vm.mapping_pairs(args[0]);
  if (!pairs) return VmResult::err(pairs.error());
  // A user __eq__ below may change the subject: the pairs keep their own roots.
  for (const auto& [k, v] : *pairs) {
    roots.push(k);
    roots.push(v);
  }
  Value out = vm.new_dict_value();
  roots.push(out);
  const std::vector<Value> key_items = list_items(vm, keys.value);
  for (const auto& [k, v] : *pairs) {
    bool taken = false;
    for (Value pk : key_items) {
      // An identical Value is taken without a comparison, so even a key that is not equal to
      // itself gets left out.
      if (k == pk) {
        taken = true;
        break;
      }
      VmResult eq = vm.compare(uint32_t(CompareOpIndex::Equal), k, pk);
      if (eq.is_err()) return eq;
      // A user __eq__ may return any object, not just a bool, so the result stays rooted while its
      // truth test runs.
      TempRoots eq_root(vm.temp_roots);
      eq_root.push(eq.value);
      VmResult t = vm.truth(eq.value);
      if (t.is_err()) return t;
      if (t.value.as_bool()) {
        taken = true;
        break;
      }
    }
    if (taken) continue;
    VmResult stored = vm.dict_set_item(out, k, v);
    if (stored.is_err()) return stored;
  }
  return VmResult::ok(out);
}

// Takes the subject, the class, the count of positional sub-patterns and the keyword attribute
// names. Positional values come first in the result: with __match_args__ ("x", "y"), count 1 and
// names ["z"], it holds subject.x, then subject.z.
VmResult b_match_class(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "__match_class__", args, 4)) return VmResult::err(*e);
  Value subject = args[0], cls = args[1];
  if (!vm.is_class(cls)) return VmResult::err(vm.new_error(ExceptionClass::type_error, "called match pattern must be a class"));
  // This comes before the count checks, so too many positional sub-patterns raise only for a
  // subject that is an instance of the class.
  if (!vm.is_subclass(vm.type_of(subject), cls)) return VmResult::ok(kNone);
  const int64_t count = count_arg(vm, args[2]);

  TempRoots roots(vm.temp_roots);
  Value out = vm.new_list({});
  roots.push(out);
  if (count > 0) {
    // Read from the class only: the subject's own attributes do not count.
    Value match_args = vm.lookup_in_mro(cls, vm.intern("__match_args__"));
    if (!match_args.is_undef()) {
      VmResult names = vm.collect_iterable(match_args);
      if (names.is_err()) return names;
      roots.push(names.value);
      const std::vector<Value> items = list_items(vm, names.value);
      // Surplus names are fine, since only the first count are read. This check also keeps the
      // indexing in the loop below in range.
      if (int64_t(items.size()) < count)
        return VmResult::err(vm.new_error(
            ExceptionClass::type_error, fmt::format("{}() accepts {} positional sub-patterns ({} given)",
                                                    vm.class_name(cls), items.size(), count)));
      for (int64_t i = 0; i < count; ++i)
        if (!read_attr(vm, subject, items[size_t(i)], out)) return VmResult::ok(kNone);
    } else {
      // Without __match_args__, a class with any tag but these two accepts exactly one positional
      // sub-pattern, which receives the whole subject: matching 5 against int with count 1 puts 5
      // itself in the list.
      BuiltinTypeTag tag = vm.heap.get(cls).cls()->tag;
      bool builtin = tag != BuiltinTypeTag::object && tag != BuiltinTypeTag::ordinary;
      if (!builtin || count != 1)
        return VmResult::err(vm.new_error(
            ExceptionClass::type_error,
            fmt::format("{}() accepts 0 positional sub-patterns ({} given)", vm.class_name(cls), count)));
      vm.list_append(out, subject);
    }
  }
  VmResult names = vm.collect_iterable(args[3]);
  if (names.is_err()) return names;
  roots.push(names.value);
  for (Value name : list_items(vm, names.value))
    if (!read_attr(vm, subject, name, out)) return VmResult::ok(kNone);
  return VmResult::ok(out);
}

}  // namespace tessaran
