// Steps of the cursors behind enumerate, zip, map, filter, iter(callable,
// sentinel) and reversed, and of the forward sequence cursor.
//
// Invariant: while a step runs script code the iterator object is a
// temporary root (and with it everything its cursor refers to), as is every
// item already drawn in that step; the cursor is re-read after such code,
// never held by reference across it.
#include <fmt/format.h>

#include "lib/builtins/lib_iteration.h"
#include "vm/iter_step.h"
#include "vm/plain_eq.h"
#include "vm/repeat_call.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

[[gnu::always_inline]] inline IteratorObject& cursor_of(Vm& vm, Value it) { return vm.heap.get_mut(it).iter(); }

// A source's next item: list, tuple and small-int range cursors stepped in
// place, anything else through iter_next's dispatch.
[[gnu::always_inline]] inline IterStep pull(Vm& vm, Value src, Value& x) {
  if (src.is_ref()) {
    HeapObject& o = vm.heap.get_mut(src);
    if (o.kind() == ObjectKind::Iterator) {
      const IterStep s = plain_source_next(vm.heap, o.iter(), x);
      if (s != IterStep::Slow) return s;
    }
  }
  return vm.iter_next(src, x);
}

IterStep raised(Value exc, Value& item) {
  item = exc;
  return IterStep::Raised;
}

// One item from each of n (1-8) iterators, in order, into out; the first
// exhausted or raised outcome ends the step (items already drawn are
// dropped). An item stays rooted while a later source may run code.
IterStep draw_few(Vm& vm, const std::vector<Value>& inner, Value* out, Value& item) {
  const size_t n = inner.size();
  TempRoots roots(vm.temp_roots);
  for (size_t i = 0; i < n; ++i) {
    Value x;
    IterStep s = pull(vm, inner[i], x);
    if (s != IterStep::Item) {
      item = x;
      return s;
    }
    if (i + 1 < n) roots.push(x);
    out[i] = x;
  }
  return IterStep::Item;
}

// draw_few for more than 8 iterators.
IterStep draw_all(Vm& vm, Value it, TempRoots& roots, std::vector<Value>& out, Value& item) {
  size_t n = cursor_of(vm, it).iters ? cursor_of(vm, it).iters->size() : 0;
  if (n == 0) return IterStep::Done;
  out = vm.heap.take_items(n);
  for (size_t i = 0; i < n; ++i) {
    Value inner = (*cursor_of(vm, it).iters)[i];
    Value x;
    IterStep s = vm.iter_next(inner, x);
    if (s != IterStep::Item) {
      item = x;
      return s;
    }
    roots.push(x);
    out.push_back(x);
  }
  return IterStep::Item;
}

// The sources of a zip or map, 1 to 8 of them; null for none or more.
const std::vector<Value>* few_sources(Vm& vm, Value it) {
  const std::vector<Value>* inner = cursor_of(vm, it).iters.get();
  return inner && !inner->empty() && inner->size() <= 8 ? inner : nullptr;
}

IterStep step_enumerate(Vm& vm, Value it, Value& item) {
  IteratorObject& c = cursor_of(vm, it);
  // stop marks a count that has passed the 64-bit limit.
  if (c.stop) {
    return raised(vm.new_error(ExceptionClass::overflow_error,
                               "integer result too large for this runtime (64 bits)"),
                  item);
  }
  Value x;
  IterStep s = pull(vm, c.obj, x);
  if (s != IterStep::Item) {
    item = x;
    return s;
  }
  IteratorObject& after = cursor_of(vm, it);
  int64_t count = after.pos;
  if (__builtin_add_overflow(after.pos, 1, &after.pos)) after.stop = 1;
  if (Value::fits_small(count)) [[likely]] {
    item = vm.new_pair(Value::small_int(int32_t(count)), x);
    return IterStep::Item;
  }
  TempRoots roots(vm.temp_roots);
  roots.push(x);
  Value n = vm.new_int(count);
  roots.push(n);
  item = vm.new_pair(n, x);
  return IterStep::Item;
}

IterStep step_zip(Vm& vm, Value it, Value& item) {
  if (const std::vector<Value>* inner = few_sources(vm, it)) {
    Value got[8];
    IterStep s = draw_few(vm, *inner, got, item);
    if (s != IterStep::Item) return s;
    item = vm.new_tuple_of(got, inner->size());
    return IterStep::Item;
  }
  TempRoots roots(vm.temp_roots);
  std::vector<Value> items;
  IterStep s = draw_all(vm, it, roots, items, item);
  if (s != IterStep::Item) return s;
  item = vm.new_tuple(std::move(items));
  return IterStep::Item;
}

