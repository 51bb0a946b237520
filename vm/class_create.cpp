// Classes: the class statement (body run into a fresh namespace, metaclass
// choice), class creation with its C3 order and creation hooks, and the call
// of a class that makes an instance. The new class stays a temporary root
// until creation returns, since the hooks run script code.
#include <fmt/format.h>

#include "vm/attr.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Turns a class statement into a class object and a call of that class into an instance.
// build_class runs the body, splits off the metaclass keyword, then either calls the metaclass or
// hands the filled namespace to create_class. That computes the method order, takes over the
// namespace and runs the creation hooks. Both instantiate and plain_init_for look up constructors
// through the finished order, so it must be in place before either is used. Installing an order
// bumps the Vm's class version, which outdates the initialiser plain_init_for caches in a class.
VmResult type_error(Vm& vm, std::string message) {
  return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::type_error), std::move(message)));
}

bool is_metaclass_key(Vm& vm, Value key) {
  auto t = vm.heap.as_str(key);
  return t && *t == "metaclass";
}

// C3 merge of the bases' orders and the bases themselves, after cls.
bool c3_linearise(Vm& vm, Value cls, const std::vector<Value>& bases, std::vector<Value>& out) {
  // Each round takes the first front that appears in no sequence's tail. For bases B and C over O
  // the sequences are [B, O], [C, O] and [B, C]: B goes first, O is held back because it is in the
  // tail of [C, O], then C and O follow, giving cls, B, C, O.
  std::vector<std::vector<Value>> seqs;
  for (Value b : bases) {
    std::span<const Value> m = vm.class_mro(b);
    seqs.emplace_back(m.begin(), m.end());
  }
  seqs.push_back(bases);
  std::vector<size_t> heads(seqs.size(), 0);  // the front of each sequence
  out.assign(1, cls);
  for (;;) {
    bool any = false;
    for (size_t s = 0; s < seqs.size(); ++s) any |= heads[s] < seqs[s].size();
    if (!any) return true;
    Value pick = kUndef;
    for (size_t s = 0; s < seqs.size() && pick.is_undef(); ++s) {
      if (heads[s] >= seqs[s].size()) continue;
      Value candidate = seqs[s][heads[s]];
      bool in_tail = false;
      for (size_t t = 0; t < seqs.size() && !in_tail; ++t)
        for (size_t i = heads[t] + 1; i < seqs[t].size(); ++i)
          if (seqs[t][i] == candidate) {
            in_tail = true;
            break;
          }
      if (!in_tail) pick = candidate;
    }
    // Every remaining front is also in some tail, so no order fits. Bases (O, B) with B derived
    // from O end here, as does the same base listed twice.
    if (pick.is_undef()) return false;
    out.push_back(pick);
    for (size_t s = 0; s < seqs.size(); ++s)
      if (heads[s] < seqs[s].size() && seqs[s][heads[s]] == pick) ++heads[s];
  }
}

std::vector<KwArg> to_kwargs(const std::vector<std::pair<Value, Value>>& pairs) {
  std::vector<KwArg> out;
  out.reserve(pairs.size());
  for (const auto& [k, v] : pairs) out.push_back(KwArg{k, v});
  return out;
}

}  // namespace

