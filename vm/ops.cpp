// Subscripts, containment and iteration: the least the execution engine
// needs (lists, tuples, ranges, dicts) until the full semantics arrive.
// Anything else raises TypeError with the message the full version gives.
#include <fmt/format.h>

#include "vm/ops.h"
#include "vm/import.h"
#include "vm/vm.h"

namespace tessaran {

VmResult Vm::contains(Value container, Value item) {
  if (container.is_ref()) {
    const HeapObject& o = heap.get(container);
    if (o.kind() == ObjectKind::List || o.kind() == ObjectKind::Tuple) {
      std::vector<Value> items = o.items();
      for (Value x : items) {
        VmResult r = compare(2, x, item);
        if (r.is_err()) return r;
        if (r.value.as_bool()) return VmResult::ok(Value::boolean(true));
      }
      return VmResult::ok(Value::boolean(false));
    }
    if (o.kind() == ObjectKind::Dict) return VmResult::ok(Value::boolean(!dict_value(container, item).is_undef()));
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("argument of type '{}' is not iterable", type_name((container)))));
}

VmResult Vm::getitem(Value c, Value k) {
  if (c.is_ref()) {
    const HeapObject& o = heap.get(c);
    if (o.kind() == ObjectKind::List || o.kind() == ObjectKind::Tuple) {
      auto i = as_i64(k);
      if (!i)
        return VmResult::err(new_exception_owned(
            exc_class(ExceptionClass::type_error),
            fmt::format("{} indices must be integers or slices, not {}",
                        o.kind() == ObjectKind::List ? "list" : "tuple", type_name((k)))));
      int64_t n = static_cast<int64_t>(o.items().size()), idx = *i < 0 ? *i + n : *i;
      if (idx < 0 || idx >= n)
        return VmResult::err(new_exception_owned(
            exc_class(ExceptionClass::index_error),
            fmt::format("{} index out of range", o.kind() == ObjectKind::List ? "list" : "tuple")));
      return VmResult::ok(o.items()[idx]);
    }
    if (o.kind() == ObjectKind::Dict) {
      Value v = dict_value(c, k);
      if (v.is_undef()) return VmResult::err(new_key_error(k));
      return VmResult::ok(v);
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("'{}' object is not subscriptable", type_name((c)))));
}

VmResult Vm::setitem(Value c, Value k, Value v) {
  if (c.is_ref()) {
    HeapObject& o = heap.get_mut(c);
    if (o.kind() == ObjectKind::List) {
      auto i = as_i64(k);
      int64_t n = static_cast<int64_t>(o.items().size());
      if (i) {
        int64_t idx = *i < 0 ? *i + n : *i;
        if (idx < 0 || idx >= n)
          return VmResult::err(new_exception(exc_class(ExceptionClass::index_error),
                                             "list assignment index out of range"));
        o.items()[idx] = v;
        return VmResult::ok(Value::none());
      }
    }
    if (o.kind() == ObjectKind::Dict) {
      dict_set(c, k, v);
      return VmResult::ok(Value::none());
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("'{}' object does not support item assignment", type_name((c)))));
}

VmResult Vm::delitem(Value c, Value k) {
  if (c.is_ref() && heap.get(c).kind() == ObjectKind::Dict) {
    if (!dict_pop(c, k)) return VmResult::err(new_key_error(k));
    return VmResult::ok(Value::none());
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("'{}' object does not support item deletion", type_name((c)))));
}

// Iterators: list and tuple cursors (obj, pos) and range cursors (pos =
// next value, stop, step) are all the engine makes for now.
VmResult Vm::iter(Value v) {
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    IteratorObject it;
    switch (o.kind()) {
      case ObjectKind::Iterator: return VmResult::ok(v);
      case ObjectKind::List:
      case ObjectKind::Tuple:
        it.cursor = o.is(ObjectKind::List) ? IterCursor::List : IterCursor::Tuple;
        it.obj = v;
        return VmResult::ok(heap.alloc(HeapObject::make_iterator(std::move(it))));
      case ObjectKind::Range:
        it.cursor = IterCursor::Range;
        it.pos = o.range().start;
        it.stop = o.range().stop;
        it.step = o.range().step;
        return VmResult::ok(heap.alloc(HeapObject::make_iterator(std::move(it))));
      default: break;
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("'{}' object is not iterable", type_name(v))));
}

IterStep Vm::iter_next_inline(Value itv, Value& item) {
  if (!heap.is_kind(itv, ObjectKind::Iterator)) return IterStep::Slow;
  IteratorObject& it = heap.get_mut(itv).iter();
  switch (it.cursor) {
    case IterCursor::Range: {
      bool more = it.step > 0 ? it.pos < it.stop : it.step < 0 ? it.pos > it.stop : false;
      if (!more) return IterStep::Done;
      int64_t cur = it.pos;
      // Past the 64-bit limit the cursor parks on stop: the range has ended.
      if (__builtin_add_overflow(it.pos, it.step, &it.pos)) it.pos = it.stop;
      item = Value::fits_small(cur) ? Value::small_int(int32_t(cur)) : new_int(cur);
      return IterStep::Item;
    }
    case IterCursor::List:
    case IterCursor::Tuple: {
      const std::vector<Value>& items = heap.get(it.obj).items();
      if (it.pos >= 0 && static_cast<uint64_t>(it.pos) < items.size()) {
        item = items[size_t(it.pos++)];
        return IterStep::Item;
      }
      return IterStep::Done;
    }
    case IterCursor::Finished: return IterStep::Done;
    default: return IterStep::Slow;
  }
}

IterStep Vm::iter_next(Value it, Value& item) {
  IterStep s = iter_next_inline(it, item);
  if (s != IterStep::Slow) return s;
  item = new_exception_owned(exc_class(ExceptionClass::type_error),
                             fmt::format("'{}' object is not an iterator", type_name((it))));
  return IterStep::Raised;
}

VmResult Vm::collect_iterable(Value v) {
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    if (o.kind() == ObjectKind::List || o.kind() == ObjectKind::Tuple)
      return VmResult::ok(new_list(o.items()));
  }
  VmResult it = iter(v);
  if (it.is_err()) return it;
  std::vector<Value> items;
  Value item;
  for (;;) {
    IterStep s = iter_next(it.value, item);
    if (s == IterStep::Done) break;
    if (s == IterStep::Raised) return VmResult::err(item);
    items.push_back(item);
  }
  return VmResult::ok(new_list(std::move(items)));
}

VmResult Vm::import_module(std::string_view name) { return import_module_from_sources(*this, name); }

}  // namespace tessaran
