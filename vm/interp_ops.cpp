// The instructions whose work is too long for the loop body: they pop their
// own operands and push their own results (or leave the result to the loop
// where it says so). Each runs with the frame's pc already saved.
#include <fmt/format.h>

#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

void Vm::profile_add(Profiler& p, const CodeObject* code, double elapsed, bool self) {
  ProfileEntry* entry = nullptr;
  for (auto& e : p.entries)
    if (e.code == code) entry = &e;
  if (!entry) {
    p.entries.push_back({code, code->qualname, code->filename ? *code->filename : "", 0, 0,
                         code->firstlineno});
    entry = &p.entries.back();
  }
  (self ? entry->self_ms : entry->total_ms) += elapsed;
}

VmResult Vm::call_ex(bool has_kwargs) {
  Value kwmap = Value::undef();
  if (has_kwargs) {
    kwmap = stack.back();
    stack.pop_back();
  }
  Value argv = stack.back();
  stack.pop_back();
  Value callable = stack.back();
  stack.pop_back();
  TempRoots roots(temp_roots);
  roots.push(callable);
  roots.push(argv);
  roots.push(kwmap);
  VmResult items = collect_iterable(argv);
  if (items.is_err()) return items;
  roots.push(items.value);
  std::vector<KwArg> kw;
  if (has_kwargs) {
    if (!(kwmap.is_ref() && heap.get(kwmap).kind() == ObjectKind::Dict))
      return VmResult::err(new_exception_owned(
          exc_class(ExceptionClass::type_error),
          fmt::format("'{}' object is not a mapping", type_name((kwmap)))));
    for (const auto& e : heap.get(kwmap).dict().entries()) {
      if (e.key.is_undef()) continue;
      if (!heap.as_str(e.key))
        return VmResult::err(new_exception(exc_class(ExceptionClass::type_error), "keywords must be strings"));
      kw.emplace_back(e.key, e.value);
    }
  }
  std::vector<Value> args = heap.get(items.value).items();
  return call(callable, args, kw);
}

VmResult Vm::make_function(uint32_t flags, Value globals) {
  Value name = stack.back();
  stack.pop_back();
  Value codev = stack.back();
  stack.pop_back();
  if (!(codev.is_ref() && heap.get(codev).kind() == ObjectKind::Code)) {
    size_t extra = std::popcount(flags & 15u);
    stack.resize(stack.size() - extra);
    return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error),
                                       "MakeFunction without a code object"));
  }
  auto fn = Owned<FunctionObject>::make();
  auto take = [&]() {
    Value v = stack.back();
    stack.pop_back();
    return v;
  };
  Value closure = (flags & 4) ? take() : Value::undef();
  Value kwdefaults = (flags & 2) ? take() : Value::undef();
  Value defaults = (flags & 1) ? take() : Value::undef();
  Value annotations = (flags & 8) ? take() : Value::none();
  TempRoots roots(temp_roots);
  for (Value v : {name, codev, closure, kwdefaults, defaults, annotations}) roots.push(v);
  if (flags & 4) {
    VmResult r = collect_iterable(closure);
    if (r.is_err()) return r;
    fn->closure = heap.get(r.value).items();
  }
  if (flags & 2) {
    if (kwdefaults.is_ref() && heap.get(kwdefaults).kind() == ObjectKind::Dict) {
      for (const auto& e : heap.get(kwdefaults).dict().entries())
        if (!e.key.is_undef()) fn->kwdefaults.emplace_back(e.key, e.value);
    }
  }
  if (flags & 1) {
    VmResult r = collect_iterable(defaults);
    if (r.is_err()) return r;
    fn->defaults = heap.get(r.value).items();
  }
  fn->code = heap.get(codev).code();
  fn->globals = globals;
  fn->name = name;
  fn->qualname = new_str(fn->code->qualname);
  fn->annotations = annotations;
  return VmResult::ok(heap.alloc(HeapObject::make_function(std::move(fn))));
}

VmResult Vm::build_set(uint32_t n) {
  stack.resize(stack.size() - n);
  return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error), "sets are not supported yet"));
}

VmResult Vm::build_map(uint32_t n) {
  std::vector<Value> items(stack.end() - 2 * size_t{n}, stack.end());
  Value d = new_dict_value();
  // Keep the pairs on the stack until they are in the dict.
  stack.push_back(d);
  for (size_t i = 0; i < items.size(); i += 2) dict_set(d, items[i], items[i + 1]);
  stack.resize(stack.size() - 1 - 2 * size_t{n});
  stack.push_back(d);
  return VmResult::ok(d);
}

