// The instructions whose work is too long for the loop body: they pop their
// own operands and push their own results (or leave the result to the loop
// where it says so). Each runs with the frame's pc already saved.
#include <fmt/format.h>

#include "vm/dict_store.h"
#include "vm/engine.h"
#include "vm/recycler.h"
#include "vm/repr.h"
#include "vm/string_format.h"
#include "vm/vm.h"

namespace tessaran {

void Vm::profile_add(Profiler& p, const CodeObject* code, double elapsed, bool self) {
  ProfileEntry* entry = nullptr;
  for (auto& e : p.entries)
    if (e.code == code) entry = &e;
  if (!entry) {
    p.entries.push_back({code, code->name, code->filename ? *code->filename : "", 0, 0,
                         code->firstlineno});
    entry = &p.entries.back();
  }
  (self ? entry->self_ms : entry->total_ms) += elapsed;
}

namespace {

void reset_function(FunctionObject& f) {
  f.defaults.clear();
  f.kwdefaults.clear();
  f.closure.clear();
  f.code.reset();
  f.globals = Value::undef();
  f.name = Value::undef();
  f.qualname = Value::undef();
  f.dict.reset();
  f.annotations = Value::none();
  f.simple_argc = -1;
  f.frame_cells = FunctionObject::FrameCells::None;
}

// A collection frees the closures of up to a threshold's worth of
// allocations at once: the shelf keeps enough of them for the next round
// (past the first threshold, so a loop that makes a closure per turn finds
// every record it frees there again).
using FunctionRecycler = Recycler<FunctionObject, reset_function, 2 * Heap::kInitialThreshold>;

// A tuple or list (what the compiler builds) is copied as it stands; any
// other iterable goes through the full protocol.
[[nodiscard]] bool take_items(Vm& vm, Value v, TempRoots& roots, std::vector<Value>& out, Value& exc) {
  if (v.is_ref()) {
    const HeapObject& o = vm.heap.get(v);
    if (o.kind() == ObjectKind::Tuple || o.kind() == ObjectKind::List) {
      out.assign(o.items().begin(), o.items().end());
      return true;
    }
  }
  VmResult r = vm.collect_iterable(v);
  if (r.is_err()) {
    exc = r.value;
    return false;
  }
  roots.push(r.value);
  out = vm.heap.get(r.value).items();
  return true;
}

}  // namespace

VmResult Vm::make_function(uint32_t flags, Value globals, uint32_t loose_cells, Value loose_code,
                           Value loose_name) {
  // Operands, bottom up: [annotations] [defaults] [kwdefaults] [closure]
  // code name. They stay on the stack (rooted there) until the function
  // holds them, and are cut off together.
  // (Four flag bits added by hand: std::popcount is a library call here.)
  const bool loose = loose_cells != kNoLooseCells;
  if (loose) flags &= ~uint32_t{4};
  const size_t extra = (flags & 1) + ((flags >> 1) & 1) + ((flags >> 2) & 1) + ((flags >> 3) & 1) +
                       (loose ? loose_cells : 0);
  const size_t first = stack.size() - (loose ? 0 : 2) - extra;
  size_t at = first;
  const Value annotations = (flags & 8) ? stack[at++] : Value::none();
  const Value defaults = (flags & 1) ? stack[at++] : Value::undef();
  const Value kwdefaults = (flags & 2) ? stack[at++] : Value::undef();
  const Value closure = (flags & 4) ? stack[at++] : Value::undef();
  const size_t cells_at = at;
  const Value codev = loose ? loose_code : stack[at];
  const Value name = loose ? loose_name : stack[at + 1];
  if (!(codev.is_ref() && heap.get(codev).kind() == ObjectKind::Code)) {
    stack.resize(first);
    return VmResult::err(new_exception(exc_class(ExceptionClass::runtime_error),
                                       "MakeFunction without a code object"));
  }
  Owned<FunctionObject> fn = FunctionRecycler::make();
  TempRoots roots(temp_roots);  // what a general iterable gives, below
  Value exc;
  auto fail = [&](Value e) {
    stack.resize(first);
    return VmResult::err(e);
  };
  if (loose) fn->closure.assign(stack.begin() + cells_at, stack.begin() + cells_at + loose_cells);
  else if ((flags & 4) && !take_items(*this, closure, roots, fn->closure, exc)) return fail(exc);
  if (flags & 2) {
    auto pairs = mapping_pairs(kwdefaults);
    if (!pairs) return fail(pairs.error());
    fn->kwdefaults = std::move(*pairs);
  }
  if ((flags & 1) && !take_items(*this, defaults, roots, fn->defaults, exc)) return fail(exc);
  fn->code = heap.get(codev).code();
  fn->globals = globals;
  fn->name = name;
  // Every function of one code object shares its qualified name, as
  // CPython's do: it is interned once and kept on the code.
  const CodeObject& code = *fn->code;
  if (code.qualname_value.is_undef()) code.qualname_value = intern(code.qualname);
  fn->qualname = code.qualname_value;
  fn->annotations = annotations;
  constexpr uint32_t kNotSimple = kCoResumable | kCoVarargs | kCoVarkw;
  // Cells are no obstacle: the simple frame makes its own and takes the
  // closure after them.
  if (!(code.flags & kNotSimple) && code.kwonlyargcount == 0 &&
      code.argcount <= code.varnames.size() && code.argcount <= INT32_MAX)
    fn->simple_argc = static_cast<int32_t>(code.argcount);
  fn->frame_cells = !code.cellvars.empty() ? FunctionObject::FrameCells::Own
                    : !fn->closure.empty()  ? FunctionObject::FrameCells::Closure
                                            : FunctionObject::FrameCells::None;
  Value made = heap.alloc_function(std::move(fn));
  stack.resize(first);
  return VmResult::ok(made);
}

// The builders keep their operands on the value stack until the new
// container holds them: full-protocol insertion may run a user __hash__ or
// __eq__, which can reach a collection.
VmResult Vm::build_set(uint32_t n) {
  Value set = heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set));
  stack.push_back(set);
  size_t first = stack.size() - 1 - n;
  for (size_t i = first; i < first + n; ++i) {
    VmResult r = dict_set_item(set, stack[i], kNone);
    if (r.is_err()) {
      stack.resize(first);
      return r;
    }
  }
  stack.resize(first);
  stack.push_back(set);
  return VmResult::ok(set);
}

