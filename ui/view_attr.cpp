// Attribute keys and their writing: the classification of a key (cached
// per key), binding one attribute of a template node (a hole for a callable
// value, commands now for any other), the commands for one attribute value,
// and the removal of a delegated event handler.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ui/dom.h"
#include "ui/graph.h"
#include "ui/holes.h"
#include "ui/names.h"
#include "ui/view.h"

namespace tessaran::ui {

namespace {

// bind_attr hands an event outside this set to vm.ui.view_listen instead of storing it in the
// renderer's handlers dict.
constexpr std::array<std::string_view, 25> kDelegatedEvents = {
    "beforeinput", "change", "click", "contextmenu", "dblclick", "focusin", "focusout",
    "input", "keydown", "keypress", "keyup", "mousedown", "mousemove", "mouseout",
    "mouseover", "mouseup", "pointerdown", "pointermove", "pointerout", "pointerover",
    "pointerup", "submit", "touchend", "touchmove", "touchstart"};
// Looked up by mapped name for plain attributes and the prop prefix alike, so value and prop_value
// both write the property.
constexpr std::array<std::string_view, 8> kProperties = {
    "value", "muted", "volume", "checked", "selected", "innerHTML", "textContent", "currentTime"};
// Truth decides whether these attributes are present: disabled=0 removes the attribute, while 0
// under a name outside both tables is written as text.
constexpr std::array<std::string_view, 12> kBooleanAttrs = {
    "open", "loop", "hidden", "disabled", "readonly", "required", "multiple", "autoplay",
    "controls", "reversed", "autofocus", "novalidate"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

std::string dashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Drops one trailing underscore, then turns the remaining ones into dashes: type_ gives type,
// data_id gives data-id and a__ gives a-.
std::string mapped_name(std::string_view s) {
  if (s == "cls" || s == "class_") return "class";
  if (s == "for_") return "for";
  if (s.empty()) return {};
  if (s.ends_with('_')) s.remove_suffix(1);
  return dashed(s);
}

// The rest after one of the two prefix spellings, when at least one
// character follows.
std::optional<std::string_view> after(std::string_view key, std::string_view stem) {
  for (char sep : {'_', ':'}) {
    // The length test comes first and keeps key[stem.size()] in range. The key on_ has nothing
    // after its separator, so it fails here and ends up as a plain attribute.
    if (key.size() > stem.size() + 1 && key.starts_with(stem) && key[stem.size()] == sep)
      return key.substr(stem.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

// The first match wins. Event, property and binding names keep their underscores, while class
// toggles and styles are dashed: on_my_event gives my_event, but style_font_size gives font-size.
ParsedKey classify_attr_key(std::string_view key) {
  if (key == "class" || key == "cls" || key == "class_") return {AttrKind::class_attr, "class"};
  if (key == "ref") return {AttrKind::ref, "ref"};
  if (auto r = after(key, "oncapture")) return {AttrKind::capture_event, std::string(*r)};
  if (auto r = after(key, "on")) return {AttrKind::event, std::string(*r)};
  if (auto r = after(key, "prop")) return {AttrKind::property, std::string(*r)};
  if (auto r = after(key, "class")) return {AttrKind::class_toggle, dashed(*r)};
  if (auto r = after(key, "style")) return {AttrKind::style, dashed(*r)};
  if (auto r = after(key, "bind")) return {AttrKind::binding, std::string(*r)};
  // Only the colon spelling is a prefix here: attr:on_click becomes the plain attribute on-click,
  // while attr_x falls through and becomes attr-x.
  if (key.size() > 5 && key.starts_with("attr:")) return {AttrKind::attribute, mapped_name(key.substr(5))};
  return {AttrKind::attribute, mapped_name(key)};
}

// The cache is indexed by the key's bits, which can come to stand for another string once a heap
// slot is reused. An entry therefore counts only while its stored text equals the key's text;
// otherwise it is overwritten in place. A key that is not a str is read as empty text.
const AttrKeyEntry& parse_attr_key(Vm& vm, Value key) {
  std::string_view text = vm.heap.as_str(key).value_or("");
  auto it = vm.ui.attr_keys.find(key.bits());
  if (it != vm.ui.attr_keys.end() && it->second.key == text) return it->second;
  ParsedKey p = classify_attr_key(text);
  AttrKeyEntry& e = vm.ui.attr_keys[key.bits()];
  e = AttrKeyEntry{std::string(text), uint8_t(p.kind), std::move(p.target)};
  return e;
}

int32_t id_value(Vm& vm, Value v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  // Keeps the low 32 bits, going through unsigned types so that a large value wraps: 2^32 + 5
  // gives 5. A value that is neither bool nor integer gives 0.
  if (std::optional<int64_t> i = vm.as_i64(v)) return int32_t(uint32_t(uint64_t(*i)));
  return 0;
}

// Looks at the key, and for class at whether the value is a dict. It does not test for callables,
// so the template matcher makes that test itself.
bool is_static_attr(Vm& vm, Value key, Value value) {
  AttrKind k = AttrKind(parse_attr_key(vm, key).kind);
  return k == AttrKind::attribute || (k == AttrKind::class_attr && !vm.heap.is_kind(value, ObjectKind::Dict));
}

// Each branch converts the value before it writes to the buffer, so a failing truth test or str
// conversion returns its error without leaving a partial command behind.
VmResult write_attr_command(Vm& vm, int32_t id, AttrKind kind, std::string_view t, Value v) {
  DomBuffer& b = vm.ui.dom;
  auto truth = [&]() -> std::expected<bool, Value> {
    VmResult r = vm.truth(v);
    if (r.is_err()) return std::unexpected(r.value);
    return r.value.is_true();
  };
  auto text = [&]() { return vm.to_str(v); };
  auto boolean_attr = [&]() -> VmResult {
    auto on = truth();
    if (!on) return VmResult::err(on.error());
    // Presence alone carries the meaning, so the attribute is set to an empty string.
    if (*on) b.put_id_str_str(op(DomOp::set_attr), id, t, "");
    else b.put_id_str(op(DomOp::remove_attr), id, t);
    return VmResult::ok(kNone);
  };
  switch (kind) {
    case AttrKind::class_toggle: {
      auto on = truth();
      if (!on) return VmResult::err(on.error());
      b.put_id_str_flag(op(DomOp::toggle_class), id, t, *on);
      return VmResult::ok(kNone);
    }
    case AttrKind::style: {
      // None and False remove the style property; True is written as text like other values.
      if (v.is_none() || v.is_false()) {
        b.put_id_str(op(DomOp::remove_style), id, t);
        return VmResult::ok(kNone);
      }
      auto s = text();
      if (!s) return VmResult::err(s.error());
      b.put_id_str_str(op(DomOp::set_style), id, t, *s);
      return VmResult::ok(kNone);
    }
    case AttrKind::attribute:
    case AttrKind::property: {
      // The table decides between property and attribute, not the kind: a prop key whose name is
      // not listed goes on to the attribute path below.
      if (one_of(kProperties, t)) {
        if (v.is_bool()) {
          b.put_id_str_flag(op(DomOp::set_prop_bool), id, t, v.as_bool());
        } else if (v.is_none()) {
          b.put_id_str_str(op(DomOp::set_prop), id, t, "");
        } else {
          auto s = text();
          if (!s) return VmResult::err(s.error());
          b.put_id_str_str(op(DomOp::set_prop), id, t, *s);
        }
        return VmResult::ok(kNone);
      }
      // A bool under any other name also means present or absent: data_x=True sets an empty data-x
      // and False removes it.
      if (one_of(kBooleanAttrs, t) || v.is_bool()) return boolean_attr();
      if (v.is_none()) {
        b.put_id_str(op(DomOp::remove_attr), id, t);
        return VmResult::ok(kNone);
      }
      auto s = text();
      if (!s) return VmResult::err(s.error());
      b.put_id_str_str(op(DomOp::set_attr), id, t, *s);
      return VmResult::ok(kNone);
    }
    // The kinds that bind_attr routes elsewhere, such as events and refs, write nothing here.
    default: return VmResult::ok(kNone);
  }
}

VmResult bind_attr(Vm& vm, int32_t id, Value key, Value value, Value renderer) {
  const AttrKeyEntry& e = parse_attr_key(vm, key);
  const AttrKind kind = AttrKind(e.kind);
  // A copy, because the calls below may run script code that parses more keys, and the cached
  // entry could be overwritten meanwhile.
  std::string target = e.target;
  TempRoots roots(vm.temp_roots);
  roots.push(key);
  roots.push(value);
  roots.push(renderer);
  switch (kind) {
    case AttrKind::capture_event:
    case AttrKind::binding:
    case AttrKind::ref:
    case AttrKind::class_attr: {
      // The script function receives the original key, not the parsed target. Its result is
      // dropped and only an error is passed on.
      VmResult r = call_rooted(vm, vm.ui.view_apply_attr, {Value::small_int(id), key, value, renderer});
      return r.is_err() ? r : VmResult::ok(kNone);
    }
    case AttrKind::event: {
      VmResult dispatcher = vm.getattr(renderer, name_of(vm, ViewName::dispatcher));
      if (dispatcher.is_err()) return dispatcher;
      Value event = vm.new_str(target);
      roots.push(event);
      // Delegation needs both a dispatcher on the renderer and a listed event; otherwise the
      // script side attaches the listener.
      if (dispatcher.value.is_none() || !one_of(kDelegatedEvents, target)) {
        VmResult r = call_rooted(vm, vm.ui.view_listen, {Value::small_int(id), event, value, renderer});
        return r.is_err() ? r : VmResult::ok(kNone);
      }
      VmResult handlers = vm.getattr(renderer, name_of(vm, ViewName::handlers));
      if (handlers.is_err()) return handlers;
      roots.push(handlers.value);
      // The dict key is the pair of node id and event name, so binding the same event on the same
      // node again replaces the earlier entry.
      Value slot = vm.new_tuple({Value::small_int(id), event});
      roots.push(slot);
      // The current owner is stored beside the handler.
      Value entry = vm.new_tuple({value, vm.ui.current_owner});
      roots.push(entry);
      VmResult set = vm.dict_set_item(handlers.value, slot, entry);
      if (set.is_err()) return set;
      // Written only after the handler is stored, so a failed dict write sends no listen command.
      vm.ui.dom.put_id_str(op(DomOp::listen), id, target);
      // Disposing the owner removes the handler again.
      if (is_reactive_node(vm, vm.ui.current_owner)) {
        // The tuple has the layout that drop_delegated_handler unpacks: renderer, node id, event.
        // Change both together.
        Value cleanup = vm.new_tuple({renderer, Value::small_int(id), event});
        node_of(vm, vm.ui.current_owner).cleanups.push_back(cleanup);
      }
      return VmResult::ok(kNone);
    }
    default: break;
  }
  // A callable becomes a hole. Its binding records the kind, name and element that
  // write_attr_command would need for a plain value.
  if (is_callable_value(vm, value)) {
    auto binding = std::make_unique<HoleBinding>();
    binding->kind = uint8_t(kind);
    binding->attr_name = target;
    binding->renderer = renderer;
    binding->element = id;
    return start_hole(vm, value, std::move(binding));
  }
  return write_attr_command(vm, id, kind, target, value);
}

VmResult drop_delegated_handler(Vm& vm, Value tuple) {
  // A tuple of another shape, or one whose node or renderer does not fit, is ignored without an
  // error.
  if (vm.tuple_size(tuple) != 3) return VmResult::ok(kNone);
  Value renderer = vm.tuple_item(tuple, 0), node = vm.tuple_item(tuple, 1), event = vm.tuple_item(tuple, 2);
  if (!vm.as_i64(node) || node.is_bool() || vm.ui.view_stream_renderer.is_none()) return VmResult::ok(kNone);
  if (!vm.is_subclass(vm.type_of(renderer), vm.ui.view_stream_renderer)) return VmResult::ok(kNone);
  TempRoots roots(vm.temp_roots);
  roots.push(tuple);
  VmResult handlers = vm.getattr(renderer, name_of(vm, ViewName::handlers));
  if (handlers.is_err()) return handlers;
  roots.push(handlers.value);
  // A fresh tuple finds the entry that bind_attr stored because dict lookup compares tuples by
  // their items, not by identity.
  Value slot = vm.new_tuple({node, event});
  roots.push(slot);
  DictFound f = vm.dict_remove(handlers.value, slot);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  // unlisten is written only when an entry was really removed, so a second run for the same node
  // and event sends nothing.
  if (f.kind == DictFound::Found) {
    auto name = vm.to_str(event);
    if (!name) return VmResult::err(name.error());
    vm.ui.dom.put_id_str(op(DomOp::unlisten), id_value(vm, node), *name);
  }
  return VmResult::ok(kNone);
}

}  // namespace tessaran::ui