VmResult Vm::container_op(Opcode op, uint32_t depth) {
  Value v = stack.back();
  stack.pop_back();
  Value target = stack[stack.size() - depth];
  switch (op) {
    case Opcode::MapAdd: {
      Value key = stack.back();
      stack.pop_back();
      target = stack[stack.size() - depth];
      if (!(target.is_ref() && heap.get(target).kind() == ObjectKind::Dict))
        return VmResult::err(new_exception(exc_class(ExceptionClass::type_error), "MapAdd target is not a dict"));
      dict_set(target, key, v);
      return VmResult::ok(Value::none());
    }
    case Opcode::ListExtend: {
      TempRoots roots(temp_roots);
      roots.push(v);
      VmResult r = collect_iterable(v);
      if (r.is_err()) return r;
      target = stack[stack.size() - depth];
      if (target.is_ref() && heap.get(target).kind() == ObjectKind::List) {
        std::vector<Value> items = heap.get(r.value).items();
        auto& dst = heap.get_mut(target).items();
        dst.insert(dst.end(), items.begin(), items.end());
      }
      return VmResult::ok(Value::none());
    }
    case Opcode::DictUpdate: {
      if (!(v.is_ref() && heap.get(v).kind() == ObjectKind::Dict))
        return VmResult::err(new_exception_owned(
            exc_class(ExceptionClass::type_error),
            fmt::format("'{}' object is not a mapping", type_name((v)))));
      std::span<const DictEntry> view = heap.get(v).dict().entries();
      std::vector<DictEntry> entries(view.begin(), view.end());
      for (const auto& e : entries)
        if (!e.key.is_undef()) dict_set(target, e.key, e.value);
      return VmResult::ok(Value::none());
    }
    default:
      return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error), "sets are not supported yet"));
  }
}

VmResult Vm::unpack(Opcode op, uint32_t arg) {
  Value seq = stack.back();
  std::vector<Value> items;
  if (seq.is_ref() && (heap.get(seq).kind() == ObjectKind::List || heap.get(seq).kind() == ObjectKind::Tuple)) {
    items = heap.get(seq).items();
  } else {
    VmResult r = collect_iterable(seq);  // seq stays on the stack meanwhile
    if (r.is_err()) {
      stack.pop_back();
      return r;
    }
    items = heap.get(r.value).items();
  }
  stack.pop_back();
  if (op == Opcode::UnpackSequence) {
    if (items.size() > arg)
      return VmResult::err(new_exception_owned(
          exc_class(ExceptionClass::value_error), fmt::format("too many values to unpack (expected {})", arg)));
    if (items.size() < arg)
      return VmResult::err(new_exception_owned(
          exc_class(ExceptionClass::value_error),
          fmt::format("not enough values to unpack (expected {}, got {})", arg, items.size())));
    for (size_t i = items.size(); i-- > 0;) stack.push_back(items[i]);
    return VmResult::ok(Value::none());
  }
  size_t before = arg & 0xffff, after = arg >> 16;
  if (items.size() < before + after)
    return VmResult::err(new_exception_owned(
        exc_class(ExceptionClass::value_error),
        fmt::format("not enough values to unpack (expected at least {}, got {})", before + after,
                    items.size())));
  size_t n = items.size();
  for (size_t i = n; i-- > n - after;) stack.push_back(items[i]);
  stack.push_back(new_list(std::vector<Value>(items.begin() + before, items.end() - after)));
  for (size_t i = before; i-- > 0;) stack.push_back(items[i]);
  return VmResult::ok(Value::none());
}

VmResult Vm::format_op(Opcode op, uint32_t arg) {
  size_t pops = (op == Opcode::FormatValue ? 1 : 2) + ((arg >> 2) & 1);
  Value v = stack[stack.size() - ((arg >> 2) & 1) - 1];
  stack.resize(stack.size() - pops);
  if (op == Opcode::FormatValue && (arg & 7) == 0) {
    if (heap.as_str(v)) return VmResult::ok(v);
    if (v.is_small_int()) return VmResult::ok(new_str_owned(std::to_string(v.as_small_int())));
  }
  return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error),
                                     "formatting is not supported yet"));
}

VmResult Vm::import_op(Opcode op, Value name, Value, Value) {
  if (op == Opcode::ImportName) {
    stack.resize(stack.size() - 2);
    auto t = heap.as_str(name);
    VmResult r = import_module(t ? *t : "");
    if (r.is_err()) return r;
    stack.push_back(r.value);
    return r;
  }
  if (op == Opcode::ImportFrom) {
    VmResult r = getattr(stack.back(), name);
    if (r.is_err()) return r;
    stack.push_back(r.value);
    return r;
  }
  stack.pop_back();
  return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error),
                                     "star imports are not supported yet"));
}

}  // namespace tessaran
