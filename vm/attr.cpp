// Attribute access: reads, stores and deletions per kind, the MRO look-up
// with its per-class direct-mapped cache, special-method look-up, binding of
// class attributes and the LoadMethod fast path.
//
// Cache invariant: a class's entries are only trusted while its stamp equals
// the Vm's class version, which every store into or deletion from any class
// dict advances, but for a store that only swaps one inert value for another
// (replace_inert_class_value), which drops the entries holding the old value
// from the caches of that class and the classes below it instead; the
// collector drops entries whose name or result it did not mark, so an entry
// never refers to a freed (and possibly reused) slot.
#include "vm/attr.h"

#include <fmt/format.h>

#include "vm/js_host.h"
#include "vm/vm.h"

namespace tessaran {

// Used only to build error text, so it cannot fail: a value that is not a module, or a module
// whose name is not a str, shows as "?".
std::string module_display_name(Vm& vm, Value v) {
  if (!vm.heap.is_kind(v, ObjectKind::Module)) return "?";
  auto t = vm.heap.as_str(vm.heap.get(v).module().name);
  return t ? std::string(*t) : "?";
}

// An attribute name can be any value by the time it reaches an error message; one that is not a
// str prints as "?" rather than raising a second error.
std::string attr_name_text(Vm& vm, Value name) {
  auto t = vm.heap.as_str(name);
  return t ? std::string(*t) : "?";
}

// The marks are indexed by heap slot. A reference past the end of the vector counts as dead, and
// that test has to come first because it also guards the index. Values that are not references are
// never dead, so a recorded miss (undef result) survives as long as its name does.
void prune_class_cache(const std::vector<uint8_t>& marks, ClassObject& cls) {
  auto dead = [&](Value v) {
    return v.is_ref() && (v.as_ref() >= marks.size() || !(marks[v.as_ref()] & Heap::kMarked));
  };
  // Either half being dead drops the entry. A dead name matters as much as a dead result: a new
  // str placed in the same slot would be the same word and would hit an entry made for another
  // name.
  for (ClassCacheEntry& e : cls.cache)
    if (dead(e.name) || dead(e.result)) e = ClassCacheEntry{};
  // The below list does not keep subclasses alive, so the dead ones have to leave it here;
  // replace_inert_class_value follows every reference left in it.
  std::erase_if(cls.below, dead);
  if (dead(cls.plain_init)) {
    cls.plain_init = kUndef;
    cls.plain_init_stamp = 0;
  }
}

namespace {

// These are the two kinds that take their receiver as an ordinary first argument, so a call can
// pass the function and the object separately instead of allocating a bound method.
bool is_plain_callable(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Function) || vm.heap.is_kind(v, ObjectKind::BuiltinFunction);
}

// The error result carries the exception object itself as its value, which is why callers can
// inspect r.value after is_err(), as instance_getattr_rest does.
VmResult attribute_error(Vm& vm, std::string message) {
  return VmResult::err(vm.new_exception_owned(vm.exc_class(ExceptionClass::attribute_error), std::move(message)));
}

VmResult no_attribute(Vm& vm, Value cls, Value name) {
  return attribute_error(vm, fmt::format("'{}' object has no attribute '{}'", vm.class_name(cls),
                                         attr_name_text(vm, name)));
}

Value new_method(Vm& vm, Value fn, Value self) { return vm.heap.alloc(HeapObject::make_method(fn, self)); }

// Pushes no temp root of its own. The paths in this file that can reach script code root the
// receiver first, and new callers should do the same if they use it after the call.
VmResult call1(Vm& vm, Value fn, Value a) {
  Value args[] = {a};
  return vm.call(fn, args, {});
}

VmResult call2(Vm& vm, Value fn, Value a, Value b) {
  Value args[] = {a, b};
  return vm.call(fn, args, {});
}

// Compares the text, unlike the name == vm.names.x tests, which compare words. A name that is not
// a str is simply no match.
bool text_is(Vm& vm, Value name, std::string_view t) {
  auto s = vm.heap.as_str(name);
  return s && *s == t;
}

Value str_tuple(Vm& vm, const std::vector<Value>& names) { return vm.new_tuple(names); }

// Code-object attributes; undef when the name is not one of them.
Value code_attr(Vm& vm, const CodeObject& c, Value name) {
  auto t = vm.heap.as_str(name);
  // The prefix test turns every other name away at once, so ordinary look-ups on a code object do
  // not run through the whole chain of compares.
  if (!t || !t->starts_with("co_")) return kUndef;
  std::string_view n = *t;
  if (n == "co_name") return vm.new_str(c.name);
  if (n == "co_qualname") return vm.new_str(c.qualname);
  if (n == "co_filename") return vm.new_str(c.filename ? std::string_view(*c.filename) : std::string_view());
  if (n == "co_firstlineno") return vm.new_int(c.firstlineno);
  if (n == "co_argcount") return vm.new_int(c.argcount);
  if (n == "co_posonlyargcount") return vm.new_int(c.posonlyargcount);
  if (n == "co_kwonlyargcount") return vm.new_int(c.kwonlyargcount);
  if (n == "co_nlocals") return vm.new_int(int64_t(c.varnames.size()));
  if (n == "co_varnames") return str_tuple(vm, c.varnames);
  if (n == "co_cellvars") return str_tuple(vm, c.cellvars);
  if (n == "co_freevars") return str_tuple(vm, c.freevars);
  // The internal flag bits move to other positions: bits 0 and 1 go to 2 and 3, bit 2 goes to 5
  // and bit 3 to 7. Internal 5 becomes 4 | 32 = 36, and internal 10 becomes 8 | 128 = 136. Higher
  // internal bits are not shown to scripts.
  if (n == "co_flags") {
    uint32_t f = c.flags;
    return vm.new_int(((f & 3) << 2) | ((f & 4) << 3) | ((f & 8) << 4));
  }
  return kUndef;
}

// The property accessor bound method: the native with the (property,
// selector) pair as its receiver.
Value property_accessor(Vm& vm, Value prop, const char* name, int selector) {
  // One native serves all three accessors. The selector tells it which was asked for:
  // getattr_general passes 0 for getter, 1 for setter and 2 for deleter. Being half of the
  // receiver, the property comes along without any extra state.
  Value pair = vm.new_tuple({prop, Value::small_int(selector)});
  TempRoots roots(vm.temp_roots);
  roots.push(pair);
  Value fn = vm.heap.alloc(HeapObject::make_native(name, vm.library.property_accessor));
  return new_method(vm, fn, pair);
}

}  // namespace

