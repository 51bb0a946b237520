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

std::optional<int64_t> as_i64(Vm& vm, Value v) {
  if (v.is_small_int()) return v.as_small_int();
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_ref() && vm.heap.get(v).kind == ObjectKind::Int) return vm.heap.get(v).i;
  return std::nullopt;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string Vm::class_name(Value cls) {
  if (!is_class(cls)) return "?";
  auto t = heap.as_str(heap.get(cls).cls->name);
  return t ? std::string(*t) : "?";
}

Value Vm::type_of(Value v) {
  auto named = [&](const char* name) {
    Value cls = dict_get_text(builtins, name);
    if (cls.is_undef()) {
      cls = new_class(name, {object_class});
      heap.permanent.push_back(cls);
      dict_set_text(builtins, name, cls);
    }
    return cls;
  };
  if (v.is_small_int()) return named("int");
  if (v.is_bool()) return named("bool");
  if (v.is_none()) return named("NoneType");
  if (v.is_double()) return named("float");
  if (!v.is_ref()) return named("NoneType");
  HeapObject& o = heap.get(v);
  switch (o.kind) {
    case ObjectKind::Instance: return o.a;
    case ObjectKind::Exception: return o.exception->cls;
    case ObjectKind::Str: return named("str");
    case ObjectKind::Int: return named("int");
    case ObjectKind::List: return named("list");
    case ObjectKind::Tuple: return named("tuple");
    case ObjectKind::Dict: return named("dict");
    case ObjectKind::Function: return named("function");
    case ObjectKind::BuiltinFunction: return named("builtin_function_or_method");
    case ObjectKind::Module: return named("module");
    case ObjectKind::Type: return named("type");
    case ObjectKind::Range: return named("range");
    case ObjectKind::Iterator: return named("iterator");
    case ObjectKind::Cell: return named("cell");
    case ObjectKind::Code: return named("code");
    case ObjectKind::Method: return named("method");
    default: return named("object");
  }
}

std::string Vm::exception_str(Value exc) {
  auto text = [&](Value v) -> std::string {
    if (auto t = heap.as_str(v)) return std::string(*t);
    if (auto i = as_i64(*this, v); i && !v.is_bool()) return std::to_string(*i);
    if (v.is_bool()) return v.as_bool() ? "True" : "False";
    if (v.is_none()) return "None";
    return debug_text(v);
  };
  const auto& args = exception_object(exc).args;
  if (args.empty()) return "";
  if (args.size() == 1) return text(args[0]);
  std::string out = "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    auto t = heap.as_str(args[i]);
    out += t ? fmt::format("'{}'", *t) : text(args[i]);
  }
  return out + ")";
}

VmResult Vm::binary_op(uint32_t op, Value l, Value r) {
  auto a = as_i64(*this, l), b = as_i64(*this, r);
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
          return VmResult::err(new_exception(exc_class(ExcClass::ZeroDivisionError),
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
        if (y < 0) return VmResult::err(new_exception(exc_class(ExcClass::ValueError), "negative shift count"));
        if (op == 8) z = y >= 64 ? (x < 0 ? -1 : 0) : x >> y;
        else if (y >= 64 || (x != 0 && (y >= 63 || ((x << y) >> y) != x))) overflow = x != 0;
        else z = x << y;
        break;
      default: goto unsupported;
    }
    if (overflow)
      return VmResult::err(new_exception(exc_class(ExcClass::OverflowError), "integer overflow"));
    return VmResult::ok(new_int(z));
  }
unsupported:
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("unsupported operand type(s) for {}: '{}' and '{}'", kBinarySymbols[op % 13],
                  class_name(type_of(l)), class_name(type_of(r)))));
}

VmResult Vm::inplace_op(uint32_t op, Value l, Value r) { return binary_op(op, l, r); }

