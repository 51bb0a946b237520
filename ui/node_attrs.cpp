// How the runtime's generic paths reach a ReactiveNode: attribute reads
// (node fields, then the node's own attributes, then the class), stores,
// calls (reading a signal or memo) and construction through the class's
// __init__.
#include <fmt/format.h>

#include "ui/graph.h"
#include "ui/names.h"
#include "lib/builtins/native_fn.h"

namespace tessaran {

using ui::CoreName;
using ui::name_of;
using ui::node_of;

namespace {

// The field a name stands for, when it is one.
std::optional<CoreName> field_of(Vm& vm, Value name) {
  // Only these names map to record fields. Other core names, such as saved or deferred, are
  // treated as ordinary attributes.
  static constexpr CoreName kFields[] = {
      CoreName::state, CoreName::value, CoreName::parked, CoreName::parent, CoreName::context,
      CoreName::name, CoreName::equal, CoreName::fn, CoreName::target, CoreName::effect,
      CoreName::cleanup, CoreName::loading, CoreName::error, CoreName::disposed, CoreName::queued,
      CoreName::not_ready, CoreName::pure, CoreName::render, CoreName::urgent, CoreName::owned,
      CoreName::cleanups, CoreName::observers, CoreName::sources, CoreName::observer_slots,
      CoreName::slots, CoreName::scopes};
  // Before the names are interned no name can be matched, so each one is handled as an ordinary
  // attribute.
  if (vm.ui.core_names[0].is_undef()) return std::nullopt;
  // Values are compared by identity, which works for interned names only.
  for (CoreName f : kFields)
    if (name_of(vm, f) == name) return f;
  return std::nullopt;
}

Value int_list(Vm& vm, const std::vector<uint32_t>& xs) {
  std::vector<Value> items;
  items.reserve(xs.size());
  for (uint32_t x : xs) items.push_back(vm.new_int(x));
  return vm.new_list(std::move(items));
}

// The list fields are returned as fresh lists, so script code that changes one does not alter the
// graph's own vectors. Value and parked go through shown_unset because the record keeps kUndef
// where scripts use the unset object; setattr maps it the other way.
Value read_field(Vm& vm, Value node, CoreName f) {
  ReactiveNode& n = node_of(vm, node);
  switch (f) {
    case CoreName::state: return Value::small_int(n.state);
    case CoreName::value: return ui::shown_unset(vm, n.value);
    case CoreName::parked: return ui::shown_unset(vm, n.parked);
    case CoreName::parent: return n.parent;
    case CoreName::context: return n.context;
    case CoreName::name: return n.name;
    case CoreName::equal: return n.equal;
    case CoreName::fn: return n.fn;
    case CoreName::target: return n.target;
    case CoreName::effect: return n.effect;
    case CoreName::cleanup: return n.cleanup;
    case CoreName::loading: return n.loading;
    case CoreName::error: return n.error;
    case CoreName::disposed: return Value::boolean(n.disposed);
    case CoreName::queued: return Value::boolean(n.queued);
    case CoreName::not_ready: return Value::boolean(n.not_ready);
    case CoreName::pure: return Value::boolean(n.pure);
    case CoreName::render: return Value::boolean(n.render);
    case CoreName::urgent: return Value::boolean(n.urgent);
    case CoreName::owned: return vm.new_list(n.owned);
    case CoreName::cleanups: return vm.new_list(n.cleanups);
    case CoreName::observers: return vm.new_list(n.observers);
    case CoreName::sources: return vm.new_list(n.sources);
    case CoreName::observer_slots: return int_list(vm, n.observer_slots);
    case CoreName::slots: return int_list(vm, n.slots);
    case CoreName::scopes: {
      // Unlike the other lists, scopes is a script list owned by the node. It is created on first
      // read and stored, so what a caller appends is still there at the next read.
      if (n.scopes.is_none()) {
        Value l = vm.new_list({});
        node_of(vm, node).scopes = l;
      }
      return node_of(vm, node).scopes;
    }
    // Not reached from getattr, since each name field_of can return has a case above.
    default: return kUndef;
  }
}

// Gives an empty text for a name that is not a str, so building an error message cannot fail on
// it.
std::string name_text(Vm& vm, Value name) { return std::string(vm.heap.as_str(name).value_or("")); }

}  // namespace

// The first match wins: field, own attribute, the class itself, class attribute, then the class's
// getattr hook. An own attribute therefore shadows a method of the same name, and the hook runs
// only when all else has missed.
VmResult ReactiveNode::getattr(Vm& vm, Value node, Value name) {
  if (std::optional<CoreName> f = field_of(vm, name)) return VmResult::ok(read_field(vm, node, *f));
  ReactiveNode& n = node_of(vm, node);
  if (n.attrs)
    if (std::optional<Value> v = n.attrs->get(vm.heap, name)) return VmResult::ok(*v);
  Value cls = n.cls;
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  if (name == vm.names.class_) return VmResult::ok(cls);
  Value a = vm.lookup_in_mro(cls, name);
  // Binding turns a class attribute into what a read through the instance gives, for example a
  // function into a method of this node.
  if (!a.is_undef()) return vm.bind_class_attr(a, node, cls);
  Value ga = vm.lookup_in_mro(cls, vm.names.getattr);
  if (!ga.is_undef()) return ui::call_rooted(vm, ga, {node, name});
  return ui::raise_error(vm, ExceptionClass::attribute_error,
                         fmt::format("'{}' object has no attribute '{}'", vm.class_name(cls), name_text(vm, name)));
}

// Fields are written straight into the record without notifying observers or queueing anything.
// Names that are not fields go into the node's own dictionary, and class attributes are not
// consulted.
VmResult ReactiveNode::setattr(Vm& vm, Value node, Value name, Value value) {
  std::optional<CoreName> f = field_of(vm, name);
  ReactiveNode& n = node_of(vm, node);
  // Taking the truth of a value can run script code, so the node is rooted and looked up again
  // afterwards instead of using n. If that fails, the flag keeps its old value.
  auto flag = [&](bool ReactiveNode::*member) -> VmResult {
    TempRoots roots(vm.temp_roots);
    roots.push(node);
    VmResult t = vm.truth(value);
    if (t.is_err()) return t;
    node_of(vm, node).*member = t.value.is_true();
    return VmResult::ok(kNone);
  };
  if (f) {
    switch (*f) {
      case CoreName::state:
        // True stores 1 and False 0; a value that is no number at all resets the state to kClean.
        if (value.is_small_int()) n.state = uint8_t(value.as_small_int());
        else if (vm.heap.is_kind(value, ObjectKind::Int)) n.state = uint8_t(vm.heap.get(value).big_int());
        else if (value.is_bool()) n.state = value.as_bool() ? 1 : 0;
        else n.state = kClean;
        return VmResult::ok(kNone);
      // The unset object is stored as kUndef, the record's own mark for having no value, so the
      // two forms never mix inside the graph.
      case CoreName::value: n.value = value == vm.ui.unset ? kUndef : value; return VmResult::ok(kNone);
      case CoreName::parked: n.parked = value == vm.ui.unset ? kUndef : value; return VmResult::ok(kNone);
      case CoreName::queued: return flag(&ReactiveNode::queued);
      case CoreName::disposed: return flag(&ReactiveNode::disposed);
      case CoreName::urgent: return flag(&ReactiveNode::urgent);
      case CoreName::not_ready: return flag(&ReactiveNode::not_ready);
      case CoreName::render: return flag(&ReactiveNode::render);
      case CoreName::pure: return flag(&ReactiveNode::pure);
      case CoreName::parent: n.parent = value; return VmResult::ok(kNone);
      case CoreName::context: n.context = value; return VmResult::ok(kNone);
      case CoreName::name: n.name = value; return VmResult::ok(kNone);
      case CoreName::target: n.target = value; return VmResult::ok(kNone);
      case CoreName::fn: n.fn = value; return VmResult::ok(kNone);
      case CoreName::effect: n.effect = value; return VmResult::ok(kNone);
      case CoreName::cleanup: n.cleanup = value; return VmResult::ok(kNone);
      case CoreName::equal: n.equal = value; return VmResult::ok(kNone);
      case CoreName::loading: n.loading = value; return VmResult::ok(kNone);
      case CoreName::error: n.error = value; return VmResult::ok(kNone);
      case CoreName::scopes: n.scopes = value; return VmResult::ok(kNone);
      default: break;  // the list fields go to the attribute dictionary
    }
  }
  // The dictionary is made at the first such store; until then getattr and node_load_method skip
  // the lookup.
  if (!n.attrs) n.attrs = std::make_unique<PyDict>();
  (void)n.attrs->set(vm.heap, name, value);
  return VmResult::ok(kNone);
}

// Calling a node is how script code reads it. Effects have no value to read, so calling one raises
// a type error.
VmResult ReactiveNode::call(Vm& vm, Value node) {
  switch (node_of(vm, node).kind) {
    case NodeKind::signal: return read_signal(vm, node);
    case NodeKind::memo: return read_memo(vm, node);
    default:
      return ui::raise_error(vm, ExceptionClass::type_error,
                             fmt::format("'{}' object is not callable", vm.class_name(node_of(vm, node).cls)));
  }
}

// Sets the kind and flags from the builtin type tag before any script code sees the node, then
// runs the class's init. For a subclass, cls is the subclass while the tag still selects the kind.
// Memos start out pure, and a render effect is an ordinary effect with render set.
VmResult ReactiveNode::construct(Vm& vm, Value cls, uint8_t tag, std::span<const Value> args,
                                 std::span<const KwArg> kwargs) {
  auto rec = Owned<ReactiveNode>::make();
  rec->cls = cls;
  switch (BuiltinTypeTag(tag)) {
    case BuiltinTypeTag::signal: rec->kind = NodeKind::signal; break;
    case BuiltinTypeTag::memo:
      rec->kind = NodeKind::memo;
      rec->pure = true;
      break;
    case BuiltinTypeTag::effect: rec->kind = NodeKind::effect; break;
    case BuiltinTypeTag::render_effect:
      rec->kind = NodeKind::effect;
      rec->render = true;
      break;
    default: break;
  }
  Value node = vm.heap.alloc(HeapObject::make_reactive_node(std::move(rec)));
  TempRoots roots(vm.temp_roots);
  // The new node is held by nothing else yet, so it must be rooted before init can allocate or run
  // script code.
  roots.push(node);
  Value init = vm.lookup_in_mro(cls, vm.names.init);
  if (!init.is_undef()) {
    std::vector<Value> full;
    full.reserve(args.size() + 1);
    full.push_back(node);
    full.insert(full.end(), args.begin(), args.end());
    roots.push(full.begin(), full.end());
    // Only an error from init matters; its return value is dropped and the node is the result.
    VmResult r = vm.call(init, full, kwargs);
    if (r.is_err()) return r;
  }
  return VmResult::ok(node);
}

namespace ui {

// Finds a method for a direct call, handing back the function and its receiver separately so no
// bound method is needed. False means the caller must take the general path, and callable and
// receiver are then left untouched.
bool node_load_method(Vm& vm, Value node, Value name, Value& callable, Value& receiver) {
  // Fields and own attributes are ruled out first, in the order getattr uses, so that both paths
  // agree on which attribute a name means.
  if (field_of(vm, name)) return false;
  ReactiveNode& n = node_of(vm, node);
  if (n.attrs && n.attrs->get(vm.heap, name)) return false;
  Value a = vm.lookup_in_mro(n.cls, name);
  // Only plain and builtin functions can take the node as their first argument directly. Other
  // class attributes need the binding done in getattr, and a name the class lacks also ends here.
  if (!vm.heap.is_kind(a, ObjectKind::Function) && !vm.heap.is_kind(a, ObjectKind::BuiltinFunction)) return false;
  callable = a;
  receiver = node;
  return true;
}

}  // namespace ui
}  // namespace tessaran