// roots holds the iterator already: the step's items join it.
IterStep step_map(Vm& vm, Value it, TempRoots& roots, Value& item) {
  if (const auto* iters = cursor_of(vm, it).iters.get(); iters && iters->size() == 1) {
    // map(f, xs), the usual shape: the one item is passed without an
    // argument vector, and to a plain function without a root of its own
    // (its frame holds it).
    Value x;
    IterStep s = pull(vm, (*iters)[0], x);
    if (s != IterStep::Item) {
      item = x;
      return s;
    }
    RepeatCall call(vm, cursor_of(vm, it).aux);  // the map holds the function
    if (!call.plain()) roots.push(x);
    VmResult r = call(x);
    item = r.value;
    return r.is_err() ? IterStep::Raised : IterStep::Item;
  }
  if (const std::vector<Value>* inner = few_sources(vm, it)) {
    Value got[8];
    IterStep s = draw_few(vm, *inner, got, item);
    if (s != IterStep::Item) return s;
    const size_t n = inner->size();
    roots.push(got, got + n);
    VmResult r = vm.call(cursor_of(vm, it).aux, std::span<const Value>(got, n), {});
    item = r.value;
    return r.is_err() ? IterStep::Raised : IterStep::Item;
  }
  std::vector<Value> items;
  IterStep s = draw_all(vm, it, roots, items, item);
  if (s != IterStep::Item) return s;
  VmResult r = vm.call(cursor_of(vm, it).aux, items, {});
  item = r.value;
  return r.is_err() ? IterStep::Raised : IterStep::Item;
}

// Whether filter keeps x, by the truth of test (both rooted by the caller
// when test is an object); Raised with the exception in item.
[[gnu::always_inline]] inline IterStep filter_keeps(Vm& vm, Value x, Value test, Value& item) {
  int keep = plain_truth(test);
  if (keep > 1) {
    VmResult t = vm.truth(test);
    if (t.is_err()) return raised(t.value, item);
    keep = t.value.is_true();
  }
  if (!keep) return IterStep::Done;
  item = x;
  return IterStep::Item;
}

IterStep step_filter(Vm& vm, Value it, Value& item) {
  for (;;) {
    Value x;
    IterStep s = pull(vm, cursor_of(vm, it).obj, x);
    if (s != IterStep::Item) {
      item = x;
      return s;
    }
    Value fn = cursor_of(vm, it).aux;
    if (fn.is_none()) {
      if (!x.is_ref()) {
        s = filter_keeps(vm, x, x, item);
      } else {
        TempRoots roots(vm.temp_roots);
        roots.push(x);
        s = filter_keeps(vm, x, x, item);
      }
    } else if (RepeatCall call(vm, fn); call.plain()) {  // the filter holds the function
      // A plain function's frame holds x while it runs; a result that is
      // no object has its truth without running code, and x needs no root.
      VmResult r = call(x);
      if (r.is_err()) return raised(r.value, item);
      if (!r.value.is_ref()) {
        s = filter_keeps(vm, x, r.value, item);
      } else {
        TempRoots roots(vm.temp_roots);
        roots.push(x);
        roots.push(r.value);
        s = filter_keeps(vm, x, r.value, item);
      }
    } else {
      TempRoots roots(vm.temp_roots);
      roots.push(x);
      VmResult r = call(x);
      if (r.is_err()) return raised(r.value, item);
      roots.push(r.value);
      s = filter_keeps(vm, x, r.value, item);
    }
    if (s != IterStep::Done) return s;
  }
}

// The call of iter(callable, sentinel)'s callable. A bound method (a file's
// readline, an iterator's __next__) calls its function with the receiver
// as RepeatCall does, not through the general call's binding; the method,
// which the cursor holds, keeps both.
VmResult call_callable(Vm& vm, Value c) {
  if (vm.heap.is_kind(c, ObjectKind::Method)) {
    const auto [fn, self] = vm.method_parts(c);
    if (!vm.heap.is_kind(fn, ObjectKind::JsObject)) return RepeatCall(vm, fn)(self);
  }
  return vm.call(c, {}, {});
}