VmResult Vm::unary_op(uint32_t op, Value v) {
  if (op == 2) {
    VmResult t = truth(v);
    if (t.is_err()) return t;
    return VmResult::ok(Value::boolean(!t.value.as_bool()));
  }
  if (auto a = as_i64(*this, v)) {
    if (op == 1) return VmResult::ok(new_int(*a));
    if (op == 3) return VmResult::ok(new_int(~*a));
    if (*a == INT64_MIN)
      return VmResult::err(new_exception(exc_class(ExcClass::OverflowError), "integer overflow"));
    return VmResult::ok(new_int(-*a));
  }
  const char* sym = op == 0 ? "-" : op == 1 ? "+" : "~";
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("bad operand type for unary {}: '{}'", sym, class_name(type_of(v)))));
}

VmResult Vm::compare(uint32_t op, Value l, Value r) {
  auto a = as_i64(*this, l), b = as_i64(*this, r);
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
      exc_class(ExcClass::TypeError),
      fmt::format("'{}' not supported between instances of '{}' and '{}'", kCompareSymbols[op % 6],
                  class_name(type_of(l)), class_name(type_of(r)))));
}

VmResult Vm::truth(Value v) {
  if (v.is_bool()) return VmResult::ok(v);
  if (v.is_none() || v.is_undef()) return VmResult::ok(Value::boolean(false));
  if (v.is_small_int()) return VmResult::ok(Value::boolean(v.as_small_int() != 0));
  if (v.is_double()) return VmResult::ok(Value::boolean(v.as_double() != 0));
  HeapObject& o = heap.get(v);
  switch (o.kind) {
    case ObjectKind::Str: return VmResult::ok(Value::boolean(!o.text.empty()));
    case ObjectKind::List:
    case ObjectKind::Tuple: return VmResult::ok(Value::boolean(!o.items.empty()));
    case ObjectKind::Dict: return VmResult::ok(Value::boolean(o.dict->live != 0));
    default: return VmResult::ok(Value::boolean(true));
  }
}

VmResult Vm::contains(Value container, Value item) {
  if (container.is_ref()) {
    HeapObject& o = heap.get(container);
    if (o.kind == ObjectKind::List || o.kind == ObjectKind::Tuple) {
      std::vector<Value> items = o.items;
      for (Value x : items) {
        VmResult r = compare(2, x, item);
        if (r.is_err()) return r;
        if (r.value.as_bool()) return VmResult::ok(Value::boolean(true));
      }
      return VmResult::ok(Value::boolean(false));
    }
    if (o.kind == ObjectKind::Dict) return VmResult::ok(Value::boolean(!dict_get(container, item).is_undef()));
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("argument of type '{}' is not iterable", class_name(type_of(container)))));
}

VmResult Vm::getitem(Value c, Value k) {
  if (c.is_ref()) {
    HeapObject& o = heap.get(c);
    if (o.kind == ObjectKind::List || o.kind == ObjectKind::Tuple) {
      auto i = as_i64(*this, k);
      if (!i)
        return VmResult::err(new_exception_owned(
            exc_class(ExcClass::TypeError),
            fmt::format("{} indices must be integers or slices, not {}",
                        o.kind == ObjectKind::List ? "list" : "tuple", class_name(type_of(k)))));
      int64_t n = static_cast<int64_t>(o.items.size()), idx = *i < 0 ? *i + n : *i;
      if (idx < 0 || idx >= n)
        return VmResult::err(new_exception_owned(
            exc_class(ExcClass::IndexError),
            fmt::format("{} index out of range", o.kind == ObjectKind::List ? "list" : "tuple")));
      return VmResult::ok(o.items[idx]);
    }
    if (o.kind == ObjectKind::Dict) {
      Value v = dict_get(c, k);
      if (v.is_undef()) return VmResult::err(new_key_error(k));
      return VmResult::ok(v);
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("'{}' object is not subscriptable", class_name(type_of(c)))));
}