// --- look-up -----------------------------------------------------------------

namespace {

// Enters c (its MRO's first class) in the `below` list of every other class
// of its MRO.
void link_below(Vm& vm, const ClassObject& c) {
  // Starts at 1 because the class itself comes first in its MRO. With the MRO [C, B, A], C is
  // appended to the lists of B and A, so a later value swap on A can find C's cache.
  for (size_t i = 1; i < c.mro.size(); ++i)
    if (vm.is_class(c.mro[i])) vm.heap.get(c.mro[i]).cls()->below.push_back(c.mro[0]);
  // Remembering the length makes the linking happen once per MRO: lookup_uncached calls again only
  // when the two sizes differ.
  c.linked_mro = uint32_t(c.mro.size());
}

// A cache miss (or a stale cache): walks the MRO and records the outcome.
[[gnu::noinline]] Value lookup_uncached(Vm& vm, const ClassObject& c, ClassCacheEntry& entry, Value name) {
  // The linking has to come before the first entry is recorded. replace_inert_class_value reaches
  // subclass caches only through the below lists, so a class with entries but no place in those
  // lists would go on serving the old value.
  if (c.linked_mro != c.mro.size()) [[unlikely]] link_below(vm, c);
  // A stale stamp condemns the whole cache, not just the slot asked for. All entries are wiped
  // before the stamp moves forward; otherwise old entries in the other slots would look current
  // again.
  if (c.cache_stamp != vm.class_version) {
    for (ClassCacheEntry& e : c.cache) e = ClassCacheEntry{};
    c.cache_stamp = vm.class_version;
  }
  // Stays undef when no class has the name, and that outcome is cached as well, so repeated
  // look-ups of an absent name (a missing __getattr__, say) do not walk the MRO each time.
  Value found = kUndef;
  for (Value k : c.mro) {
    if (!vm.is_class(k)) continue;
    if (auto v = vm.heap.get(k).cls()->dict.get(vm.heap, name)) {
      found = *v;
      break;
    }
  }
  // The cache is direct-mapped, so this overwrites whatever name held the slot before. Two names
  // that share a slot evict each other, which costs time but never gives a wrong answer, because a
  // hit compares the name.
  entry = ClassCacheEntry{name, found};
  return found;
}

// The cache hit inline; everything else out of line.
[[gnu::always_inline]] inline Value cached_lookup(Vm& vm, Value cls, Value name) {
  // A value that is not a class gives undef, the same as a name not found, so callers need no
  // check of their own before asking.
  if (!vm.is_class(cls)) return kUndef;
  const ClassObject& c = *vm.heap.get(cls).cls();
  ClassCacheEntry& entry = c.cache[class_cache_slot(name)];
  // Both tests are needed: the stamp says that no class changed since the cache was filled, and
  // the name says that the slot belongs to this look-up. Names compare as words, so an equal str
  // held in another object misses here and is found by the walk.
  if (c.cache_stamp == vm.class_version && entry.name == name) [[likely]] return entry.result;
  return lookup_uncached(vm, c, entry, name);
}

}  // namespace

// Returns the attribute as the class dict holds it, with nothing bound and no property run; undef
// means that it was not found.
Value Vm::lookup_in_mro(Value cls, Value name) { return cached_lookup(*this, cls, name); }

// Drops what was derived from class contents. The below lists and linked_mro stay, since they
// follow from the MRO and not from any cached value.
void Vm::clear_class_caches() {
  for (uint32_t i = 1; i < heap.size(); ++i) {
    HeapObject& o = heap.slot(i);
    if (!o.is(ObjectKind::Type)) continue;
    for (ClassCacheEntry& e : o.cls()->cache) e = ClassCacheEntry{};
    o.cls()->plain_init = kUndef;
    o.cls()->plain_init_stamp = 0;
  }
}

// Special methods are looked up on the type alone, so an own attribute of the instance is not
// considered. The result is not bound: for a plain function the caller must pass obj as the first
// argument. Properties and class methods count as absent, and a static method comes back
// unwrapped.
Value Vm::lookup_special(Value obj, Value name) {
  Value a = lookup_in_mro(type_of(obj), name);
  if (!a.is_ref()) return a;
  switch (heap.get(a).kind()) {
    case ObjectKind::Property:
    case ObjectKind::ClassMethod: return kUndef;
    case ObjectKind::StaticMethod: return heap.get(a).wrapped();
    default: return a;
  }
}

// Tells whether m is the very native that object itself provides. The name compare is only a cheap
// first filter; a native of the same name from another class fails the final word compare.
// interned.find does not create the name, and a name never interned gives false.
bool Vm::is_object_default(Value m, std::string_view name) {
  if (!heap.is_kind(m, ObjectKind::BuiltinFunction) || heap.get(m).native().name_view() != name) return false;
  std::optional<Value> interned_name = interned.find(name);
  return interned_name && lookup_in_mro(type(BuiltinType::object), *interned_name) == m;
}

// Turns a raw look-up result into what a read yields: functions are bound to the receiver, class
// methods to cls, and static methods are unwrapped. A property runs its getter right here, so
// script code may run and raise. Undef is not a reference and would come back as a success, so
// callers test for it first.
VmResult Vm::bind_class_attr(Value a, Value receiver, Value cls) {
  if (!a.is_ref()) return VmResult::ok(a);
  const HeapObject& o = heap.get(a);
  switch (o.kind()) {
    case ObjectKind::Function:
    case ObjectKind::BuiltinFunction: return VmResult::ok(new_method(*this, a, receiver));
    case ObjectKind::Property: {
      Value fget = o.property().fget;
      if (fget.is_none()) return attribute_error(*this, "property has no getter");
      return call1(*this, fget, receiver);
    }
    case ObjectKind::StaticMethod: return VmResult::ok(o.wrapped());
    case ObjectKind::ClassMethod: return VmResult::ok(new_method(*this, o.wrapped(), cls));
    default: return VmResult::ok(a);
  }
}