IterStep step_callable(Vm& vm, Value it, Value& item) {
  VmResult r = call_callable(vm, cursor_of(vm, it).obj);
  if (r.is_err()) return raised(r.value, item);
  TempRoots roots(vm.temp_roots);
  roots.push(r.value);
  VmResult eq = vm.eq_bool(r.value, cursor_of(vm, it).aux);
  if (eq.is_err()) return raised(eq.value, item);
  if (eq.value.is_true()) {
    // Spent for good, even if the callable would later give other values.
    IteratorObject& c = cursor_of(vm, it);
    c.cursor = IterCursor::Finished;
    c.obj = c.aux = kNone;
    return IterStep::Done;
  }
  item = r.value;
  return IterStep::Item;
}

// Backwards over a str, list or tuple; forwards over an instance's
// __getitem__ until IndexError or StopIteration.
IterStep step_sequence(Vm& vm, Value it, Value& item) {
  IteratorObject& c = cursor_of(vm, it);
  Value obj = c.obj;
  if (!obj.is_ref()) return IterStep::Done;
  const HeapObject& o = vm.heap.get(obj);
  switch (o.kind()) {
    case ObjectKind::Str: {
      const StrObject& s = o.str();
      if (c.pos < 0) c.pos = s.chars;
      if (c.pos == 0 || c.pos > int64_t(s.chars)) return IterStep::Done;
      --c.pos;
      auto [first, last] = s.char_range(uint32_t(c.pos), uint32_t(c.pos + 1));
      item = vm.new_str(s.view().substr(first, last - first));
      return IterStep::Item;
    }
    case ObjectKind::List:
    case ObjectKind::Tuple: {
      const SeqItems items = o.items();
      if (c.pos < 0) c.pos = int64_t(items.size());
      if (c.pos == 0) return IterStep::Done;
      --c.pos;
      if (uint64_t(c.pos) >= items.size()) return IterStep::Done;
      item = items[size_t(c.pos)];
      return IterStep::Item;
    }
    case ObjectKind::Instance: {
      if (c.pos < 0) c.pos = 0;
      int64_t pos = c.pos;
      Value m = vm.lookup_special(obj, vm.names.getitem);
      if (m.is_undef()) return IterStep::Done;
      TempRoots roots(vm.temp_roots);
      roots.push(it);
      Value call_args[2] = {obj, vm.new_int(pos)};
      roots.push(call_args[1]);
      VmResult r = vm.call(m, call_args, {});
      if (r.is_err()) {
        if (vm.exception_matches(r.value, vm.exc_class(ExceptionClass::index_error)) ||
            vm.exception_matches(r.value, vm.exc_class(ExceptionClass::stop_iteration)))
          return IterStep::Done;
        return raised(r.value, item);
      }
      cursor_of(vm, it).pos = pos + 1;
      item = r.value;
      return IterStep::Item;
    }
    default: return IterStep::Done;
  }
}

// A StopIteration out of the code a step runs (map's or filter's function,
// iter's callable) ends the iteration as one from any __next__ does; a
// generator never lets one out, it turns it into RuntimeError first.
[[gnu::noinline, gnu::cold]] IterStep stop_ends_step(Vm& vm, Value it, Value& item) {
  if (!vm.exception_matches(item, vm.exc_class(ExceptionClass::stop_iteration))) return IterStep::Raised;
  IteratorObject& c = cursor_of(vm, it);
  if (c.cursor == IterCursor::Callable) {
    // Spent for good, as at the sentinel.
    c.cursor = IterCursor::Finished;
    c.obj = c.aux = kNone;
  }
  return IterStep::Done;
}

}  // namespace

IterStep step_builtin_cursor(Vm& vm, Value it, Value& item) {
  if (!vm.heap.is_kind(it, ObjectKind::Iterator)) return IterStep::Slow;
  IterCursor kind = cursor_of(vm, it).cursor;
  switch (kind) {
    case IterCursor::Enumerate:
    case IterCursor::Zip:
    case IterCursor::Map:
    case IterCursor::Filter:
    case IterCursor::Callable:
    case IterCursor::Sequence: break;
    default: return IterStep::Slow;
  }
  // The iterator itself stays reachable while script code runs in the step.
  TempRoots roots(vm.temp_roots);
  roots.push(it);
  IterStep s;
  switch (kind) {
    case IterCursor::Enumerate: s = step_enumerate(vm, it, item); break;
    case IterCursor::Zip: s = step_zip(vm, it, item); break;
    case IterCursor::Map: s = step_map(vm, it, roots, item); break;
    case IterCursor::Filter: s = step_filter(vm, it, item); break;
    case IterCursor::Callable: s = step_callable(vm, it, item); break;
    default: s = step_sequence(vm, it, item); break;
  }
  if (s == IterStep::Raised) [[unlikely]]
    return stop_ends_step(vm, it, item);
  return s;
}

}  // namespace tessaran