VmResult Vm::build_map(uint32_t n) {
  // Plain keys, the usual display, go in with the table resolved once; the
  // first other key and those after it take the full protocol.
  const size_t first = stack.size() - 2 * size_t{n};
  const Value d = heap.alloc_dict(n);
  const size_t plain = store_plain_pairs(heap, heap.get_mut(d).dict(), stack.end() - 2 * size_t{n}, n);
  if (plain == n) [[likely]] {
    stack.resize(first);
    stack.push_back(d);
    return VmResult::ok(d);
  }
  stack.push_back(d);
  for (size_t i = first + 2 * plain; i < first + 2 * size_t{n}; i += 2) {
    VmResult r = dict_set_item(d, stack[i], stack[i + 1]);
    if (r.is_err()) {
      stack.resize(first);
      return r;
    }
  }
  stack.resize(first);
  stack.push_back(d);
  return VmResult::ok(d);
}

VmResult Vm::container_op(Opcode op, uint32_t depth) {
  // The operand stays on the stack (below nothing) until the work is done.
  Value v = stack.back();
  size_t below = op == Opcode::MapAdd ? 2 : 1;
  Value target = stack[stack.size() - below - depth];
  VmResult result = VmResult::ok(kNone);
  switch (op) {
    case Opcode::MapAdd:
      result = dict_set_item(target, stack[stack.size() - 2], v);
      break;
    case Opcode::SetAdd:
      result = dict_set_item(target, v, kNone);
      break;
    case Opcode::ListExtend:
    case Opcode::SetUpdate: {
      if (op == Opcode::ListExtend && v.is_ref() && v != target && heap.is_kind(target, ObjectKind::List) &&
          (heap.get(v).is(ObjectKind::Tuple) || heap.get(v).is(ObjectKind::List))) {
        // A built-in sequence's items are appended as they stand: nothing
        // to iterate, no list collected on the way.
        const SeqItems src = heap.get(v).items();
        auto& dst = heap.get_mut(target).list_items();
        dst.insert(dst.end(), src.begin(), src.end());
        break;
      }
      VmResult r = collect_iterable(v);
      if (r.is_err()) {
        result = r;
        break;
      }
      TempRoots roots(temp_roots);
      roots.push(r.value);
      std::vector<Value> items = heap.get(r.value).items();
      if (op == Opcode::ListExtend) {
        if (heap.is_kind(target, ObjectKind::List)) {
          auto& dst = heap.get_mut(target).list_items();
          dst.insert(dst.end(), items.begin(), items.end());
        }
        break;
      }
      for (Value item : items) {
        result = dict_set_item(target, item, kNone);
        if (result.is_err()) break;
      }
      break;
    }
    case Opcode::DictUpdate: result = dict_merge(target, v); break;
    default: break;
  }
  stack.resize(stack.size() - below);
  return result;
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
  Value top = stack.back();
  Value expression = stack[stack.size() - pops];  // BuildInterpolation only
  stack.resize(stack.size() - pops);
  if (op == Opcode::FormatValue) {
    bool has_spec = (arg >> 2) & 1;
    Value spec = has_spec ? top : Value::undef();
    TempRoots roots(temp_roots);
    roots.push(v);
    roots.push(spec);
    uint32_t conversion = arg & 3;
    if (conversion != 0) {
      auto text = conversion == 1 ? to_str(v) : repr(v);
      if (!text) return VmResult::err(text.error());
      v = new_str_owned(conversion == 3 ? ascii_escape(*text) : std::move(*text));
      roots.push(v);
    }
    auto spec_text = heap.as_str(spec);
    if (!spec_text) {
      if (heap.as_str(v)) return VmResult::ok(v);
      auto text = to_str(v);
      if (!text) return VmResult::err(text.error());
      return VmResult::ok(new_str_owned(std::move(*text)));
    }
    return format_as_str(*this, v, *spec_text);
  }
  // BuildInterpolation: expression text, value [spec] -> Interpolation.
  Value spec = (arg >> 2) & 1 ? top : intern("");
  static constexpr std::string_view kConversions[4] = {"", "s", "r", "a"};
  Value conversion = (arg & 3) == 0 ? kNone : intern(kConversions[arg & 3]);
  return VmResult::ok(heap.alloc(HeapObject::make_interpolation(v, expression, conversion, spec)));
}

