// Iteration: the least the execution engine needs (list, tuple and range
// cursors) until the full iteration protocol arrives, and the import entry.
#include <fmt/format.h>

#include "vm/ops.h"
#include "vm/import.h"
#include "vm/lib_iteration.h"
#include "vm/vm.h"

namespace tessaran {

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
  // The cursors of the iteration built-ins (lib_iteration_cursors.cpp).
  s = step_builtin_cursor(*this, it, item);
  if (s != IterStep::Slow) return s;
  item = new_exception_owned(exc_class(ExceptionClass::type_error),
                             fmt::format("'{}' object is not an iterator", type_name((it))));
  return IterStep::Raised;
}

VmResult Vm::import_module(std::string_view name) { return import_module_from_sources(*this, name); }

}  // namespace tessaran
