// The _dom module: one function per DOM command, each checking all its
// arguments before it appends anything, then flushing by size (release
// excepted); plus flush, query, node and id_of, which talk to the host.
#include <fmt/format.h>

#include <expected>

#include "ui/dom.h"
#include "ui/graph.h"
#include "vm/js_host.h"
#include "lib/modules/registry.h"

namespace tessaran::ui {

namespace {

using Args = std::span<const Value>;
using Kw = std::span<const KwArg>;

// Reads node ids as well as counts and the query kind. Bools are tested first, so True gives 1 and
// False gives 0. A missing or non-integer argument gives a TypeError that names it.
std::expected<int32_t, Value> id_arg(Vm& vm, Args args, size_t i, std::string_view name) {
  if (i < args.size()) {
    Value v = args[i];
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    // Only the low 32 bits are kept, by way of unsigned types: 4294967301 (2^32 + 5) becomes 5,
    // and -1 stays -1.
    if (std::optional<int64_t> n = vm.as_i64(v)) return int32_t(uint32_t(uint64_t(*n)));
  }
  return std::unexpected(vm.new_error(ExceptionClass::type_error, fmt::format("_dom: {} must be a node id", name)));
}

// Only a missing argument is refused here. Whatever is present goes through vm.to_str, so an
// argument need not be a string, and an error from that conversion is passed to the caller.
std::expected<std::string, Value> text_arg(Vm& vm, Args args, size_t i, std::string_view name) {
  if (i >= args.size())
    return std::unexpected(vm.new_error(ExceptionClass::type_error, fmt::format("_dom: missing {}", name)));
  return vm.to_str(args[i]);
}

// A missing flag counts as false. A present one is judged by its truth value, and that test can
// itself fail.
std::expected<bool, Value> flag_arg(Vm& vm, Args args, size_t i) {
  if (i >= args.size()) return false;
  VmResult t = vm.truth(args[i]);
  if (t.is_err()) return std::unexpected(t.value);
  return t.value.is_true();
}

// Declares var and returns its error from the enclosing function, so later lines may read *var
// freely. It expands to several statements and therefore cannot be the body of an if without
// braces.
#define TRY_ARG(var, expr)                       \
  auto var = (expr);                             \
  if (!var) return VmResult::err(var.error());

DomBuffer& buf(Vm& vm) { return vm.ui.dom; }

// The size check comes after the append, so the command that crosses the limit leaves in the same
// flush. A failed flush replaces the result, and the script then gets the error instead of the new
// id.
VmResult appended(Vm& vm, Value result) {
  VmResult f = flush_if_full(vm);
  return f.is_err() ? f : VmResult::ok(result);
}

// Template ids have their own counter, so template 3 and node 3 can exist side by side. The id is
// chosen on this side, which lets the script use it before the host has seen the command. The text
// is converted first, so a failed conversion uses up no id.
VmResult d_define_template(Vm& vm, Args args, Kw) {
  TRY_ARG(html, text_arg(vm, args, 0, "html"));
  int32_t id = int32_t(buf(vm).next_template_id++);
  buf(vm).put_id_str(op(DomOp::define_template), id, *html);
  return appended(vm, Value::small_int(id));
}

// The new node id is written before the template id. With next_node_id at 7 and template 2, the
// command carries 7, 2 and the script gets 7.
VmResult d_clone(Vm& vm, Args args, Kw) {
  TRY_ARG(tpl, id_arg(vm, args, 0, "template"));
  int32_t id = take_node_id(vm);
  put_ids(buf(vm), DomOp::clone, {id, *tpl});
  return appended(vm, Value::small_int(id));
}

// Reserves one consecutive block of node ids for elements and markers together and returns the
// first. With next_node_id at 10, 2 elements and 3 markers, it returns 10, the block is 10 to 14,
// and the next free id is 15.
VmResult d_find_holes(Vm& vm, Args args, Kw) {
  TRY_ARG(root, id_arg(vm, args, 0, "root"));
  TRY_ARG(ne, id_arg(vm, args, 1, "n_elements"));
  TRY_ARG(nm, id_arg(vm, args, 2, "n_markers"));
  TRY_ARG(flag, flag_arg(vm, args, 3));
  int32_t first = int32_t(buf(vm).next_node_id);
  buf(vm).next_node_id += uint32_t(*ne) + uint32_t(*nm);
  put_ids(buf(vm), DomOp::find_holes, {*root, first, *ne, *nm});
  // put_ids writes only 32-bit values, so the flag follows as a single byte of the same command.
  // Nothing may be appended between the two.
  buf(vm).put_u8(*flag ? 1 : 0);
  return appended(vm, Value::small_int(first));
}

// The text is converted before the id is taken, so a failing argument leaves both the counter and
// the buffer as they were.
VmResult create_with_text(Vm& vm, Args args, DomOp o, std::string_view name) {
  TRY_ARG(text, text_arg(vm, args, 0, name));
  int32_t id = take_node_id(vm);
  buf(vm).put_id_str(op(o), id, *text);
  return appended(vm, Value::small_int(id));
}
VmResult d_create_element(Vm& vm, Args args, Kw) { return create_with_text(vm, args, DomOp::create_element, "tag"); }
VmResult d_create_text(Vm& vm, Args args, Kw) { return create_with_text(vm, args, DomOp::create_text, "text"); }
VmResult d_create_comment(Vm& vm, Args args, Kw) { return create_with_text(vm, args, DomOp::create_comment, "text"); }

// node, text: set_text, remove_attr, remove_style, listen, unlisten.
VmResult node_text(Vm& vm, Args args, DomOp o) {
  TRY_ARG(node, id_arg(vm, args, 0, "node"));
  TRY_ARG(text, text_arg(vm, args, 1, "text"));
  buf(vm).put_id_str(op(o), *node, *text);
  return appended(vm, kNone);
}
VmResult d_set_text(Vm& vm, Args args, Kw) { return node_text(vm, args, DomOp::set_text); }
VmResult d_remove_attr(Vm& vm, Args args, Kw) { return node_text(vm, args, DomOp::remove_attr); }
VmResult d_remove_style(Vm& vm, Args args, Kw) { return node_text(vm, args, DomOp::remove_style); }
VmResult d_listen(Vm& vm, Args args, Kw) { return node_text(vm, args, DomOp::listen); }
VmResult d_unlisten(Vm& vm, Args args, Kw) { return node_text(vm, args, DomOp::unlisten); }

VmResult node_name_value(Vm& vm, Args args, DomOp o) {
  TRY_ARG(node, id_arg(vm, args, 0, "node"));
  TRY_ARG(name, text_arg(vm, args, 1, "name"));
  TRY_ARG(value, text_arg(vm, args, 2, "value"));
  buf(vm).put_id_str_str(op(o), *node, *name, *value);
  return appended(vm, kNone);
}
VmResult d_set_attr(Vm& vm, Args args, Kw) { return node_name_value(vm, args, DomOp::set_attr); }
VmResult d_set_prop(Vm& vm, Args args, Kw) { return node_name_value(vm, args, DomOp::set_prop); }
VmResult d_set_style(Vm& vm, Args args, Kw) { return node_name_value(vm, args, DomOp::set_style); }

// Unlike the value in node_name_value, the flag may be left out: toggle_class(5, "on") writes a
// false flag.
VmResult node_name_flag(Vm& vm, Args args, DomOp o) {
  TRY_ARG(node, id_arg(vm, args, 0, "node"));
  TRY_ARG(name, text_arg(vm, args, 1, "name"));
  TRY_ARG(flag, flag_arg(vm, args, 2));
  buf(vm).put_id_str_flag(op(o), *node, *name, *flag);
  return appended(vm, kNone);
}
VmResult d_set_prop_bool(Vm& vm, Args args, Kw) { return node_name_flag(vm, args, DomOp::set_prop_bool); }
VmResult d_toggle_class(Vm& vm, Args args, Kw) { return node_name_flag(vm, args, DomOp::toggle_class); }

// Parses the ids into a local array first and writes the opcode only when all are good, so a bad
// last argument cannot leave half a command in the buffer. The array limits names to three
// entries.
VmResult ids_command(Vm& vm, Args args, DomOp o, std::initializer_list<std::string_view> names) {
  int32_t ids[3];
  size_t k = 0;
  for (std::string_view n : names) {
    TRY_ARG(id, id_arg(vm, args, k, n));
    ids[k++] = *id;
  }
  buf(vm).put_u8(op(o));
  for (size_t i = 0; i < k; ++i) buf(vm).put_i32(ids[i]);
  // Since release does not flush here, it can fail only on its argument, never for want of a host.
  // Its bytes wait for a later flush.
  if (o == DomOp::release) return VmResult::ok(kNone);
  return appended(vm, kNone);
}
VmResult d_append(Vm& vm, Args args, Kw) { return ids_command(vm, args, DomOp::append, {"parent", "node"}); }
VmResult d_insert(Vm& vm, Args args, Kw) {
  return ids_command(vm, args, DomOp::insert, {"parent", "node", "anchor"});
}
VmResult d_remove(Vm& vm, Args args, Kw) { return ids_command(vm, args, DomOp::remove, {"parent", "node"}); }
VmResult d_replace(Vm& vm, Args args, Kw) { return ids_command(vm, args, DomOp::replace, {"parent", "new", "old"}); }
VmResult d_release(Vm& vm, Args args, Kw) { return ids_command(vm, args, DomOp::release, {"node"}); }

VmResult d_set_dispatcher(Vm& vm, Args args, Kw) {
  int32_t handle = 0;
  if (args.empty() || !as_js_object(vm, args[0], &handle))
    return raise_error(vm, ExceptionClass::type_error, "_dom.set_dispatcher needs a JavaScript function (create_proxy)");
  put_ids(buf(vm), DomOp::set_dispatcher, {handle});
  // Kept in the UI state rather than on the temporary roots, which callers
  // truncate: the host may call it for the Vm's whole life.
  vm.ui.dispatcher = args[0];
  // Flushes whatever the size, so the host learns of the dispatcher at once. The value is stored
  // before this, so it stays set even if the flush fails.
  return buf(vm).flush(vm);
}

// Goes behind the commands already waiting, so the host receives those first, and is sent without
// waiting for the buffer to fill.
VmResult d_teardown(Vm& vm, Args, Kw) {
  buf(vm).put_u8(op(DomOp::teardown));
  return buf(vm).flush(vm);
}

// With an empty buffer this succeeds even without a host, because DomBuffer::flush tests for
// emptiness first.
VmResult d_flush(Vm& vm, Args, Kw) { return buf(vm).flush(vm); }

// Flushes, then gives the host (or the no-host error).
const JsHost* flushed_host(Vm& vm, Value* error) {
  // The host must have the waiting commands before it is asked anything: a node from
  // create_element may so far exist only as bytes in the buffer.
  VmResult f = buf(vm).flush(vm);
  if (f.is_err()) {
    *error = f.value;
    return nullptr;
  }
  // Still needed after a successful flush, which does not look for a host when the buffer is
  // empty.
  return js_host(vm, error);
}

// A host that has no query function answers 0.
VmResult d_query(Vm& vm, Args args, Kw) {
  TRY_ARG(kind, id_arg(vm, args, 0, "kind"));
  TRY_ARG(node, id_arg(vm, args, 1, "node"));
  Value error;
  const JsHost* host = flushed_host(vm, &error);
  if (!host) return VmResult::err(error);
  return VmResult::ok(vm.new_int(host->query ? host->query(*kind, *node) : 0));
}

// A handle of -1 means there is no such node and gives None, as does a host without a node
// function. Other handles are wrapped in a new JsObject.
VmResult d_node(Vm& vm, Args args, Kw) {
  TRY_ARG(node, id_arg(vm, args, 0, "node"));
  Value error;
  const JsHost* host = flushed_host(vm, &error);
  if (!host) return VmResult::err(error);
  int32_t handle = host->node ? host->node(*node) : -1;
  if (handle == -1) return VmResult::ok(kNone);
  return VmResult::ok(new_js_object(vm, handle));
}

// A bool or integer is taken as an id already, cut to 32 bits as in id_arg, and returned without a
// flush or a host. Only a JsObject is looked up in the host, after a flush.
VmResult d_id_of(Vm& vm, Args args, Kw) {
  Value x = args.empty() ? kUndef : args[0];
  if (x.is_bool()) return VmResult::ok(Value::small_int(x.as_bool() ? 1 : 0));
  if (std::optional<int64_t> n = vm.as_i64(x)) return VmResult::ok(Value::small_int(int32_t(uint32_t(uint64_t(*n)))));
  int32_t handle = 0;
  if (!as_js_object(vm, x, &handle))
    return raise_error(vm, ExceptionClass::type_error, "_dom.id_of needs a JavaScript node");
  Value error;
  const JsHost* host = flushed_host(vm, &error);
  if (!host) return VmResult::err(error);
  return VmResult::ok(vm.new_int(host->id_of ? host->id_of(handle) : 0));
}

#undef TRY_ARG

}  // namespace

// The module stays on the temporary roots while its entries are added. The value of available is
// taken once, here, so it does not follow a host that is set later.
VmResult init_dom_module(Vm& vm) {
  Value module = new_native_module(vm, "_dom");
  TempRoots roots(vm.temp_roots);
  roots.push(module);
  static constexpr struct {
    const char* name;
    NativeFn fn;
  } kFunctions[] = {
      {"define_template", d_define_template}, {"clone", d_clone}, {"find_holes", d_find_holes},
      {"create_element", d_create_element}, {"create_text", d_create_text}, {"create_comment", d_create_comment},
      {"set_text", d_set_text}, {"set_attr", d_set_attr}, {"remove_attr", d_remove_attr},
      {"set_prop", d_set_prop}, {"set_prop_bool", d_set_prop_bool}, {"toggle_class", d_toggle_class},
      {"set_style", d_set_style}, {"remove_style", d_remove_style}, {"append", d_append},
      {"insert", d_insert}, {"remove", d_remove}, {"replace", d_replace}, {"listen", d_listen},
      {"unlisten", d_unlisten}, {"release", d_release}, {"set_dispatcher", d_set_dispatcher},
      {"teardown", d_teardown}, {"flush", d_flush}, {"query", d_query}, {"node", d_node}, {"id_of", d_id_of},
  };
  for (const auto& f : kFunctions) add_module_function(vm, module, f.name, f.fn);
  add_module_value(vm, module, "available", Value::boolean(vm.js_host != nullptr));
  return VmResult::ok(module);
}

}  // namespace tessaran::ui