VmResult Vm::setitem(Value c, Value k, Value v) {
  if (c.is_ref()) {
    HeapObject& o = heap.get(c);
    if (o.kind == ObjectKind::List) {
      auto i = as_i64(*this, k);
      int64_t n = static_cast<int64_t>(o.items.size());
      if (i) {
        int64_t idx = *i < 0 ? *i + n : *i;
        if (idx < 0 || idx >= n)
          return VmResult::err(new_exception(exc_class(ExcClass::IndexError),
                                             "list assignment index out of range"));
        o.items[idx] = v;
        return VmResult::ok(Value::none());
      }
    }
    if (o.kind == ObjectKind::Dict) {
      dict_set(c, k, v);
      return VmResult::ok(Value::none());
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("'{}' object does not support item assignment", class_name(type_of(c)))));
}

VmResult Vm::delitem(Value c, Value k) {
  if (c.is_ref() && heap.get(c).kind == ObjectKind::Dict) {
    if (dict_pop(c, k).is_undef()) return VmResult::err(new_key_error(k));
    return VmResult::ok(Value::none());
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("'{}' object does not support item deletion", class_name(type_of(c)))));
}

// Iterator objects: a = the list or tuple being walked (i = next index), or
// for a range cursor i = next value, i2 = stop, i3 = step (a undef).
VmResult Vm::iter(Value v) {
  if (v.is_ref()) {
    HeapObject& o = heap.get(v);
    HeapObject it;
    it.kind = ObjectKind::Iterator;
    switch (o.kind) {
      case ObjectKind::Iterator: return VmResult::ok(v);
      case ObjectKind::List:
      case ObjectKind::Tuple:
        it.a = v;
        return VmResult::ok(heap.alloc(std::move(it)));
      case ObjectKind::Range:
        it.i = o.i;
        it.i2 = o.i2;
        it.i3 = o.i3;
        return VmResult::ok(heap.alloc(std::move(it)));
      default: break;
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExcClass::TypeError),
      fmt::format("'{}' object is not iterable", class_name(type_of(v)))));
}

IterStep Vm::iter_next_inline(Value it, Value& item) {
  if (!it.is_ref()) return IterStep::Slow;
  HeapObject& o = heap.get(it);
  if (o.kind != ObjectKind::Iterator) return IterStep::Slow;
  if (o.a.is_undef()) {
    bool more = o.i3 > 0 ? o.i < o.i2 : o.i3 < 0 ? o.i > o.i2 : false;
    if (!more) return IterStep::Done;
    int64_t cur = o.i;
    // Past the 64-bit limit the cursor parks on stop: the range has ended.
    if (__builtin_add_overflow(o.i, o.i3, &o.i)) o.i = o.i2;
    item = cur >= INT32_MIN && cur <= INT32_MAX ? Value::small_int(static_cast<int32_t>(cur))
                                                : new_int(cur);
    return IterStep::Item;
  }
  HeapObject& seq = heap.get(o.a);
  if (static_cast<uint64_t>(o.i) < seq.items.size()) {
    item = seq.items[o.i++];
    return IterStep::Item;
  }
  return IterStep::Done;
}

IterStep Vm::iter_next(Value it, Value& item) {
  IterStep s = iter_next_inline(it, item);
  if (s != IterStep::Slow) return s;
  item = new_exception_owned(exc_class(ExcClass::TypeError),
                             fmt::format("'{}' object is not an iterator", class_name(type_of(it))));
  return IterStep::Raised;
}

VmResult Vm::collect_iterable(Value v) {
  if (v.is_ref()) {
    HeapObject& o = heap.get(v);
    if (o.kind == ObjectKind::List || o.kind == ObjectKind::Tuple)
      return VmResult::ok(new_list(o.items));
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

VmResult Vm::import_module(std::string_view name) {
  Value m = dict_get_text(sys_modules, name);
  if (!m.is_undef()) return VmResult::ok(m);
  return VmResult::err(new_exception_owned(exc_class(ExcClass::ModuleNotFoundError),
                                           fmt::format("No module named '{}'", name)));
}

}  // namespace tessaran