namespace {

std::vector<std::string_view> dotted_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) dot = s.size();
    if (dot > start) out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

}  // namespace

VmResult Vm::import_op(Opcode op, Value name_value, Value globals, Value locals) {
  auto module_not_found = [&](std::string msg) {
    return VmResult::err(new_exception_owned(exc_class(ExceptionClass::module_not_found_error),
                                             std::move(msg)));
  };
  std::string name(heap.as_str(name_value).value_or(""));
  if (op == Opcode::ImportName) {
    Value fromlist = stack.back();
    Value level_v = stack[stack.size() - 2];
    TempRoots roots(temp_roots);
    roots.push(fromlist);
    stack.resize(stack.size() - 2);
    int64_t level = (level_v.is_small_int() || level_v.is_bool()) ? *as_i64(level_v) : 0;
    std::string full = name;
    if (level > 0) {
      std::string package;
      Value p = dict_value(globals, names.package);
      if (!heap.as_str(p)) p = dict_value(globals, names.name);
      if (auto t = heap.as_str(p)) package = std::string(*t);
      std::vector<std::string_view> parts = dotted_pieces(package);
      if (static_cast<uint64_t>(level - 1) > parts.size())
        return module_not_found("attempted relative import beyond top-level package");
      parts.resize(parts.size() - size_t(level - 1));
      std::string base;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i) base += '.';
        base += parts[i];
      }
      if (!base.empty() && !name.empty()) full = base + "." + name;
      else if (!base.empty()) full = base;
      else if (!name.empty()) full = name;
      else return module_not_found("attempted relative import with no known parent package");
    }
    VmResult m = import_module(full);
    if (m.is_err()) return m;
    bool want_module = level > 0;
    if (!want_module && !fromlist.is_none()) {
      size_t n = 0;
      const HeapObject& o = heap.get(fromlist);
      if (o.is(ObjectKind::List) || o.is(ObjectKind::Tuple)) n = o.items().size();
      else if (auto t = heap.as_str(fromlist)) n = t->size();
      want_module = n != 0;
    }
    if (!want_module) {
      std::string top(full.substr(0, full.find('.')));
      if (top != full) {
        roots.push(m.value);
        m = import_module(top);
        if (m.is_err()) return m;
      }
    }
    stack.push_back(m.value);
    return m;
  }
  if (op == Opcode::ImportFrom) {
    Value module = stack.back();
    VmResult r = getattr(module, name_value);
    if (r.is_err()) {
      Value g = module_dict(module);
      auto mname = g.is_undef() ? std::nullopt : heap.as_str(dict_value(g, names.name));
      if (!mname) return module_not_found(fmt::format("cannot import name '{}'", name));
      std::string m(*mname);
      r = import_module(m + "." + name);
      if (r.is_err())
        return module_not_found(fmt::format("cannot import name '{}' from '{}'", name, m));
    }
    stack.push_back(r.value);
    return r;
  }
  // ImportStar
  Value module = stack.back();
  TempRoots roots(temp_roots);
  roots.push(module);
  stack.pop_back();
  Value g = module_dict(module);
  if (g.is_undef()) return VmResult::ok(kNone);
  Value all = dict_value(g, names.all);
  if (!all.is_undef()) {
    VmResult listed = collect_iterable(all);
    if (listed.is_err()) return listed;
    roots.push(listed.value);
    std::vector<Value> items = heap.get(listed.value).items();
    for (Value n : items) {
      Value v = dict_value(g, n);
      if (!v.is_undef()) dict_set(locals, n, v);
    }
    return VmResult::ok(kNone);
  }
  std::span<const DictEntry> view = heap.get(g).dict().entries();
  std::vector<DictEntry> entries(view.begin(), view.end());
  for (const auto& e : entries) {
    if (e.key.is_undef()) continue;
    auto t = heap.as_str(e.key);
    if (t && (t->empty() || (*t)[0] != '_')) dict_set(locals, e.key, e.value);
  }
  return VmResult::ok(kNone);
}

}  // namespace tessaran
