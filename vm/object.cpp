// HeapObject construction, moving and release. The two switches below are the
// only code that knows which payload member each kind uses.
#include "vm/object.h"

#include <new>

namespace tessaran {

namespace {
// Entry i names the kind whose value is i, so the order must follow ObjectKind: List is 3 and
// entry 3 is "list". One name too many fails to compile, but one too few would leave an empty view
// at the end without an error.
constexpr std::string_view kKindNames[kObjectKindCount] = {
    "free", "str", "int", "list", "tuple", "dict", "set", "frozenset", "bytes", "bytearray",
    "function", "builtin_function_or_method", "method", "type", "instance", "module",
    "exception", "cell", "range", "slice", "property", "staticmethod", "classmethod",
    "iterator", "generator", "Template", "Interpolation", "code", "super", "JsObject",
    "ReactiveNode", "opaque", "NotImplementedType", "ellipsis"};
}  // namespace

// The views point to string literals, so callers may keep them without copying.
std::string_view kind_name(ObjectKind k) {
  auto i = size_t(k);
  // A value past the last kind, such as 34, gives "?" instead of a read beyond the table.
  return i < size_t(kObjectKindCount) ? kKindNames[i] : "?";
}

// The constructor sets only the kind; no union member is alive yet, so the payload is started with
// placement new, as assigning to it would act on an unconstructed object. The macro expands to
// several statements ending in a return, so it has to be the whole body of a factory. The braces
// reject narrowing conversions.
#define TESSARAN_MAKE(kind_, member, ...)          \
  HeapObject o(ObjectKind::kind_);                 \
  new (&o.u_.member) decltype(o.u_.member){__VA_ARGS__}; \
  return o

HeapObject HeapObject::make_str(StrObject s) { TESSARAN_MAKE(Str, str, std::move(s)); }
HeapObject HeapObject::make_int(int64_t i) { TESSARAN_MAKE(Int, big_int, i); }
HeapObject HeapObject::make_list(std::vector<Value> items) { TESSARAN_MAKE(List, seq, std::move(items)); }
// Up to four items are copied into the slot and the vector's array is freed with the argument; a
// longer vector hands its array over.
HeapObject HeapObject::make_tuple(std::vector<Value> items) { TESSARAN_MAKE(Tuple, tuple, std::move(items)); }
// Sets and frozensets share the PyDict payload. The kind is a run-time value here, so the macro,
// which pastes an enumerator name, cannot serve; nothing checks that the kind passed is one of the
// three.
HeapObject HeapObject::make_dict(PyDict d, ObjectKind kind) {
  HeapObject o(kind);
  new (&o.u_.dict) PyDict(std::move(d));
  return o;
}
HeapObject HeapObject::make_bytes(std::vector<uint8_t> b, ObjectKind kind) {
  HeapObject o(kind);
  new (&o.u_.bytes) std::vector<uint8_t>(std::move(b));
  return o;
}
HeapObject HeapObject::make_function(Owned<FunctionObject> f) { TESSARAN_MAKE(Function, function, std::move(f)); }
// Only the pointer and length of name are stored, so its text must outlive the object. The
// initialisers stop before quick, which therefore stays None.
HeapObject HeapObject::make_native(std::string_view name, NativeFn fn, bool args_in_place) {
  TESSARAN_MAKE(BuiltinFunction, native, name.data(), uint32_t(name.size()), args_in_place, fn);
}
HeapObject HeapObject::make_method(Value function, Value self) { TESSARAN_MAKE(Method, method, function, self); }
HeapObject HeapObject::make_class(Owned<ClassObject> c) { TESSARAN_MAKE(Type, cls, std::move(c)); }
// Instances made here start without a shape and keep their attributes in a PyDict of their own;
// emplace_instance_shaped makes the shaped ones.
HeapObject HeapObject::make_instance(PyDict attrs, Value cls) {
  HeapObject o(ObjectKind::Instance);
  new (&o.u_.instance) InstanceObject(std::move(attrs), cls);
  return o;
}
HeapObject HeapObject::make_module(Value name, Value globals) { TESSARAN_MAKE(Module, module, name, globals); }
HeapObject HeapObject::make_exception(Owned<ExceptionObject> e) {
  TESSARAN_MAKE(Exception, exception, std::move(e));
}
HeapObject HeapObject::make_cell(Value v) { TESSARAN_MAKE(Cell, one, v); }
HeapObject HeapObject::make_range(int64_t start, int64_t stop, int64_t step) {
  TESSARAN_MAKE(Range, range, start, stop, step);
}
HeapObject HeapObject::make_slice(Value start, Value stop, Value step) {
  TESSARAN_MAKE(Slice, slice, start, stop, step);
}
HeapObject HeapObject::make_property(Value fget, Value fset, Value fdel) {
  TESSARAN_MAKE(Property, property, fget, fset, fdel);
}
HeapObject HeapObject::make_staticmethod(Value wrapped) { TESSARAN_MAKE(StaticMethod, one, wrapped); }
HeapObject HeapObject::make_classmethod(Value wrapped) { TESSARAN_MAKE(ClassMethod, one, wrapped); }
HeapObject HeapObject::make_iterator(IteratorObject it) { TESSARAN_MAKE(Iterator, iter, std::move(it)); }
HeapObject HeapObject::make_generator(GeneratorObject g) { TESSARAN_MAKE(Generator, generator, std::move(g)); }
HeapObject HeapObject::make_template(Value strings, Value interpolations) {
  TESSARAN_MAKE(Template, template_, strings, interpolations);
}
HeapObject HeapObject::make_interpolation(Value value, Value expression, Value conversion,
                                          Value format_spec) {
  TESSARAN_MAKE(Interpolation, interpolation, value, expression, conversion, format_spec);
}
// Moving the shared_ptr in passes the caller's reference on, so the count does not change.
HeapObject HeapObject::make_code(std::shared_ptr<CodeObject> code) { TESSARAN_MAKE(Code, code, std::move(code)); }
HeapObject HeapObject::make_super(Value start_class, Value object) {
  TESSARAN_MAKE(Super, super, start_class, object);
}
HeapObject HeapObject::make_js_object(int32_t handle) { TESSARAN_MAKE(JsObject, js_handle, handle); }
HeapObject HeapObject::make_reactive_node(Owned<tessaran::ReactiveNode> node) {
  TESSARAN_MAKE(ReactiveNode, node, std::move(node));
}
// The slot takes ownership of ptr: release is called on it when the slot is destroyed, unless
// either pointer is null.
HeapObject HeapObject::make_opaque(void* ptr, void (*release)(void*)) {
  TESSARAN_MAKE(Opaque, opaque, ptr, release);
}
// No payload is constructed, so this suits only kinds without one. With List, say, destroy_slow
// would run a destructor on a vector that never existed.
HeapObject HeapObject::make_singleton(ObjectKind kind) { return HeapObject(kind); }

#undef TESSARAN_MAKE

// This slot must hold no payload on entry, since whatever is there is overwritten without being
// destroyed; move assignment calls destroy() first for that reason. An array kept by a free source
// is not carried over but freed by the final o.destroy().
void HeapObject::move_from(HeapObject& o) noexcept {
  kind_ = o.kind_;
#define MOVE(member) new (&u_.member) decltype(u_.member)(std::move(o.u_.member))
  switch (kind_) {
    case ObjectKind::Free:
    case ObjectKind::NotImplemented:
    case ObjectKind::Ellipsis: break;
    case ObjectKind::Str: MOVE(str); break;
    case ObjectKind::Int: MOVE(big_int); break;
    case ObjectKind::List: MOVE(seq); break;
    // A short tuple's data points into its own slot, so copying the bytes would leave it aimed at
    // the old one; the move constructor points it at the new inline items. Instances with inline
    // values need the same care.
    case ObjectKind::Tuple: MOVE(tuple); break;
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet: MOVE(dict); break;
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: MOVE(bytes); break;
    case ObjectKind::Function: MOVE(function); break;
    case ObjectKind::BuiltinFunction: MOVE(native); break;
    case ObjectKind::Method: MOVE(method); break;
    case ObjectKind::Type: MOVE(cls); break;
    case ObjectKind::Instance: MOVE(instance); break;
    case ObjectKind::Module: MOVE(module); break;
    case ObjectKind::Exception: MOVE(exception); break;
    case ObjectKind::Cell:
    case ObjectKind::StaticMethod:
    case ObjectKind::ClassMethod: MOVE(one); break;
    case ObjectKind::Range: MOVE(range); break;
    case ObjectKind::Slice: MOVE(slice); break;
    case ObjectKind::Property: MOVE(property); break;
    case ObjectKind::Iterator: MOVE(iter); break;
    case ObjectKind::Generator: MOVE(generator); break;
    case ObjectKind::Template: MOVE(template_); break;
    case ObjectKind::Interpolation: MOVE(interpolation); break;
    case ObjectKind::Code: MOVE(code); break;
    case ObjectKind::Super: MOVE(super); break;
    case ObjectKind::JsObject: MOVE(js_handle); break;
    case ObjectKind::ReactiveNode: MOVE(node); break;
    case ObjectKind::Opaque:
      // This copies two plain pointers and leaves the source's unchanged, so until ptr is cleared
      // both slots claim the resource.
      MOVE(opaque);
      o.u_.opaque.ptr = nullptr;  // the release belongs to the new owner
      break;
  }
#undef MOVE
  // A moved-from payload is still a live object, so its destructor has to run; this also turns the
  // source into a free slot.
  o.destroy();
}

// Reached from destroy() for a free slot that still holds a dead list's array. The kind says Free,
// so only kept_ shows that the vector is alive, and clearing it prevents a second destruction.
void HeapObject::drop_kept() noexcept {
  u_.seq.~SeqObject();
  kept_ = 0;
}

// The cases with a destructor or release must agree with kind_owns_resources: reset_swept skips
// this function for kinds not listed there, so a missing one would leak during a sweep.
void HeapObject::destroy_slow() noexcept {
  switch (kind_) {
    case ObjectKind::Str: u_.str.~StrObject(); break;
    case ObjectKind::List: u_.seq.~SeqObject(); break;
    case ObjectKind::Tuple: u_.tuple.~TupleObject(); break;
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet: u_.dict.~PyDict(); break;
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: u_.bytes.~vector(); break;
    case ObjectKind::Function: u_.function.~Owned(); break;
    case ObjectKind::Type: u_.cls.~Owned(); break;
    case ObjectKind::Instance: u_.instance.~InstanceObject(); break;
    case ObjectKind::Exception: u_.exception.~Owned(); break;
    case ObjectKind::Iterator: u_.iter.~IteratorObject(); break;
    case ObjectKind::Generator: u_.generator.~GeneratorObject(); break;
    // Drops one reference; the code object itself goes only with its last holder.
    case ObjectKind::Code: u_.code.~shared_ptr(); break;
    case ObjectKind::ReactiveNode: u_.node.~Owned(); break;
    case ObjectKind::Opaque:
      // ptr is null after move_from has passed the resource on, so the old slot releases nothing.
      if (u_.opaque.ptr && u_.opaque.release) u_.opaque.release(u_.opaque.ptr);
      break;
    default: break;  // plain words
  }
  // Marks the payload as gone, so a later destroy(), such as the one in the destructor, does not
  // destroy it again.
  kind_ = ObjectKind::Free;
}

}  // namespace tessaran