// --- reads -------------------------------------------------------------------

Value Vm::function_getattr(Value f, Value n) {
  // Undef from this function means "not answered here", not an error; callers go on to the class
  // look-up. Natives answer just four names and have no dict of their own.
  if (heap.is_kind(f, ObjectKind::BuiltinFunction)) {
    if (n == names.name || n == names.qualname) return intern(heap.get(f).native().name_view());
    if (n == names.doc || n == names.module_) return kNone;
    return kUndef;
  }
  if (!heap.is_kind(f, ObjectKind::Function)) return kUndef;
  const FunctionObject& fn = function_object(f);
  // The function's own dict comes first because setattr puts most names there, __doc__ and
  // __module__ among them, and the stored value has to win over the derived one below. The names
  // setattr writes into fields do not get into the dict that way.
  if (fn.dict)
    if (auto v = fn.dict->get(heap, n)) return *v;
  if (n == names.name) return fn.name;
  if (n == names.qualname) return fn.qualname;
  // The first constant is the docstring only when the code carries the docstring flag; without it,
  // that slot may hold any constant of the body.
  if (n == names.doc)
    return (fn.code->flags & kCoDocstring) && !fn.code->constants.empty() ? fn.code->constants[0] : kNone;
  // A function keeps no module of its own: the answer is read from its globals at each request, so
  // it follows a later change of the module's name there.
  if (n == names.module_) {
    std::optional<Value> m = dict_get(fn.globals, names.name);
    return m ? *m : kNone;
  }
  if (n == names.defaults) return fn.defaults.empty() ? kNone : new_tuple(fn.defaults);
  // The dict is built afresh from the stored pairs on every read. Editing it leaves the function
  // alone; only assigning through setattr changes the defaults that calls use.
  if (n == names.kwdefaults) {
    if (fn.kwdefaults.empty()) return kNone;
    PyDict d;
    for (const auto& [k, v] : fn.kwdefaults) (void)d.set(heap, k, v);
    return new_dict(std::move(d));
  }
  if (n == names.annotations) return heap.is_kind(fn.annotations, ObjectKind::Dict) ? fn.annotations : new_dict_value();
  if (n == names.globals) return fn.globals;
  if (n == names.code) return heap.alloc(HeapObject::make_code(fn.code));
  if (n == names.closure) return fn.closure.empty() ? kNone : new_tuple(fn.closure);
  if (n == names.dict) return new_dict(fn.dict ? fn.dict->clone() : PyDict());
  return kUndef;
}

// The order decides what a class may override. The fixed names come first and cannot be hidden by
// a dict entry, then the class's own MRO, then that of type, and last a None docstring. In the
// class's own MRO a plain function or a property comes back as it is, since there is no instance
// to bind.
VmResult Vm::class_getattr(Value cls, Value n) {
  const ClassObject& c = *heap.get(cls).cls();
  if (n == names.name || n == names.qualname) return VmResult::ok(c.name);
  if (n == names.module_) return VmResult::ok(c.module);
  if (n == names.mro) return VmResult::ok(new_tuple(c.mro));
  if (n == names.bases) return VmResult::ok(new_tuple(c.bases));
  // Hands out a clone. Script edits of the real dict would bypass the version bumps in setattr and
  // delattr, and the look-up caches would go on answering with old values.
  if (n == names.dict) return VmResult::ok(new_dict(c.dict.clone()));
  Value a = lookup_in_mro(cls, n);
  if (!a.is_undef()) {
    if (heap.is_kind(a, ObjectKind::StaticMethod)) return VmResult::ok(heap.get(a).wrapped());
    if (heap.is_kind(a, ObjectKind::ClassMethod)) return VmResult::ok(new_method(*this, heap.get(a).wrapped(), cls));
    return VmResult::ok(a);
  }
  a = lookup_in_mro(type(BuiltinType::type), n);
  // Attributes found on type treat the class as their instance, so functions are bound to cls
  // here, unlike those from the class's own MRO above.
  if (!a.is_undef()) return VmResult::ok(is_plain_callable(*this, a) ? new_method(*this, a, cls) : a);
  if (n == names.doc) return VmResult::ok(kNone);
  return attribute_error(*this, fmt::format("type object '{}' has no attribute '{}'", class_name(cls),
                                            attr_name_text(*this, n)));
}

namespace {

// An instance attribute read past the short path of instance_read (which the
// caller has tried already unless a script __getattribute__ is in play).
[[gnu::noinline]] VmResult instance_getattr_rest(Vm& vm, Value o, Value n) {
  Value cls = vm.heap.get(o).instance().cls;
  TempRoots roots(vm.temp_roots);
  roots.push(o);
  // The flag covers the whole Vm, so it says only that some class may have a script
  // __getattribute__; the look-up decides for this one. A native default is not of kind Function
  // and falls through to the ordinary order below.
  if (vm.custom_getattribute) {
    Value g = vm.lookup_in_mro(cls, vm.names.getattribute);
    if (vm.heap.is_kind(g, ObjectKind::Function)) {
      VmResult r = call2(vm, g, o, n);
      if (!r.is_err()) return r;
      // Only an AttributeError lets __getattr__ have a try; any other exception leaves as raised.
      // Without a __getattr__ the original error is returned, keeping the message the script gave
      // it.
      if (!vm.is_subclass(vm.type_of(r.value), vm.exc_class(ExceptionClass::attribute_error))) return r;
      Value ga = vm.lookup_in_mro(cls, vm.names.getattr);
      if (ga.is_undef()) return r;
      return call2(vm, ga, o, n);
    }
  }
  // From here the order is property, own attribute, __dict__, other class attribute, __getattr__,
  // error. The class is looked up first because a property must win over an own attribute of the
  // same name, while a plain class value must lose to it; a is kept for that later step.
  Value a = vm.lookup_in_mro(cls, n);
  if (vm.heap.is_kind(a, ObjectKind::Property)) {
    Value fget = vm.heap.get(a).property().fget;
    if (fget.is_none()) return attribute_error(vm, "unreadable attribute");
    return call1(vm, fget, o);
  }
  if (auto own = own_attr(vm, vm.heap.get(o).instance(), n)) return VmResult::ok(*own);
  if (n == vm.names.dict) return VmResult::ok(vm.new_dict(vm.heap.get(o).instance().to_dict()));
  if (!a.is_undef()) return vm.bind_class_attr(a, o, cls);
  Value ga = vm.lookup_in_mro(cls, vm.names.getattr);
  if (!ga.is_undef()) return call2(vm, ga, o, n);
  return no_attribute(vm, cls, n);
}

}  // namespace

