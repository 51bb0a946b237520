// Hole effects: making a child hole, computing it with the module's
// _current_renderer set to its renderer, turning values into node ids, and
// writing a new value of an attribute or child hole into the page.
#include "ui/dom.h"
#include "ui/graph.h"
#include "ui/holes.h"
#include "ui/names.h"
#include "ui/view.h"
#include "vm/js_host.h"

namespace tessaran::ui {

namespace {

// Compares the type itself, so an instance of a subclass does not match. A class slot that is
// still None matches nothing.
bool is_exactly(Vm& vm, Value v, Value cls) { return !cls.is_none() && vm.type_of(v) == cls; }

// Creates a text node under a fresh id and appends that id. The node is not inserted here;
// apply_hole places it once the whole run of ids is known.
VmResult text_node(Vm& vm, Value v, std::vector<uint32_t>& ids) {
  auto text = vm.to_str(v);
  if (!text) return VmResult::err(text.error());
  int32_t t = take_node_id(vm);
  vm.ui.dom.put_id_str(op(DomOp::create_text), t, *text);
  ids.push_back(uint32_t(t));
  return VmResult::ok(kNone);
}

// Turns a sequence of ints into ids through id_value, so an item that is neither int nor bool
// becomes 0. Other iterables are first collected into a list, which can run script code, hence the
// root on seq.
VmResult add_items(Vm& vm, Value seq, std::vector<uint32_t>& ids) {
  // Lists and tuples are read in place: no script code runs while they are.
  if (vm.heap.is_kind(seq, ObjectKind::List) || vm.heap.is_kind(seq, ObjectKind::Tuple)) {
    for (Value v : vm.heap.get(seq).items()) ids.push_back(uint32_t(id_value(vm, v)));
    return VmResult::ok(kNone);
  }
  TempRoots roots(vm.temp_roots);
  roots.push(seq);
  VmResult items = vm.collect_iterable(seq);
  if (items.is_err()) return items;
  for (Value v : vm.heap.get(items.value).items()) ids.push_back(uint32_t(id_value(vm, v)));
  return VmResult::ok(kNone);
}

}  // namespace

// The renderer and computation are rooted because, until bind_hole hands the binding to the node,
// only these locals hold them while the node is allocated. On success the result is the effect
// itself, not the computed value.
VmResult start_hole(Vm& vm, Value computation, std::unique_ptr<HoleBinding> binding) {
  TempRoots roots(vm.temp_roots);
  roots.push(binding->renderer);
  roots.push(computation);
  Value effect = ReactiveNode::new_(vm, vm.ui.render_effect_class, computation, true);
  roots.push(effect);
  ReactiveNode::bind_hole(vm, effect, std::move(binding));
  VmResult r = enqueue_and_settle(vm, effect);
  if (r.is_err()) return r;
  return VmResult::ok(effect);
}

VmResult make_child_hole(Vm& vm, Value renderer, int32_t parent, Value computation, int32_t anchor) {
  auto binding = std::make_unique<HoleBinding>();
  binding->renderer = renderer;
  binding->parent = parent;
  binding->anchor = anchor;
  return start_hole(vm, computation, std::move(binding));
}

// Whether Mounted instances keep nodes as a plain own attribute (no class
// attribute of that name could take over the read).
bool mounted_is_plain(Vm& vm) {
  return !vm.ui.view_mounted.is_none() &&
         vm.lookup_in_mro(vm.ui.view_mounted, name_of(vm, ViewName::nodes)).is_undef();
}

// The common case read in place: an instance of exactly Mounted whose own
// nodes is a list or tuple; false leaves it to the general path.
bool add_mounted_in_place(Vm& vm, Value v, std::vector<uint32_t>& ids) {
  if (!vm.heap.is_kind(v, ObjectKind::Instance)) return false;
  const InstanceObject& inst = vm.heap.get(v).instance();
  if (inst.cls != vm.ui.view_mounted) return false;
  std::optional<Value> own = inst.get(vm.heap, name_of(vm, ViewName::nodes));
  if (!own || !(vm.heap.is_kind(*own, ObjectKind::List) || vm.heap.is_kind(*own, ObjectKind::Tuple))) return false;
  for (Value n : vm.heap.get(*own).items()) ids.push_back(uint32_t(id_value(vm, n)));
  return true;
}

// Dispatches on the value and recurses through lists and callables, appending in document order.
// None and bools add nothing, and they are tested before numbers so that True does not turn into
// text. With [3, None, "a"] two text nodes are created and two ids appended. On an error, ids may
// already hold the entries gathered before it.
VmResult collect_node_ids(Vm& vm, Value value, Value renderer, std::vector<uint32_t>& ids) {
  if (value.is_none() || value.is_bool()) return VmResult::ok(kNone);
  if (value.is_double() || vm.as_i64(value)) return text_node(vm, value, ids);
  TempRoots roots(vm.temp_roots);
  roots.push(value);
  UiState& ui = vm.ui;
  if (is_exactly(vm, value, ui.view_mounted)) {
    if (mounted_is_plain(vm) && add_mounted_in_place(vm, value, ids)) return VmResult::ok(kNone);
    VmResult nodes = vm.getattr(value, name_of(vm, ViewName::nodes));
    if (nodes.is_err()) return nodes;
    return add_items(vm, nodes.value, ids);
  }
  if (is_exactly(vm, value, ui.view_element) || is_exactly(vm, value, ui.view_text)) {
    VmResult built = call_rooted(vm, ui.view_build_nodes, {value, renderer});
    if (built.is_err()) return built;
    return add_items(vm, built.value, ids);
  }
  if (vm.heap.is_kind(value, ObjectKind::List) || vm.heap.is_kind(value, ObjectKind::Tuple)) {
    // Works on a rooted copy, because converting an item can call script code that changes the
    // list during the walk.
    std::vector<Value> items = vm.heap.get(value).items();
    roots.push(items.begin(), items.end());
    const bool plain = mounted_is_plain(vm);
    for (Value item : items) {
      if (plain && add_mounted_in_place(vm, item, ids)) continue;
      VmResult r = collect_node_ids(vm, item, renderer, ids);
      if (r.is_err()) return r;
    }
    return VmResult::ok(kNone);
  }
  // The callable's result goes through the same conversion, so a function returning a list of
  // functions is resolved down to nodes.
  if (is_callable_value(vm, value)) {
    VmResult r = call_rooted(vm, value, {});
    if (r.is_err()) return r;
    return collect_node_ids(vm, r.value, renderer, ids);
  }
  return text_node(vm, value, ids);
}

// Yields one of the two shapes apply_hole expects: a str for a single text, or a list of node ids.
// The number 5 gives "5", while None gives an empty list, which clears the hole.
VmResult compute_child_hole(Vm& vm, Value node) {
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  Value module = vm.ui.view_module;
  Value globals = vm.module_dict(module);
  Value name = name_of(vm, ViewName::current_renderer);
  Value remembered = kNone;
  if (!globals.is_undef()) {
    remembered = vm.dict_value(globals, name);
    // A missing global is remembered as None, so the restore at the end stores None and does not
    // remove the name.
    if (remembered.is_undef()) remembered = kNone;
    roots.push(remembered);
    vm.dict_set(globals, name, node_of(vm, node).hole->renderer);
  }
  VmResult r = vm.call(node_of(vm, node).fn, {}, {});
  if (r.is_ok()) {
    Value v = r.value;
    roots.push(v);
    // Plain text stays a str and does not become a node here, which lets apply_hole reuse the text
    // node already in the page. Bools are excluded and fall to collect_node_ids, where they show
    // nothing.
    if (v.is_double() || (vm.as_i64(v) && !v.is_bool()) || vm.heap.as_str(v)) {
      auto text = vm.to_str(v);
      r = text ? VmResult::ok(vm.new_str_owned(std::move(*text))) : VmResult::err(text.error());
    } else {
      std::vector<uint32_t> ids;
      // The conversion runs while the renderer is still set, since building elements and calling
      // nested functions can run script code that reads it.
      VmResult c = collect_node_ids(vm, v, node_of(vm, node).hole->renderer, ids);
      if (c.is_err()) {
        r = c;
      } else {
        std::vector<Value> items;
        items.reserve(ids.size());
        for (uint32_t id : ids) items.push_back(vm.new_int(id));
        r = VmResult::ok(vm.new_list(std::move(items)));
      }
    }
  }
  // Reached on success and on error alike, because the failures above are kept in r and not
  // returned early. Nested holes rely on this to give the outer one its renderer back.
  if (!globals.is_undef()) vm.dict_set(globals, name, remembered);
  return r;
}

// Writes v according to what the hole shows now. text_node is nonzero only while the hole shows a
// single text node, and children holds the ids in the page in order; both must be updated along
// with the commands, as the next call works from them.
VmResult apply_hole(Vm& vm, Value node, Value v, Value previous) {
  HoleBinding& b = *node_of(vm, node).hole;
  if (b.attr_name) return write_attr_command(vm, b.element, AttrKind(b.kind), *b.attr_name, v);
  DomBuffer& buf = vm.ui.dom;
  if (std::optional<std::string_view> text = vm.heap.as_str(v)) {
    if (b.text_node != 0) {
      std::optional<std::string_view> old = vm.heap.as_str(previous);
      // An unchanged text sends no command. A previous value that is not a str counts as changed.
      if (!old || *old != *text) buf.put_id_str(op(DomOp::set_text), b.text_node, *text);
      return VmResult::ok(kNone);
    }
    int32_t t = take_node_id(vm);
    buf.put_id_str(op(DomOp::create_text), t, *text);
    const uint32_t shown[1] = {uint32_t(t)};
    // Old children are swapped for the text node: with children 4 and 5 and a new node 9, the
    // commands remove 4 and 5, then insert 9 before the anchor.
    if (!b.children.empty()) reconcile_children(vm, b.parent, b.children, shown, b.anchor);
    else put_ids(buf, DomOp::insert, {b.parent, t, b.anchor});
    b.children.assign(1, uint32_t(t));
    b.text_node = t;
    return VmResult::ok(kNone);
  }
  std::vector<uint32_t> ids;
  VmResult r = add_items(vm, v, ids);
  if (r.is_err()) return r;
  // The binding is looked up again because add_items may have run script code since b was taken.
  HoleBinding& hb = *node_of(vm, node).hole;
  // An earlier text node is also listed in children, so the reconciliation below removes it.
  // Clearing the field makes the next str create a new node.
  hb.text_node = 0;
  if (!hb.children.empty()) {
    reconcile_children(vm, hb.parent, hb.children, ids, hb.anchor);
  } else {
    // Inserting each id before the same anchor keeps the order: 7 then 8 before anchor 9 gives 7,
    // 8, 9.
    for (uint32_t id : ids) put_ids(buf, DomOp::insert, {hb.parent, int32_t(id), hb.anchor});
  }
  hb.children = std::move(ids);
  return VmResult::ok(kNone);
}

// Pending commands are flushed first so that the host answers for the page as it stands after
// them. An attribute hole is judged by its element, a child hole by its anchor, which stays while
// the children change. A host without a query function gives False.
VmResult hole_on_screen(Vm& vm, Value node) {
  VmResult f = vm.ui.dom.flush(vm);
  if (f.is_err()) return f;
  Value error;
  const JsHost* host = js_host(vm, &error);
  if (!host) return VmResult::err(error);
  const HoleBinding& b = *node_of(vm, node).hole;
  int32_t id = b.attr_name ? b.element : b.anchor;
  return VmResult::ok(Value::boolean(host->query && host->query(6, id) != 0));
}

}  // namespace tessaran::ui
