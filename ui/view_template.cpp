// The _view module: setup of the script-side classes and hooks, and
// build_template, which renders an element tree that matches a cached
// template as one clone with its holes located, its dynamic attributes
// bound and its dynamic children turned into child holes.
#include <array>

#include <fmt/format.h>

#include "ui/core.h"
#include "ui/dom.h"
#include "ui/graph.h"
#include "ui/holes.h"
#include "ui/names.h"
#include "ui/view.h"
#include "lib/modules/registry.h"

namespace tessaran::ui {

namespace {

using Args = std::span<const Value>;
using Kw = std::span<const KwArg>;

// Matcher does not read the children of these elements, since HTML gives them none.
constexpr std::array<std::string_view, 14> kVoidElements = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"};

// The outcome of matching: matched, no match, or the error raised.
enum class Match : uint8_t { yes, no, error };

// Walks the element tree depth first, parents before children, against a flat list of specs in the
// same order. It collects dynamic attributes and children on the way, so holes and markers may be
// partly filled after a result other than yes. Values are pushed on the caller's roots and so
// outlast the match.
struct Matcher {
  Vm& vm;
  const std::vector<Value>& specs;
  TempRoots& roots;
  size_t cursor = 0;
  // One entry for each element that has dynamic attributes, in visiting order. The index later
  // becomes the offset of that element's node id.
  std::vector<std::vector<std::pair<Value, Value>>> holes;
  // Children that are not plain elements, in visiting order across the whole tree.
  std::vector<Value> markers;
  Value error;

  Match fail(Value e) {
    error = e;
    return Match::error;
  }