VmResult Vm::instance_getattr(Value o, Value n) {
  // The common cases first: an own attribute not shadowed by a property, or
  // a plain method. Neither runs script code nor collects.
  if (!custom_getattribute) {
    Value out;
    const InstanceObject& inst = heap.get(o).instance();
    // The class's value goes in along with the instance because an own attribute may only be
    // returned if no property owns the name. A false result leaves the read to the full order in
    // instance_getattr_rest.
    if (instance_read(*this, o, inst, n, cached_lookup(*this, inst.cls, n), out)) return VmResult::ok(out);
  }
  return instance_getattr_rest(*this, o, n);
}

// Lets the interpreter enter a script getter by pushing a frame rather than nesting a call. obj
// must be an instance and on top of the stack, where its slot serves as the getter's only
// argument. False sends the caller to the ordinary read.
bool Vm::push_getter_frame(Value obj, Value name) {
  // A script __getattribute__ has to see the read before any property does, and __class__ is
  // always answered from the type, so neither may end in a getter frame.
  if (custom_getattribute || name == names.class_) return false;
  Value a = cached_lookup(*this, heap.get(obj).instance().cls, name);
  if (!heap.is_kind(a, ObjectKind::Property)) return false;
  Value fget = heap.get(a).property().fget;
  if (!heap.is_kind(fget, ObjectKind::Function)) return false;
  size_t top = stack.size();
  return push_simple_frame(fget, top - 1, top - 1);
}

bool Vm::push_setter_frame(Value obj, Value name) {
  const Value cls = heap.get(obj).instance().cls;
  // A script __setattr__ takes every store, including one to a property, so the setter may not be
  // entered directly when the class has one.
  if (heap.is_kind(cached_lookup(*this, cls, names.setattr), ObjectKind::Function)) return false;
  Value a = cached_lookup(*this, cls, name);
  if (!heap.is_kind(a, ObjectKind::Property)) return false;
  Value fset = heap.get(a).property().fset;
  if (!heap.is_kind(fset, ObjectKind::Function)) return false;
  return push_setter_call(fset);
}

bool Vm::push_setter_call(Value fset) {
  // [value, obj] becomes fset's arguments (obj, value), in place.
  const size_t top = stack.size();
  // With ten values on the stack, slots 8 and 9 hold value and obj. After the swap they hold obj
  // and value, and the frame is started at slot 8.
  std::swap(stack[top - 2], stack[top - 1]);
  // If no frame can be pushed, the swap is undone, so the caller finds its operands in the order
  // it left them and can take the general store.
  if (!push_simple_frame(fset, top - 2, top - 2)) {
    std::swap(stack[top - 2], stack[top - 1]);
    return false;
  }
  // This is the frame just pushed, marked so that it can be told from an ordinary call. A plain
  // simple frame becomes the simple setter kind; any other value drops to 0, so that it is not
  // taken for a plain one.
  Frame& f = frames.back();
  f.constructor = Frame::kSetterFrame;
  f.simple = f.simple == Frame::kSimplePlain ? Frame::kSimpleSetter : 0;
  return true;
}

VmResult Vm::exception_getattr(Value e, Value n) {
  const ExceptionObject& x = exception_object(e);
  // setattr stores every name of an exception in attrs, even those that have a field, so reading
  // attrs first is what makes an assigned value visible over the fields below.
  if (auto own = x.attrs.get(heap, n)) return VmResult::ok(*own);
  if (n == names.args) return VmResult::ok(new_tuple(x.args));
  if (n == names.traceback) return VmResult::ok(kNone);
  if (n == names.cause) return VmResult::ok(x.cause);
  if (n == names.context) return VmResult::ok(x.context);
  if (n == names.suppress_context) return VmResult::ok(Value::boolean(x.suppress_context));
  if (n == names.value) return VmResult::ok(x.args.empty() ? kNone : x.args[0]);
  Value cls = x.cls;
  // Binding may run a property getter and the fallback may run __getattr__, so the exception is
  // rooted before either.
  TempRoots roots(temp_roots);
  roots.push(e);
  Value a = lookup_in_mro(cls, n);
  if (!a.is_undef()) return bind_class_attr(a, e, cls);
  Value ga = lookup_in_mro(cls, names.getattr);
  if (!ga.is_undef()) return call2(*this, ga, e, n);
  return no_attribute(*this, cls, n);
}

namespace {

// The first hit of n in the MRO of t after start (the whole MRO when start
// is not in it); undef when none. Reads the MRO in place: nothing here runs
// script code or allocates.
Value super_lookup(Vm& vm, Value start, Value t, Value n) {
  if (!vm.is_class(t)) return kUndef;
  std::span<const Value> mro = vm.class_mro(t);
  // With the MRO [D, B, C, A] and start B the search begins at index 2, so C is asked before A. If
  // start is the last class, from equals the size and nothing is searched. The class caches are no
  // help here, since they answer for the whole MRO and not for its tail.
  size_t from = 0;
  for (size_t i = 0; i < mro.size(); ++i)
    if (mro[i] == start) {
      from = i + 1;
      break;
    }
  for (size_t i = from; i < mro.size(); ++i) {
    if (!vm.is_class(mro[i])) continue;
    if (std::optional<Value> hit = vm.heap.get(mro[i]).cls()->dict.get(vm.heap, n)) return *hit;
  }
  return kUndef;
}

}  // namespace

