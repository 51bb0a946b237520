// Instance layouts (vm/shape.h) and the instance operations that leave one.
#include "vm/shape.h"

#include <cstdlib>
#include <new>

#include "vm/attr.h"
#include "vm/vm.h"

namespace tessaran {

// A shaped instance holds only str names, so a name of another kind is a miss without a search;
// the index found in the shape is also the index into values.
std::optional<Value> InstanceObject::get(const Heap& heap, Value name) const {
  if (!shape) return dict->get(heap, name);
  const HeapObject& n = heap.get(name);
  if (!n.is(ObjectKind::Str)) return std::nullopt;
  int32_t i = shape_find(heap, *shape, name, n.str().hash);
  if (i < 0) return std::nullopt;
  return values[i];
}

PyDict InstanceObject::to_dict() const {
  if (!shape) return dict->clone();
  PyDict d = PyDict::with_capacity(shape->count);
  for (uint32_t i = 0; i < shape->count; ++i) d.insert_new(shape->hashes[i], shape->names[i], values[i]);
  return d;
}

// Gives the instance its own dict, once; later calls return that same dict. The copy comes first
// because to_dict still reads shape and values.
PyDict& InstanceObject::make_dict() {
  if (shape) {
    auto d = std::make_unique<PyDict>(to_dict());
    if (values != inl) std::free(values);
    values = nullptr;
    shape = nullptr;
    // Constructed in place, not assigned: a shaped instance has no live pointer in dict for an
    // assignment to release.
    new (&dict) std::unique_ptr<PyDict>(std::move(d));
  }
  return *dict;
}

// Needs a shape and n of at least shape->count. Inline values cannot be reallocated, so the first
// growth copies them out. A failed allocation throws before values or cap change.
void InstanceObject::grow(uint32_t n) {
  if (values == inl) {
    auto* v = static_cast<Value*>(std::malloc(n * sizeof(Value)));
    if (!v) throw std::bad_alloc();
    for (uint32_t k = 0; k < shape->count; ++k) v[k] = inl[k];
    values = v;
  } else {
    auto* v = static_cast<Value*>(std::realloc(values, n * sizeof(Value)));
    if (!v) throw std::bad_alloc();
    values = v;
  }
  cap = n;
}

namespace {

Shape* add_shape(Vm& vm, Value cls, const Shape* parent) {
  auto s = std::make_unique<Shape>();
  s->cls = cls;
  s->parent = parent;
  if (parent) {
    s->count = parent->count;
    s->filter = parent->filter;
    s->names = parent->names;
    s->hashes = parent->hashes;
  }
  // Growing vm.shapes moves the owning pointers, not the shapes, so addresses handed out earlier
  // stay valid.
  vm.shapes.push_back(std::move(s));
  return vm.shapes.back().get();
}

}  // namespace

const Shape* root_shape(Vm& vm, Value cls) {
  if (!vm.is_class(cls)) return nullptr;
  const ClassObject& c = *vm.heap.get(cls).cls();
  if (!c.root_shape) [[unlikely]] {
    if (vm.shapes.size() >= kMaxShapes) return nullptr;
    c.root_shape = add_shape(vm, cls, nullptr);
  }
  return c.root_shape;
}

Value Vm::new_instance(Value cls) { return new_presized_instance(*this, cls); }

const Shape* shape_with(Vm& vm, const Shape& s, Value name, uint64_t hash) {
  for (const auto& [n, next] : s.next)
    if (n == name) return next;
  // An equal str may be a different object. The last hash of a child is that of the name it added,
  // so it screens out most text comparisons.
  for (const auto& [n, next] : s.next)
    if (next->hashes.back() == hash && probe_equal(vm.heap, n, name)) return next;
  // Checked after both searches, so layouts already made stay reachable at the limit. A layout of
  // 31 names can gain a 32nd; one of 32 yields null.
  if (s.count >= kMaxShapeAttrs || vm.shapes.size() >= kMaxShapes) return nullptr;
  Shape* t = add_shape(vm, s.cls, &s);
  t->names.push_back(name);
  t->hashes.push_back(hash);
  t->filter |= Shape::filter_bit(hash);
  ++t->count;
  // The layout keeps its names for the Vm's lifetime.
  vm.heap.permanent_roots.push_back(name);
  s.next.emplace_back(name, t);
  return t;
}

}  // namespace tessaran