VmResult Vm::build_class(Value body, Value name, std::span<const Value> bases, Value keywords) {
  Value ns = new_dict_value();
  TempRoots roots(temp_roots);
  roots.push(ns);
  roots.push(keywords);
  roots.push(body);
  roots.push(name);
  roots.push(bases.begin(), bases.end());
  // The module name comes from the globals the body was defined in; it stays None when the body is
  // no function or those globals hold no name.
  Value module = kNone;
  if (heap.is_kind(body, ObjectKind::Function)) {
    std::optional<Value> m = dict_get(function_object(body).globals, names.name);
    if (m) module = *m;
  }
  dict_set(ns, names.module_, module);
  dict_set(ns, names.qualname, name);

  size_t mark = stack.size();
  Frame frame;
  Value err;
  if (!bind_arguments(body, mark, {}, frame, err)) {
    stack.resize(mark);
    return VmResult::err(err);
  }
  frame.locals = ns;
  VmResult ran = run_frame(std::move(frame));
  // Restores the caller's stack height before the error test, so a body that raised leaves nothing
  // behind either.
  if (stack.size() > mark) stack.resize(mark);
  if (ran.is_err()) return ran;

  std::vector<std::pair<Value, Value>> pairs;
  if (!keywords.is_none()) {
    auto got = mapping_pairs(keywords);
    if (!got) return VmResult::err(got.error());
    pairs = std::move(*got);
  }
  for (const auto& [k, v] : pairs) {
    roots.push(k);
    roots.push(v);
  }
  Value meta = kUndef;
  // Keywords other than metaclass go on to the metaclass call or the __init_subclass__ hook.
  // Should the metaclass key occur twice, the later one wins.
  std::vector<std::pair<Value, Value>> rest;
  for (const auto& p : pairs) {
    if (is_metaclass_key(*this, p.first))
      meta = p.second;
    else
      rest.push_back(p);
  }
  // Without an explicit metaclass, the first base in listed order that carries one decides.
  if (meta.is_undef()) {
    for (Value b : bases)
      if (is_class(b) && !heap.get(b).cls()->metaclass.is_none()) {
        meta = heap.get(b).cls()->metaclass;
        break;
      }
  }
  std::vector<KwArg> kw = to_kwargs(rest);
  if (!meta.is_undef()) {
    Value bases_tuple = new_tuple(std::vector<Value>(bases.begin(), bases.end()));
    roots.push(bases_tuple);
    Value args[] = {name, bases_tuple, ns};
    // The metaclass is called like any other callable and its result is returned unchanged, so
    // create_class is not reached directly from here.
    return call(meta, args, kw);
  }
  return create_class(name, std::vector<Value>(bases.begin(), bases.end()), ns, module, kw);
}

VmResult Vm::create_class(Value name, std::vector<Value> bases, Value ns, Value module,
                          std::span<const KwArg> kwargs) {
  if (bases.empty()) bases.push_back(type(BuiltinType::object));
  BuiltinTypeTag tag = BuiltinTypeTag::ordinary;
  bool tagged = false;
  for (Value b : bases) {
    if (!is_class(b)) return type_error(*this, "bases must be classes");
    BuiltinTypeTag bt = heap.get(b).cls()->tag;
    // The first base with a special built-in tag passes it on, and instantiate later uses it to
    // choose the construction path.
    if (!tagged && bt != BuiltinTypeTag::object && bt != BuiltinTypeTag::ordinary) {
      tag = bt;
      tagged = true;
    }
  }
  auto rec = Owned<ClassObject>::make();
  rec->bases = bases;
  rec->name = name;
  rec->module = module;
  rec->tag = tag;
  Value cls = heap.alloc(HeapObject::make_class(std::move(rec)));
  TempRoots roots(temp_roots);
  roots.push(cls);
  roots.push(ns);

  std::vector<Value> mro;
  if (!c3_linearise(*this, cls, bases, mro))
    return type_error(*this, "Cannot create a consistent method resolution order (MRO)");

  ClassObject& c = *heap.get_mut(cls).cls();
  if (heap.is_kind(ns, ObjectKind::Dict)) {
    PyDict& src = heap.get_mut(ns).dict();
    // The contents are moved, not copied: whoever still holds the namespace dict sees it empty
    // from here on.
    c.dict = std::move(src);
    src = PyDict();
  }
  // The cell is taken out so that it does not show up as an attribute, and filled before any hook
  // runs, so code that reads it already finds the class.
  if (auto cell = c.dict.remove(heap, names.classcell)) cell_set(*cell, cls);
  // These two hooks work on the class even when written as plain functions, so they are wrapped
  // here. A value that is already a classmethod is no Function and stays as it is.
  for (Value hook : {names.init_subclass, names.class_getitem}) {
    std::optional<Value> f = c.dict.get(heap, hook);
    if (f && heap.is_kind(*f, ObjectKind::Function))
      (void)c.dict.set(heap, hook, heap.alloc(HeapObject::make_classmethod(*f)));
  }
  // The order must be installed before the version bump and the look-ups below, which walk it.
  c.mro = std::move(mro);
  bump_class_version();
  if (heap.is_kind(lookup_in_mro(cls, names.getattribute), ObjectKind::Function)) custom_getattribute = 1;

  // __set_name__ for the instance-valued attributes, in definition order.
  std::vector<std::pair<Value, Value>> snapshot;
  // Copied and rooted because a __set_name__ hook may change the class dict while the loop runs.
  // Entries with an undef key are skipped.
  for (const DictEntry& e : heap.get(cls).cls()->dict.entries())
    if (!e.key.is_undef()) snapshot.emplace_back(e.key, e.value);
  for (const auto& [k, v] : snapshot) {
    roots.push(k);
    roots.push(v);
  }
  for (const auto& [k, v] : snapshot) {
    if (!heap.is_kind(v, ObjectKind::Instance)) continue;
    Value m = lookup_special(v, names.set_name);
    if (m.is_undef()) continue;
    Value args[] = {v, cls, k};
    VmResult r = call(m, args, {});
    if (r.is_err()) return r;
  }

  std::span<const Value> order = class_mro(cls);
  if (order.size() >= 2) {
    // The search starts past the new class, so its own __init_subclass__ serves its subclasses and
    // not itself.
    Value f = lookup_in_mro(order[1], names.init_subclass);
    // The wrapper is taken off so that the new class can be passed by hand, rather than the class
    // the hook was found on.
    if (heap.is_kind(f, ObjectKind::ClassMethod)) f = heap.get(f).wrapped();
    else if (!heap.is_kind(f, ObjectKind::Function)) f = kUndef;
    if (!f.is_undef()) {
      Value args[] = {cls};
      VmResult r = call(f, args, kwargs);
      if (r.is_err()) return r;
    }
  }
  return VmResult::ok(cls);
}