  Match element(Value el) {
    if (cursor >= specs.size()) return Match::no;
    // Each visited element uses up one spec. Specs left over at the end are for the caller to
    // detect through cursor.
    Value spec = specs[cursor++];
    if (!vm.heap.is_kind(spec, ObjectKind::List) && !vm.heap.is_kind(spec, ObjectKind::Tuple)) return Match::no;
    if (vm.heap.get(spec).items().size() != 3) return Match::no;
    // The three parts are the tag, the static attributes and the dynamic keys. They are copied out
    // so that the calls below cannot invalidate them.
    std::vector<Value> parts = vm.heap.get(spec).items();
    VmResult tag = vm.getattr(el, name_of(vm, ViewName::tag));
    if (tag.is_err()) return fail(tag.value);
    roots.push(tag.value);
    // Identical values skip the full comparison.
    if (tag.value != parts[0]) {
      VmResult eq = vm.eq_bool(tag.value, parts[0]);
      if (eq.is_err()) return fail(eq.value);
      if (!eq.value.is_true()) return Match::no;
    }
    VmResult attrs = vm.getattr(el, name_of(vm, ViewName::attrs));
    if (attrs.is_err()) return fail(attrs.value);
    roots.push(attrs.value);
    auto statics = vm.hooks.mapping_items ? vm.hooks.mapping_items(vm, parts[1]) : vm.mapping_pairs(parts[1]);
    if (!statics) return fail(statics.error());
    for (auto [k, v] : *statics) {
      roots.push(k);
      roots.push(v);
    }
    VmResult dynamic = vm.collect_iterable(parts[2]);
    if (dynamic.is_err()) return fail(dynamic.value);
    roots.push(dynamic.value);
    std::vector<Value> keys = vm.heap.get(dynamic.value).items();
    std::optional<int64_t> count = vm.builtin_len(attrs.value);
    // With equal counts, finding each static and dynamic key below also proves that the element
    // has no further attribute. Two statics and one dynamic key need exactly three attributes.
    if (!count || size_t(*count) != statics->size() + keys.size()) return Match::no;
    std::vector<std::pair<Value, Value>> pairs;
    for (Value key : keys) {
      DictFound f = vm.dict_lookup(attrs.value, key);
      if (f.kind == DictFound::Error) return fail(f.value);
      if (f.kind != DictFound::Found) return Match::no;
      // A dynamic key must hold something that needs binding: a callable title or an on_click
      // handler passes, but a plain title string is no match.
      if (!is_callable_value(vm, f.value) && is_static_attr(vm, key, f.value)) return Match::no;
      pairs.emplace_back(key, f.value);
    }
    for (auto [key, want] : *statics) {
      DictFound f = vm.dict_lookup(attrs.value, key);
      if (f.kind == DictFound::Error) return fail(f.value);
      // A static value comes from the template's own HTML and is not written again, so it must be
      // equal and must not be a callable.
      if (f.kind != DictFound::Found || is_callable_value(vm, f.value)) return Match::no;
      VmResult eq = vm.eq_bool(f.value, want);
      if (eq.is_err()) return fail(eq.value);
      if (!eq.value.is_true()) return Match::no;
    }
    // Elements without dynamic attributes are left out, which keeps the hole numbers without gaps.
    if (!pairs.empty()) holes.push_back(std::move(pairs));
    std::string_view tag_text = vm.heap.as_str(parts[0]).value_or("");
    if (std::find(kVoidElements.begin(), kVoidElements.end(), tag_text) != kVoidElements.end()) return Match::yes;
    VmResult children = vm.getattr(el, name_of(vm, ViewName::children));
    if (children.is_err()) return fail(children.value);
    roots.push(children.value);
    VmResult items = vm.collect_iterable(children.value);
    if (items.is_err()) return fail(items.value);
    roots.push(items.value);
    std::vector<Value> kids = vm.heap.get(items.value).items();
    for (Value child : kids) {
      // The type must be exactly the registered one. An instance of a subclass becomes a marker,
      // and so does every child while no element class is registered.
      if (!vm.ui.view_element.is_none() && vm.type_of(child) == vm.ui.view_element) {
        Match m = element(child);
        if (m != Match::yes) return m;
      } else {
        markers.push_back(child);
      }
    }
    return Match::yes;
  }
};

// Stores the script-side classes and functions given by keyword. Slots that are not named keep
// their earlier value.
VmResult v_setup(Vm& vm, Args, Kw kwargs) {
  UiState& ui = vm.ui;
  auto slot_for = [&](std::string_view k) -> Value* {
    if (k == "Element") return &ui.view_element;
    if (k == "Text") return &ui.view_text;
    if (k == "Mounted") return &ui.view_mounted;
    if (k == "StreamRenderer") return &ui.view_stream_renderer;
    if (k == "module") return &ui.view_module;
    if (k == "build_template") return &ui.view_build_template;
    if (k == "apply_attr") return &ui.view_apply_attr;
    if (k == "listen") return &ui.view_listen;
    if (k == "build_nodes") return &ui.view_build_nodes;
    return nullptr;
  };
  // Names are checked in a pass of their own, so an unknown keyword changes no slot and the second
  // pass can dereference slot_for's result without a test.
  for (const KwArg& kw : kwargs) {
    std::string_view k = vm.heap.as_str(kw.name).value_or("");
    if (!slot_for(k))
      return raise_error(vm, ExceptionClass::type_error, fmt::format("_view.setup(): unknown keyword '{}'", k));
  }
  for (const KwArg& kw : kwargs) *slot_for(vm.heap.as_str(kw.name).value_or("")) = kw.value;
  return VmResult::ok(kNone);
}

// Returns the new root's node id, or None when the template path does not apply. Each None is
// returned before any command is written or any id taken, so the caller can still build the
// element another way. An error, by contrast, can come after commands are already in the buffer.
VmResult v_build_template(Vm& vm, Args args, Kw) {
  if (args.size() < 3) return raise_error(vm, ExceptionClass::type_error, "build_template(element, renderer, cache)");
  Value element = args[0], renderer = args[1], cache = args[2];
  UiState& ui = vm.ui;
  if (cache.is_none() || ui.view_stream_renderer.is_none() ||
      !vm.is_subclass(vm.type_of(renderer), ui.view_stream_renderer))
    return VmResult::ok(kNone);
  TempRoots roots(vm.temp_roots);
  VmResult hydration = vm.getattr(renderer, name_of(vm, ViewName::hydration));
  if (hydration.is_err()) return hydration;
  // A renderer that is hydrating, or that has hydration markers switched on, does not use
  // templates.
  if (!hydration.value.is_none()) return VmResult::ok(kNone);
  VmResult markers = vm.getattr(renderer, name_of(vm, ViewName::hydration_markers));
  if (markers.is_err()) return markers;
  roots.push(markers.value);
  VmResult on = vm.truth(markers.value);
  if (on.is_err()) return on;
  if (on.value.is_true()) return VmResult::ok(kNone);

  DictFound found = vm.dict_lookup(cache, name_of(vm, ViewName::template_));
  if (found.kind == DictFound::Error) return VmResult::err(found.value);
  if (found.kind != DictFound::Found) return VmResult::ok(kNone);
  Value entry = found.value;
  roots.push(entry);
  VmResult specs_v = vm.getattr(entry, name_of(vm, ViewName::specs));
  if (specs_v.is_err()) return specs_v;
  roots.push(specs_v.value);
  VmResult specs = vm.collect_iterable(specs_v.value);
  if (specs.is_err()) return specs;
  roots.push(specs.value);
  VmResult el_ns = vm.getattr(element, name_of(vm, ViewName::ns));
  if (el_ns.is_err()) return el_ns;
  roots.push(el_ns.value);
  VmResult entry_ns = vm.getattr(entry, name_of(vm, ViewName::ns));
  if (entry_ns.is_err()) return entry_ns;
  roots.push(entry_ns.value);
  VmResult same_ns = vm.eq_bool(el_ns.value, entry_ns.value);
  if (same_ns.is_err()) return same_ns;
  // The same tags in another namespace do not count as a match.
  if (!same_ns.value.is_true()) return VmResult::ok(kNone);

  std::vector<Value> spec_list = vm.heap.get(specs.value).items();
  Matcher m{vm, spec_list, roots, 0, {}, {}, kNone};
  Match got = m.element(element);
  if (got == Match::error) return VmResult::err(m.error);
  // An unused spec means that the template has more elements than this tree, which is no match
  // either.
  if (got == Match::no || m.cursor != spec_list.size()) return VmResult::ok(kNone);

  DomBuffer& buf = ui.dom;
  int32_t tid;
  VmResult tid_v = vm.getattr(entry, name_of(vm, ViewName::tid));
  // A missing or None tid means the template has not been defined yet. The first use sends the
  // HTML and stores the number on the entry; later uses only clone it.
  if (tid_v.is_err() || tid_v.value.is_none()) {
    VmResult html = vm.getattr(entry, name_of(vm, ViewName::html));
    if (html.is_err()) return html;
    roots.push(html.value);
    auto text = vm.to_str(html.value);
    if (!text) return VmResult::err(text.error());
    tid = int32_t(buf.next_template_id++);
    // The definition has to precede the clone command that refers to tid.
    buf.put_id_str(op(DomOp::define_template), tid, *text);
    VmResult stored = vm.setattr(entry, name_of(vm, ViewName::tid), Value::small_int(tid));
    if (stored.is_err()) return stored;
  } else {
    tid = id_value(vm, tid_v.value);
  }
  int32_t root = take_node_id(vm);
  put_ids(buf, DomOp::clone, {root, tid});
  const int32_t k = int32_t(m.holes.size()), j = int32_t(m.markers.size());
  // Ids are given out as one block, attribute holes first and child markers after them. With first
  // = 10, k = 2 and j = 1, the holes are 10 and 11, the marker is 12 and the next free id is 13.
  int32_t first = int32_t(buf.next_node_id);
  if (k + j != 0) {
    // The block is reserved before anything is bound, because binding and text creation may take
    // ids of their own.
    buf.next_node_id += uint32_t(k + j);
    put_ids(buf, DomOp::find_holes, {root, first, k, j});
    buf.put_u8(0);
  }
  for (int32_t h = 0; h < k; ++h)
    for (auto [key, value] : m.holes[size_t(h)]) {
      // Hole h belongs to id first + h, so Matcher's visiting order must agree with the order in
      // which find_holes numbers the nodes.
      VmResult r = bind_attr(vm, first + h, key, value, renderer);
      if (r.is_err()) return r;
    }
  for (int32_t i = 0; i < j; ++i) {
    Value c = m.markers[size_t(i)];
    int32_t marker = first + k + i;
    if (!ui.view_text.is_none() && vm.type_of(c) == ui.view_text) {
      VmResult value = vm.getattr(c, name_of(vm, ViewName::value));
      if (value.is_err()) return value;
      roots.push(value.value);
      auto text = vm.to_str(value.value);
      if (!text) return VmResult::err(text.error());
      int32_t t = take_node_id(vm);
      buf.put_id_str(op(DomOp::create_text), t, *text);
      // The new text node takes the marker's place, so static text needs no hole.
      put_ids(buf, DomOp::replace, {-marker, t, marker});
    } else if (!ui.view_mounted.is_none() && vm.type_of(c) == ui.view_mounted) {
      VmResult nodes = vm.getattr(c, name_of(vm, ViewName::nodes));
      if (nodes.is_err()) return nodes;
      roots.push(nodes.value);
      VmResult items = vm.collect_iterable(nodes.value);
      if (items.is_err()) return items;
      // These nodes already exist, so each is only inserted, in list order and against the same
      // marker. An empty list writes nothing.
      for (Value n : vm.heap.get(items.value).items())
        put_ids(buf, DomOp::insert, {-marker, id_value(vm, n), marker});
    } else {
      // Anything else, including instances of subclasses of the two classes above, is left to a
      // child hole at the marker.
      VmResult hole = make_child_hole(vm, renderer, -marker, c, marker);
      if (hole.is_err()) return hole;
    }
  }
  // Checked once the whole tree has been bound. If it fails, the error is returned in place of the
  // root id.
  VmResult f = flush_if_full(vm);
  if (f.is_err()) return f;
  return VmResult::ok(Value::small_int(root));
}

}  // namespace

VmResult init_view_module(Vm& vm) {
  VmResult core = vm.import_module("_core");
  if (core.is_err()) return core;
  // The names must be interned before build_template can run, since it looks up its attributes
  // through name_of.
  intern_view_names(vm);
  Value module = new_native_module(vm, "_view");
  TempRoots roots(vm.temp_roots);
  // Keeps the module alive while the calls below allocate.
  roots.push(module);
  add_module_function(vm, module, "setup", v_setup);
  add_module_function(vm, module, "build_template", v_build_template);
  // Evaluated once, when the module is created: true only if the VM has a JavaScript host at that
  // moment.
  add_module_value(vm, module, "available", Value::boolean(vm.js_host != nullptr));
  return VmResult::ok(module);
}

}  // namespace tessaran::ui
