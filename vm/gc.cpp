// The collector: stop-the-world, non-moving mark and sweep over heap slots.
// It runs only at safe points (backward jumps, frame pushes of in-loop calls,
// explicit requests), where every live value is in a root: the stacks, the
// frames, the handled exceptions, the temporary roots and the permanent
// roots. Native code that holds values across anything that can run script
// code keeps them in a TempRoots guard.
#include <algorithm>

#include "vm/frame.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

struct Marker {
  Heap& heap;
  std::vector<Value> work;

  void add(Value v) {
    if (v.is_ref() && !heap.marks[v.slot()]) work.push_back(v);
  }
  template <typename C>
  void add_all(const C& c) {
    for (Value v : c) add(v);
  }
  void add_dict(const PyDict& d) {
    for (const auto& e : d.entries) {
      if (e.key.is_undef()) continue;
      add(e.key);
      add(e.value);
    }
  }
  void add_code(const CodeObject& c) {
    add_all(c.constants);
    add_all(c.names);
    add_all(c.varnames);
    add_all(c.cellvars);
    add_all(c.freevars);
    for (const auto& n : c.nested) add_code(*n);
  }
  void add_frame(const Frame& f) {
    add_all(f.cells);
    add_all(f.saved_operands);
    add(f.globals);
    add(f.locals);
    add(f.function);
    add_code(*f.code);
  }

  void trace(HeapObject& o) {
    switch (o.kind) {
      case ObjectKind::List:
      case ObjectKind::Tuple: add_all(o.items); break;
      case ObjectKind::Dict:
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: add_dict(*o.dict); break;
      case ObjectKind::Instance:
        add_dict(*o.dict);
        add(o.a);
        break;
      case ObjectKind::Function: {
        FunctionObject& f = *o.function;
        add_all(f.defaults);
        for (const auto& [k, v] : f.kwdefaults) {
          add(k);
          add(v);
        }
        add_all(f.closure);
        add(f.globals);
        add(f.name);
        add(f.qualname);
        add(f.annotations);
        if (f.dict) add_dict(*f.dict);
        add_code(*f.code);
        break;
      }
      case ObjectKind::Method:
      case ObjectKind::Module:
      case ObjectKind::Template:
      case ObjectKind::Super:
        add(o.a);
        add(o.b);
        break;
      case ObjectKind::Cell:
      case ObjectKind::StaticMethod:
      case ObjectKind::ClassMethod: add(o.a); break;
      case ObjectKind::Slice:
      case ObjectKind::Property:
      case ObjectKind::Iterator:
        add(o.a);
        add(o.b);
        add(o.c);
        break;
      case ObjectKind::Type: {
        ClassObject& c = *o.cls;
        add(c.name);
        add_all(c.bases);
        add_all(c.mro);
        add_dict(c.dict);
        break;
      }
      case ObjectKind::Exception: {
        ExceptionObject& e = *o.exception;
        add_all(e.args);
        for (const auto& row : e.traceback) {
          add(row.name);
          add(row.file);
        }
        add_dict(e.attrs);
        add(e.cls);
        add(e.cause);
        add(e.context);
        break;
      }
      case ObjectKind::Code: add_code(*o.code); break;
      default: break;
    }
  }

  void run() {
    while (!work.empty()) {
      Value v = work.back();
      work.pop_back();
      uint32_t s = v.slot();
      if (s >= heap.slots.size()) Vm::fatal("heap reference beyond the slot array while marking");
      if (heap.marks[s]) continue;
      heap.marks[s] = 1;
      trace(heap.slots[s]);
    }
  }
};

}  // namespace

uint64_t Vm::collect_garbage() {
  heap.marks.assign(heap.slots.size(), 0);
  Marker m{heap, {}};
  m.work.reserve(1024);
  m.add_all(heap.permanent);
  m.add_all(stack);
  for (const auto& f : frames) m.add_frame(f);
  m.add(sys_modules);
  m.add(builtins);
  m.add_all(handled);
  m.add_all(temp_roots);
  m.run();

  uint64_t freed = 0;
  for (uint32_t i = 1; i < heap.slots.size(); ++i) {
    HeapObject& o = heap.slots[i];
    if (heap.marks[i] || o.kind == ObjectKind::Free) continue;
    o = HeapObject{};
    heap.free_list.push_back(i);
    ++freed;
  }
  heap.allocations = 0;
  ++heap.collections;
  uint64_t live = heap.slots.size() - heap.free_list.size();
  heap.threshold = std::max<uint64_t>(20000, live / 2);
  return freed;
}

}  // namespace tessaran