Value Vm::plain_init_for(Value cls) {
  if (!is_class(cls)) return kUndef;
  const ClassObject& c = *heap.get(cls).cls();
  // The answer holds until the class version changes. An undef answer is stamped as well, so
  // classes without a plain initialiser are not searched again on each call.
  if (c.plain_init_stamp == class_version) [[likely]] return c.plain_init;
  Value init = kUndef;
  if (c.tag == BuiltinTypeTag::ordinary) {
    Value nw = lookup_in_mro(cls, names.new_);
    // A script-level __new__ may return anything, so such a class gets undef.
    if (!heap.is_kind(nw, ObjectKind::Function) && !heap.is_kind(nw, ObjectKind::StaticMethod)) {
      Value i = lookup_in_mro(cls, names.init);
      if (heap.is_kind(i, ObjectKind::Function)) init = i;
    }
  }
  // lookup_in_mro may have refreshed the class, never moved it.
  c.plain_init = init;
  c.plain_init_stamp = class_version;
  return init;
}

VmResult Vm::instantiate(Value cls, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (!is_class(cls)) return type_error(*this, "not a class");
  BuiltinTypeTag tag = heap.get(cls).cls()->tag;
  // Only type itself goes to the library here; a metaclass derived from it has the same tag but is
  // constructed below like an ordinary class.
  if ((tag == BuiltinTypeTag::type && cls == type(BuiltinType::type)) ||
      (tag != BuiltinTypeTag::type && tag != BuiltinTypeTag::ordinary))
    return library.call_builtin_type(*this, cls, tag, args, kwargs);

  TempRoots roots(temp_roots);
  roots.push(cls);
  // One argument list serves both calls: slot 0 holds the class for __new__ and is replaced by the
  // instance for __init__.
  std::vector<Value> full;
  full.reserve(args.size() + 1);
  full.push_back(cls);
  full.insert(full.end(), args.begin(), args.end());
  roots.push(full.begin(), full.end());

  Value obj;
  Value nw = lookup_in_mro(cls, names.new_);
  if (heap.is_kind(nw, ObjectKind::StaticMethod)) nw = heap.get(nw).wrapped();
  else if (!heap.is_kind(nw, ObjectKind::Function)) nw = kUndef;
  if (!nw.is_undef()) {
    VmResult r = call(nw, full, kwargs);
    if (r.is_err()) return r;
    // When __new__ returns something that is no instance of cls, that value is the result and
    // __init__ is skipped.
    if (!is_subclass(type_of(r.value), cls)) return r;
    obj = r.value;
  } else {
    obj = new_presized_instance(*this, cls);
  }
  roots.push(obj);

  Value init = lookup_in_mro(cls, names.init);
  // Finding object's own __init__ counts as having none, so it is not called.
  if (init.is_undef() || init == lookup_in_mro(type(BuiltinType::object), names.init)) {
    if (!args.empty() || !kwargs.empty())
      return type_error(*this, fmt::format("{}() takes no arguments", class_name(cls)));
    return VmResult::ok(obj);
  }
  full[0] = obj;
  VmResult r = call(init, full, kwargs);
  if (r.is_err()) return r;
  if (!r.value.is_none())
    return type_error(*this, fmt::format("__init__() should return None, not '{}'", type_name(r.value)));
  return VmResult::ok(obj);
}

}  // namespace tessaran