VmResult Vm::super_getattr(Value start, Value x, Value n) {
  // Inside a class method the object of super() is itself a class, and then its own MRO is
  // searched rather than that of its type. Class methods are bound to this t, the class of the
  // actual object, not to the class where the search started.
  Value t = is_class(x) ? x : type_of(x);
  if (Value a = super_lookup(*this, start, t, n); !a.is_undef()) {
    if (!a.is_ref()) return VmResult::ok(a);
    const HeapObject& o = heap.get(a);
    switch (o.kind()) {
      case ObjectKind::Function:
      case ObjectKind::BuiltinFunction: return VmResult::ok(new_method(*this, a, x));
      case ObjectKind::Property: {
        TempRoots roots(temp_roots);
        roots.push(x);
        return call1(*this, o.property().fget, x);
      }
      case ObjectKind::StaticMethod: return VmResult::ok(o.wrapped());
      case ObjectKind::ClassMethod: return VmResult::ok(new_method(*this, o.wrapped(), t));
      default: return VmResult::ok(a);
    }
  }
  return attribute_error(*this, fmt::format("'super' object has no attribute '{}'", attr_name_text(*this, n)));
}

namespace {

// Every read that is not a plain instance attribute.
[[gnu::noinline]] VmResult getattr_general(Vm& vm, Value obj, Value name) {
  // Comes before any look-up, so for every kind of value __class__ is the type and nothing stored
  // under that name can replace it.
  if (name == vm.names.class_) return VmResult::ok(vm.type_of(obj));
  if (obj.is_ref()) {
    const HeapObject& o = vm.heap.get(obj);
    // Cases that return hold the whole answer for their kind. Cases that break know only a few
    // names and leave the rest to the class look-up after the switch, which is how a range or a
    // slice still gets its methods.
    switch (o.kind()) {
      case ObjectKind::Function: {
        Value v = vm.function_getattr(obj, name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Method: {
        const BoundMethodObject& m = o.method();
        if (name == vm.names.self) return VmResult::ok(m.self);
        if (name == vm.names.func) return VmResult::ok(m.function);
        // A bound method passes unknown names on to the function under it, which may be a host
        // object with attributes of its own rather than a function.
        if (vm.heap.is_kind(m.function, ObjectKind::JsObject)) return JsObject::getattr(vm, m.function, name);
        Value v = vm.function_getattr(m.function, name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Type: return vm.class_getattr(obj, name);
      case ObjectKind::Instance: return vm.instance_getattr(obj, name);
      case ObjectKind::Module: {
        Value globals = o.module().globals;
        // Globals come first, so a module variable wins over the built-in answers. The module's
        // __getattr__ is asked last and is called with the name alone, with no module argument.
        if (auto v = vm.dict_get(globals, name)) return VmResult::ok(*v);
        if (name == vm.names.dict) return VmResult::ok(globals);
        if (auto ga = vm.dict_get(globals, vm.names.getattr)) {
          TempRoots roots(vm.temp_roots);
          roots.push(obj);
          return call1(vm, *ga, name);
        }
        return attribute_error(vm, fmt::format("module '{}' has no attribute '{}'",
                                                  module_display_name(vm, obj), attr_name_text(vm, name)));
      }
      case ObjectKind::Exception: return vm.exception_getattr(obj, name);
      case ObjectKind::Range: {
        const RangeObject& r = o.range();
        if (name == vm.names.start) return VmResult::ok(vm.new_int(r.start));
        if (name == vm.names.stop) return VmResult::ok(vm.new_int(r.stop));
        if (name == vm.names.step) return VmResult::ok(vm.new_int(r.step));
        break;
      }
      case ObjectKind::Slice: {
        const SliceObject& s = o.slice();
        if (name == vm.names.start) return VmResult::ok(s.start);
        if (name == vm.names.stop) return VmResult::ok(s.stop);
        if (name == vm.names.step) return VmResult::ok(s.step);
        break;
      }
      case ObjectKind::Property: {
        const PropertyObject& p = o.property();
        if (name == vm.names.fget) return VmResult::ok(p.fget);
        if (name == vm.names.fset) return VmResult::ok(p.fset);
        if (name == vm.names.getter) return VmResult::ok(property_accessor(vm, obj, "getter", 0));
        if (name == vm.names.setter) return VmResult::ok(property_accessor(vm, obj, "setter", 1));
        if (name == vm.names.deleter) return VmResult::ok(property_accessor(vm, obj, "deleter", 2));
        break;
      }
      case ObjectKind::Generator:
        if (name == vm.names.name) return VmResult::ok(o.generator().name);
        break;
      case ObjectKind::Template: {
        const TemplateObject& t = o.template_();
        if (name == vm.names.strings) return VmResult::ok(t.strings);
        if (name == vm.names.interpolations) return VmResult::ok(t.interpolations);
        if (text_is(vm, name, "values")) {
          std::vector<Value> values;
          if (vm.is_tuple(t.interpolations))
            for (Value i : vm.heap.get(t.interpolations).items())
              if (vm.heap.is_kind(i, ObjectKind::Interpolation)) values.push_back(vm.heap.get(i).interpolation().value);
          return VmResult::ok(vm.new_tuple(std::move(values)));
        }
        break;
      }
      case ObjectKind::Interpolation: {
        const InterpolationObject& i = o.interpolation();
        if (name == vm.names.value) return VmResult::ok(i.value);
        if (name == vm.names.expression) return VmResult::ok(i.expression);
        if (name == vm.names.conversion) return VmResult::ok(i.conversion);
        if (name == vm.names.format_spec) return VmResult::ok(i.format_spec);
        break;
      }
      case ObjectKind::Code: {
        Value v = code_attr(vm, *o.code(), name);
        if (!v.is_undef()) return VmResult::ok(v);
        break;
      }
      case ObjectKind::Super: {
        // Copied out of the heap, so the two values are at hand by themselves while super_getattr
        // allocates or runs a getter.
        SuperObject s = o.super();
        return vm.super_getattr(s.start_class, s.object, name);
      }
      case ObjectKind::JsObject: return JsObject::getattr(vm, obj, name);
      case ObjectKind::ReactiveNode:
        // With a hook installed, its answer is final, errors included; without one the node is
        // read like any other object, through its class.
        if (vm.ui.hooks.node_getattr) return vm.ui.hooks.node_getattr(vm, obj, name);
        break;
      default: break;
    }
  }
  // The common end for values without own attributes and for names their kind did not know. The
  // object is rooted because binding can run a getter.
  Value cls = vm.type_of(obj);
  Value a = vm.lookup_in_mro(cls, name);
  if (!a.is_undef()) {
    TempRoots roots(vm.temp_roots);
    roots.push(obj);
    return vm.bind_class_attr(a, obj, cls);
  }
  if (name == vm.names.doc) return VmResult::ok(kNone);
  return no_attribute(vm, cls, name);
}

}  // namespace

VmResult Vm::getattr(Value obj, Value name) {
  if (obj.is_ref()) {
    const HeapObject& o = heap.get(obj);
    // The three tests mark out the reads that instance_read may answer. On a miss control goes
    // straight to instance_getattr_rest, since going through instance_getattr would try the same
    // short path twice.
    if (o.is(ObjectKind::Instance) && !custom_getattribute && name != names.class_) [[likely]] {
      Value out;
      if (instance_read(*this, obj, o.instance(), name, cached_lookup(*this, o.instance().cls, name), out))
        return VmResult::ok(out);
      return instance_getattr_rest(*this, obj, name);
    }
  }
  return getattr_general(*this, obj, name);
}

namespace {

// The class of a value whose kind alone decides it and that no script can
// change (the usual receivers of method calls: str, list, dict, int...);
// undef for anything else, or before the library has made that class.
[[gnu::always_inline]] inline Value plain_value_type(const Vm& vm, Value v) {
  BuiltinType b;
  if (v.is_double()) {
    b = BuiltinType::float_;
  } else if (v.is_small_int()) {
    b = BuiltinType::int_;
  } else if (!v.is_ref()) {
    // Other immediate values get no class here and go through the general path, which asks
    // type_of.
    return kUndef;
  } else {
    switch (vm.heap.get(v).kind()) {
      case ObjectKind::Str: b = BuiltinType::str; break;
      case ObjectKind::Int: b = BuiltinType::int_; break;
      case ObjectKind::List: b = BuiltinType::list; break;
      case ObjectKind::Tuple: b = BuiltinType::tuple; break;
      case ObjectKind::Dict: b = BuiltinType::dict; break;
      case ObjectKind::Set: b = BuiltinType::set; break;
      case ObjectKind::FrozenSet: b = BuiltinType::frozenset; break;
      case ObjectKind::Bytes: b = BuiltinType::bytes; break;
      case ObjectKind::ByteArray: b = BuiltinType::bytearray; break;
      default: return kUndef;
    }
  }
  return vm.type(b);
}

}  // namespace

// A method of such a value (list.append, dict.get, str.join): its class's
// cache entry when that is filled and is a function or native, with no
// bound method made; everything else takes the general path.
VmResult Vm::load_method(Value obj, Value name, Value& callable, Value& receiver) {
  // On success callable and receiver are both set, and the returned None only says that there was
  // no error. A receiver that is undef means the callable takes the arguments as they are; any
  // other receiver must be passed as the first argument.
  Value a;
  // The peek does not fill the cache. The first call of a method goes to load_method_general,
  // whose look-up records the entry, and later calls hit here. The is_ref test is needed because a
  // recorded miss is an entry too, with undef as its result.
  if (class_cache_peek(*this, plain_value_type(*this, obj), name, a) && a.is_ref()) [[likely]] {
    const ObjectKind k = heap.get(a).kind();
    if (k == ObjectKind::Function || k == ObjectKind::BuiltinFunction) {
      callable = a;
      receiver = obj;
      return VmResult::ok(kNone);
    }
  }
  return load_method_general(obj, name, callable, receiver);
}

VmResult Vm::load_method_general(Value obj, Value name, Value& callable, Value& receiver) {
  // Writes the two outputs only when it succeeds, so after a false result the general read at the
  // end starts from untouched outputs.
  auto via_class = [&](Value cls) {
    Value a = lookup_in_mro(cls, name);
    if (!is_plain_callable(*this, a)) return false;
    callable = a;
    receiver = obj;
    return true;
  };
  if (!obj.is_ref()) {
    if (via_class(type_of(obj))) return VmResult::ok(kNone);
  } else {
    switch (heap.get(obj).kind()) {
      // These kinds have attributes of their own that come before those of their class, so a
      // direct class look-up could pick the wrong function; they take the full read below.
      case ObjectKind::Type:
      case ObjectKind::Module:
      case ObjectKind::Exception: break;
      case ObjectKind::Super: {
        // super().m(...): the function found and the object as its receiver,
        // with no bound method made.
        if (name == names.class_) break;
        SuperObject s = heap.get(obj).super();
        // The same search as in super_getattr, but the receiver becomes the object behind super()
        // and not the super object itself.
        Value a = super_lookup(*this, s.start_class, is_class(s.object) ? s.object : type_of(s.object), name);
        if (!is_plain_callable(*this, a)) break;
        callable = a;
        receiver = s.object;
        return VmResult::ok(kNone);
      }
      case ObjectKind::JsObject: {
        bool handled = false;
        VmResult r = JsObject::load_method(*this, obj, name, callable, receiver, handled);
        // A false handled with no error means the host object left the name to the ordinary read
        // below.
        if (r.is_err() || handled) return r;
        break;
      }
      case ObjectKind::Instance: {
        if (custom_getattribute) break;
        const InstanceObject& inst = heap.get(obj).instance();
        Value a = cached_lookup(*this, inst.cls, name);
        if (may_own_attr(*this, inst, name))
          if (auto own = own_attr(*this, inst, name)) {
            // A function stored on the instance is called as it stands and gets no self, hence the
            // undef receiver.
            callable = *own;
            receiver = kUndef;
            return VmResult::ok(kNone);
          }
        // Properties, class methods, static methods and missing names are not plain callables;
        // they go on to getattr, which binds or runs them, or asks __getattr__.
        if (is_plain_callable(*this, a)) {
          callable = a;
          receiver = obj;
          return VmResult::ok(kNone);
        }
        break;
      }
      case ObjectKind::ReactiveNode:
        if (ui.hooks.node_load_method && ui.hooks.node_load_method(*this, obj, name, callable, receiver))
          return VmResult::ok(kNone);
        break;
      default:
        if (via_class(type_of(obj))) return VmResult::ok(kNone);
        break;
    }
  }
  // Whatever binding was needed is already part of the value getattr returns, so no separate
  // receiver is handed back.
  VmResult r = getattr(obj, name);
  if (r.is_err()) return r;
  callable = r.value;
  receiver = kUndef;
  return VmResult::ok(kNone);
}

// --- stores and deletions ----------------------------------------------------

namespace {

// Whether a class attribute's value v is read through instances and the
// class as itself whatever its name, and no look-up's outcome hangs on it
// beyond the value: no descriptor, nothing the attribute paths bind.
bool inert_class_value(const Vm& vm, Value v) {
  // Undef is excluded because it stands for "not found" in every look-up. Lists and dicts qualify
  // although their contents can change: the caches hold only the reference, which stays the same
  // when the contents do not.
  if (!v.is_ref()) return !v.is_undef();
  switch (vm.heap.get(v).kind()) {
    case ObjectKind::Str:
    case ObjectKind::Int:
    case ObjectKind::List:
    case ObjectKind::Tuple:
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet:
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: return true;
    default: return false;
  }
}

// A store that swaps the inert value of an existing attribute of the class
// cls for another inert one (a counter or a setting kept on the class):
// every look-up still ends where it did, so only the cache entries holding
// the old value go, in this class's cache and those of the classes below
// it (entries of other names that hold the same word go too, harmlessly),
// and the attribute sites' class-value entries. Special names take the
// general path, which drops every cache. False: nothing changed.
bool replace_inert_class_value(Vm& vm, Value cls, Value name, Value value) {
  const StrObject* s = vm.heap.str_of(name);
  if (!s || s->view().starts_with("__") || !inert_class_value(vm, value)) return false;
  ClassObject& c = *vm.heap.get_mut(cls).cls();
  const std::optional<size_t> pos = c.dict.find(vm.heap, s->hash, name);
  // Only an existing entry may take this route. A new name could hide an inherited attribute or
  // end a recorded miss, and the caches to drop could then not be found by looking for an old
  // value.
  if (!pos) return false;
  DictEntry& e = c.dict.entries()[*pos];
  const Value old = e.value;
  // The old value must be inert as well: replacing a property or a function changes how reads and
  // stores of the name proceed, not just the value they end with.
  if (!inert_class_value(vm, old)) return false;
  // The value is written straight into the entry rather than through dict.set, so the dict's
  // version is advanced by hand. vm.class_version stays put, which is the gain: the caches of
  // unrelated classes remain valid.
  e.value = value;
  c.dict.advance_version();
  ++c.version;
  // By value, not by the name's slot: a look-up by an equal str of another
  // word has an entry in another slot.
  auto drop = [old](const ClassObject& k) {
    for (ClassCacheEntry& x : k.cache)
      if (x.result == old) x = ClassCacheEntry{};
  };
  // If A.n goes from 1 to 2 and subclass B has cached n as 1, B's entry is dropped through A's
  // below list, and the next read through B walks the MRO and finds 2.
  drop(c);
  for (Value b : c.below)
    if (vm.is_class(b)) drop(*vm.heap.get(b).cls());
  ++vm.class_value_epoch;
  return true;
}

}  // namespace

// The default store. It does not look for a script __setattr__, so such a method can end in this
// one without calling itself again. A property still takes the store first, and what its setter
// returns is thrown away.
VmResult Vm::object_setattr(Value o, Value n, Value v) {
  if (!heap.is_kind(o, ObjectKind::Instance))
    return VmResult::err(new_error(ExceptionClass::type_error, "object.__setattr__ on a non-instance"));
  Value cls = heap.get(o).instance().cls;
  Value a = lookup_in_mro(cls, n);
  if (heap.is_kind(a, ObjectKind::Property)) {
    Value fset = heap.get(a).property().fset;
    if (fset.is_none())
      return attribute_error(*this, fmt::format("property '{}' of '{}' object has no setter",
                                                attr_name_text(*this, n), class_name(cls)));
    // The setter runs script code while this function still holds both values, so they are rooted
    // for the call.
    TempRoots roots(temp_roots);
    roots.push(o);
    roots.push(v);
    VmResult r = call2(*this, fset, o, v);
    if (r.is_err()) return r;
    return VmResult::ok(kNone);
  }
  InstanceObject& inst = heap.get_mut(o).instance();
  if (is_class(cls)) store_own_attr(*this, *heap.get(cls).cls(), inst, n, v);
  else store_own_attr_classless(*this, inst, n, v);
  return VmResult::ok(kNone);
}

namespace {

// Every call path reads the function's own vectors, so replacing them is
// all a later call needs to see the new values.
[[gnu::noinline]] VmResult set_function_defaults(Vm& vm, FunctionObject& f, bool keyword, Value value) {
  // None stands for having no defaults, and function_getattr turns an empty vector back into None
  // when it is read.
  if (value.is_none()) {
    if (keyword) f.kwdefaults.clear();
    else f.defaults.clear();
    return VmResult::ok(kNone);
  }
  if (!keyword) {
    if (!vm.heap.is_kind(value, ObjectKind::Tuple))
      return VmResult::err(vm.new_error(ExceptionClass::type_error, "__defaults__ must be set to a tuple object"));
    const SeqItems items = vm.heap.get(value).items();
    f.defaults.assign(items.begin(), items.end());
    return VmResult::ok(kNone);
  }
  if (!vm.heap.is_kind(value, ObjectKind::Dict))
    return VmResult::err(vm.new_error(ExceptionClass::type_error, "__kwdefaults__ must be set to a dict object"));
  // The pairs are collected in full before the old ones are replaced, so a failure here leaves the
  // function's keyword defaults as they were.
  auto pairs = vm.mapping_pairs(value);
  if (!pairs) return VmResult::err(pairs.error());
  f.kwdefaults = std::move(*pairs);
  return VmResult::ok(kNone);
}

}  // namespace

VmResult Vm::setattr(Value obj, Value name, Value value) {
  if (obj.is_ref()) {
    HeapObject& o = heap.get_mut(obj);
    switch (o.kind()) {
      case ObjectKind::Function: {
        FunctionObject& f = *o.function();
        // Names and defaults live in fields of the function, while everything else goes into a
        // dict that is made on the first such store. A name added to the fields needs the same
        // treatment in function_getattr, which asks the dict first.
        if (name == names.name) {
          f.name = value;
        } else if (name == names.qualname) {
          f.qualname = value;
        } else if (name == names.defaults || name == names.kwdefaults) {
          return set_function_defaults(*this, f, name == names.kwdefaults, value);
        } else {
          if (!f.dict) f.dict = std::make_unique<PyDict>();
          (void)f.dict->set(heap, name, value);
        }
        return VmResult::ok(kNone);
      }
      case ObjectKind::Type: {
        // The cheap swap is tried first; if it refuses, it has changed nothing and the full store
        // below runs from the start.
        if (replace_inert_class_value(*this, obj, name, value)) return VmResult::ok(kNone);
        ClassObject& c = *heap.get_mut(obj).cls();
        (void)c.dict.set(heap, name, value);
        ++c.version;
        // A store here may add a name that hides an inherited one in any class below, so the
        // version moves for the whole Vm and every class cache goes stale at once.
        bump_class_version();
        // Turns off the instance short paths throughout the Vm. Deleting the method in delattr
        // does not set the flag back; reads stay correct because instance_getattr_rest looks the
        // method up for the class at hand.
        if (name == names.getattribute) custom_getattribute = 1;
        return VmResult::ok(kNone);
      }
      case ObjectKind::Instance: {
        Value cls = o.instance().cls;
        // A native __setattr__, such as a default one, is not of kind Function and so counts as
        // having none; only a script method takes the store over.
        Value m = cached_lookup(*this, cls, names.setattr);
        if (!heap.is_kind(m, ObjectKind::Function)) {
          // No script __setattr__: unless a property owns the name, the
          // store goes straight to the instance's own attributes.
          if (heap.is_kind(cached_lookup(*this, cls, name), ObjectKind::Property))
            return object_setattr(obj, name, value);
          if (is_class(cls)) store_own_attr(*this, *heap.get(cls).cls(), o.instance(), name, value);
          else store_own_attr_classless(*this, o.instance(), name, value);
          return VmResult::ok(kNone);
        }
        // The same array supplies both the call's arguments and the roots, so the object, the name
        // and the value all stay alive while the script method runs.
        Value args[] = {obj, name, value};
        TempRoots roots(temp_roots);
        roots.push(std::begin(args), std::end(args));
        VmResult r = call(m, args, {});
        if (r.is_err()) return r;
        return VmResult::ok(kNone);
      }
      case ObjectKind::Module:
        dict_set(o.module().globals, name, value);
        return VmResult::ok(kNone);
      case ObjectKind::Exception:
        (void)o.exception()->attrs.set(heap, name, value);
        return VmResult::ok(kNone);
      case ObjectKind::JsObject: {
        VmResult r = JsObject::setattr(*this, obj, name, value);
        return r.is_err() ? r : VmResult::ok(kNone);
      }
      case ObjectKind::ReactiveNode:
        // Without a hook the store falls to the error below, as it does for the kinds that have no
        // place to keep attributes.
        if (ui.hooks.node_setattr) return ui.hooks.node_setattr(*this, obj, name, value);
        break;
      default: break;
    }
  }
  return attribute_error(*this,
                         fmt::format("'{}' object has no attribute '{}' and no __dict__ for setting new attributes",
                                     type_name(obj), attr_name_text(*this, name)));
}

VmResult Vm::delattr(Value obj, Value name) {
  if (obj.is_ref()) {
    HeapObject& o = heap.get_mut(obj);
    switch (o.kind()) {
      case ObjectKind::Module:
        (void)dict_pop(o.module().globals, name);
        return VmResult::ok(kNone);
      case ObjectKind::Function:
        // Deleting either leaves none, as assigning None does.
        if (name == names.defaults || name == names.kwdefaults)
          return set_function_defaults(*this, *o.function(), name == names.kwdefaults, kNone);
        break;
      case ObjectKind::Instance: {
        Value cls = o.instance().cls;
        // Both a script __delattr__ and a property's deleter run script code, so the object is
        // rooted before either look-up.
        TempRoots roots(temp_roots);
        roots.push(obj);
        Value m = lookup_in_mro(cls, names.delattr);
        if (heap.is_kind(m, ObjectKind::Function)) {
          VmResult r = call2(*this, m, obj, name);
          if (r.is_err()) return r;
          return VmResult::ok(kNone);
        }
        Value a = lookup_in_mro(cls, name);
        if (heap.is_kind(a, ObjectKind::Property) && !heap.get(a).property().fdel.is_none()) {
          VmResult r = call1(*this, heap.get(a).property().fdel, obj);
          if (r.is_err()) return r;
          return VmResult::ok(kNone);
        }
        // A removal leaves the layout: the instance keeps a dict from now on.
        InstanceObject& inst = heap.get_mut(obj).instance();
        // The own attribute is tested first because make_dict changes how the instance keeps its
        // attributes. With the order reversed, a failed deletion would already have taken the
        // instance out of its layout.
        if (!own_attr(*this, inst, name) || !inst.make_dict().remove(heap, name))
          return attribute_error(*this, attr_name_text(*this, name));
        return VmResult::ok(kNone);
      }
      case ObjectKind::Type: {
        ClassObject& c = *o.cls();
        (void)c.dict.remove(heap, name);
        // Removing a name can uncover an inherited one, in this class and in those below it, so
        // there is no cheap route as for a value swap: the version bump makes every class cache
        // stale.
        ++c.version;
        bump_class_version();
        return VmResult::ok(kNone);
      }
      default: break;
    }
  }
  return attribute_error(*this, fmt::format("'{}' object has no attribute '{}'", type_name(obj),
                                            attr_name_text(*this, name)));
}

}  // namespace tessaran
