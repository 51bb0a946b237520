// Operators, truth, comparison, subscripts, iteration and types: the least
// the execution engine needs (integers, bools, None, lists, tuples, ranges,
// dicts) until the full semantics arrive. Anything else raises TypeError with
// the message the full version gives for unsupported operands.
#include <fmt/format.h>

#include "vm/ops.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

const char* const kBinarySymbols[13] = {"+", "-", "*", "/", "//", "%", "**", "<<", ">>",
                                        "&", "|", "^", "@"};
const char* const kCompareSymbols[6] = {"<", "<=", "==", "!=", ">", ">="};

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

VmResult Vm::binary_op(uint32_t op, Value l, Value r) {
  auto a = as_i64(l), b = as_i64(r);
  if (a && b) {
    int64_t x = *a, y = *b, z = 0;
    bool overflow = false;
    switch (static_cast<BinaryOpIndex>(op)) {
      case BinaryOpIndex::Add: overflow = __builtin_add_overflow(x, y, &z); break;
      case BinaryOpIndex::Subtract: overflow = __builtin_sub_overflow(x, y, &z); break;
      case BinaryOpIndex::Multiply: overflow = __builtin_mul_overflow(x, y, &z); break;
      case BinaryOpIndex::FloorDivide:
      case BinaryOpIndex::Modulo:
        if (y == 0)
          return VmResult::err(new_exception(exc_class(ExceptionClass::zero_division_error),
                                             op == 4 ? "integer division or modulo by zero"
                                                     : "integer modulo by zero"));
        if (x == INT64_MIN && y == -1) { overflow = op == 4; z = 0; if (overflow) break; }
        else if (op == 4) z = floor_div(x, y);
        else z = x - floor_div(x, y) * y;
        break;
      case BinaryOpIndex::And: z = x & y; break;
      case BinaryOpIndex::Or: z = x | y; break;
      case BinaryOpIndex::Xor: z = x ^ y; break;
      case BinaryOpIndex::LeftShift:
      case BinaryOpIndex::RightShift:
        if (y < 0) return VmResult::err(new_exception(exc_class(ExceptionClass::value_error), "negative shift count"));
        if (op == 8) z = y >= 64 ? (x < 0 ? -1 : 0) : x >> y;
        else if (y >= 64 || (x != 0 && (y >= 63 || ((x << y) >> y) != x))) overflow = x != 0;
        else z = x << y;
        break;
      default: goto unsupported;
    }
    if (overflow)
      return VmResult::err(new_exception(exc_class(ExceptionClass::overflow_error), "integer overflow"));
    return VmResult::ok(new_int(z));
  }
unsupported:
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("unsupported operand type(s) for {}: '{}' and '{}'", kBinarySymbols[op % 13],
                  type_name((l)), type_name((r)))));
}

VmResult Vm::inplace_op(uint32_t op, Value l, Value r) { return binary_op(op, l, r); }

VmResult Vm::unary_op(uint32_t op, Value v) {
  if (op == 2) {
    VmResult t = truth(v);
    if (t.is_err()) return t;
    return VmResult::ok(Value::boolean(!t.value.as_bool()));
  }
  if (auto a = as_i64(v)) {
    if (op == 1) return VmResult::ok(new_int(*a));
    if (op == 3) return VmResult::ok(new_int(~*a));
    if (*a == INT64_MIN)
      return VmResult::err(new_exception(exc_class(ExceptionClass::overflow_error), "integer overflow"));
    return VmResult::ok(new_int(-*a));
  }
  const char* sym = op == 0 ? "-" : op == 1 ? "+" : "~";
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("bad operand type for unary {}: '{}'", sym, type_name((v)))));
}

VmResult Vm::compare(uint32_t op, Value l, Value r) {
  auto a = as_i64(l), b = as_i64(r);
  if (a && b) {
    bool t = op == 0 ? *a < *b : op == 1 ? *a <= *b : op == 2 ? *a == *b
           : op == 3 ? *a != *b : op == 4 ? *a > *b : *a >= *b;
    return VmResult::ok(Value::boolean(t));
  }
  auto ta = heap.as_str(l), tb = heap.as_str(r);
  if (ta && tb) {
    int c = ta->compare(*tb);
    bool t = op == 0 ? c < 0 : op == 1 ? c <= 0 : op == 2 ? c == 0 : op == 3 ? c != 0
           : op == 4 ? c > 0 : c >= 0;
    return VmResult::ok(Value::boolean(t));
  }
  if (op == 2) return VmResult::ok(Value::boolean(l == r));
  if (op == 3) return VmResult::ok(Value::boolean(l != r));
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("'{}' not supported between instances of '{}' and '{}'", kCompareSymbols[op % 6],
                  type_name((l)), type_name((r)))));
}

VmResult Vm::truth(Value v) {
  if (v.is_bool()) return VmResult::ok(v);
  if (v.is_none() || v.is_undef()) return VmResult::ok(Value::boolean(false));
  if (v.is_small_int()) return VmResult::ok(Value::boolean(v.as_small_int() != 0));
  if (v.is_double()) return VmResult::ok(Value::boolean(v.as_double() != 0));
  const HeapObject& o = heap.get(v);
  switch (o.kind()) {
    case ObjectKind::Str: return VmResult::ok(Value::boolean(!o.str().view().empty()));
    case ObjectKind::List:
    case ObjectKind::Tuple: return VmResult::ok(Value::boolean(!o.items().empty()));
    case ObjectKind::Dict: return VmResult::ok(Value::boolean(o.dict().len() != 0));
    default: return VmResult::ok(Value::boolean(true));
  }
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

VmResult Vm::import_module(std::string_view name) {
  Value m = dict_value_text(sys_modules, name);
  if (!m.is_undef()) return VmResult::ok(m);
  return VmResult::err(new_exception_owned(exc_class(ExceptionClass::module_not_found_error),
                                           fmt::format("No module named '{}'", name)));
}

}  // namespace tessaran
