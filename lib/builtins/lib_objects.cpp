// Builtins for objects, attributes and code: type tests, attribute access by
// name, identity and hashing, formatting, the running frame's namespaces,
// compile/exec, __import__ and __build_class__. The real work is the Vm's;
// these only read their arguments and word their refusals.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Implements global functions that inspect objects, reach attributes by name, or run code and
// imports. A typical call checks its argument count, converts names or text, makes one or two Vm
// calls and turns the outcome into a Python value. Errors come back as VmResult values and pass
// through untouched, except where getattr and hasattr turn an AttributeError into an answer.
// Several functions depend on the frame on top of vm.frames at the time of the call and need a
// fallback when there is none. Values that must outlive a call running Python code are held in
// TempRoots.
VmResult type_error(Vm& vm, std::string_view message) {
  return VmResult::err(vm.new_error(ExceptionClass::type_error, message));
}

// Decides which failures getattr and hasattr may absorb. Subclasses of AttributeError count as
// well, and a value that is not an exception never does.
bool is_attribute_error(Vm& vm, Value exc) {
  return vm.is_exception(exc) &&
         vm.is_subclass(vm.exception_object(exc).cls, vm.exc_class(ExceptionClass::attribute_error));
}

// The running frame's locals mapping (module and class bodies), else its
// globals; None with no frame.
Value frame_namespace(Vm& vm) {
  if (vm.frames.empty()) return kNone;
  const Frame& f = vm.frames.back();
  return f.locals.is_undef() ? f.globals : f.locals;
}

// Accepts any Value and adds nothing for a non-dict, so the None that frame_namespace gives
// without a frame needs no test in b_dir. Entries with an undef key and keys that are not strs are
// skipped.
void add_dict_keys(Vm& vm, Value dict, std::vector<std::string>& out) {
  if (!vm.heap.is_kind(dict, ObjectKind::Dict)) return;
  for (const DictEntry& e : vm.heap.get(dict).dict().entries())
    if (!e.key.is_undef())
      if (auto t = vm.heap.as_str(e.key)) out.emplace_back(*t);
}

// The same filter for a table held directly in C++, such as a class's dict, which has no Value of
// its own.
void add_table_keys(Vm& vm, const PyDict& table, std::vector<std::string>& out) {
  for (const DictEntry& e : table.entries())
    if (!e.key.is_undef())
      if (auto t = vm.heap.as_str(e.key)) out.emplace_back(*t);
}

// A name defined in several classes is added once for each of them; b_dir removes the repeats at
// the end.
void add_mro_keys(Vm& vm, Value cls, std::vector<std::string>& out) {
  if (!vm.is_class(cls)) return;
  // Copied: the MRO vector lives in a heap slot.
  std::vector<Value> mro(vm.class_mro(cls).begin(), vm.class_mro(cls).end());
  for (Value c : mro)
    if (vm.is_class(c)) add_table_keys(vm, vm.heap.get(c).cls()->dict, out);
}

// The code object compile() gives for a source (code object or text) and a
// file name.
VmResult compile_to_code(Vm& vm, Value source, std::string file_name) {
  // An existing code object is returned as it is: it needs no compiler, and file_name has no
  // effect on it.
  if (vm.heap.is_kind(source, ObjectKind::Code)) return VmResult::ok(source);
  std::expected<std::string, Value> text = vm.expect_str(source, "source");
  if (!text) return VmResult::err(text.error());
  if (!vm.compiler_hook)
    return VmResult::err(vm.new_error(ExceptionClass::runtime_error,
                                      "compile(): this runtime carries no compiler (the page runs bytecode)"));
  auto code = vm.compiler_hook(vm, *text, file_name);
  // The hook reports failure as text, which becomes the message of a SyntaxError.
  if (!code) return VmResult::err(vm.new_error(ExceptionClass::syntax_error, code.error()));
  return VmResult::ok(vm.heap.alloc(HeapObject::make_code(std::move(*code))));
}

}  // namespace

VmResult b_isinstance(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // One class, the usual case: the exact type, else the type's MRO.
  if (args.size() == 2 && vm.is_class(args[1])) [[likely]] {
    const Value cls = vm.type_of(args[0]);
    if (cls == args[1]) return VmResult::ok(kTrue);
    if (vm.is_class(cls))
      for (Value c : vm.class_mro(cls))
        if (c == args[1]) return VmResult::ok(kTrue);
    return VmResult::ok(kFalse);
  }
  // The count is only checked here because the path above has already established that there are
  // two arguments. What arrives is a tuple, a second argument of the wrong kind, or a wrong count.
  if (auto e = check_exact_args(vm, "isinstance", args, 2)) return VmResult::err(*e);
  Value info = args[1];
  if (!vm.is_class(info) && !vm.is_tuple(info))
    return type_error(vm, "isinstance() arg 2 must be a type, a tuple of types, or a union");
  return VmResult::ok(Value::boolean(vm.is_subclass(vm.type_of(args[0]), info)));
}

VmResult b_issubclass(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "issubclass", args, 2)) return VmResult::err(*e);
  if (!vm.is_class(args[0])) return type_error(vm, "issubclass() arg 1 must be a class");
  // The second argument may be a tuple, since this is the same call b_isinstance hands its tuples
  // to.
  return VmResult::ok(Value::boolean(vm.is_subclass(args[0], args[1])));
}

VmResult b_getattr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "getattr", args, 2, 3)) return VmResult::err(*e);
  std::expected<Value, Value> name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  VmResult r = vm.getattr(args[0], *name);
  // The default replaces only an AttributeError, and only when a third argument was given. Any
  // other error, such as a ValueError raised inside a property getter, still reaches the caller.
  if (r.is_err() && args.size() == 3 && is_attribute_error(vm, r.value)) return VmResult::ok(args[2]);
  return r;
}

VmResult b_setattr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "setattr", args, 3)) return VmResult::err(*e);
  std::expected<Value, Value> name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  VmResult r = vm.setattr(args[0], *name, args[2]);
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

// Performs the read and looks at how it ends, so a property getter runs with all its effects. Only
// an AttributeError means false; other errors are passed on, not reported as a missing attribute.
VmResult b_hasattr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "hasattr", args, 2)) return VmResult::err(*e);
  std::expected<Value, Value> name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  VmResult r = vm.getattr(args[0], *name);
  if (!r.is_err()) return VmResult::ok(Value::boolean(true));
  if (is_attribute_error(vm, r.value)) return VmResult::ok(Value::boolean(false));
  return r;
}

VmResult b_delattr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "delattr", args, 2)) return VmResult::err(*e);
  std::expected<Value, Value> name = expect_attr_name(vm, args[1]);
  if (!name) return VmResult::err(name.error());
  VmResult r = vm.delattr(args[0], *name);
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

VmResult b_callable(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "callable", args, 1)) return VmResult::err(*e);
  Value v = args[0];
  // Immediate values have no heap object whose kind could be read, so they are answered before the
  // switch.
  if (!v.is_ref()) return VmResult::ok(Value::boolean(false));
  bool result = false;
  switch (vm.heap.get(v).kind()) {
    case ObjectKind::Function:
    case ObjectKind::BuiltinFunction:
    case ObjectKind::Method:
    case ObjectKind::Type:
    case ObjectKind::StaticMethod:
    case ObjectKind::JsObject: result = true; break;
    // Looks for a call method without invoking it; undef means none was found.
    case ObjectKind::Instance: result = !vm.lookup_special(v, vm.names.call).is_undef(); break;
    case ObjectKind::ReactiveNode: {
      // Signals and memos are read by calling them; their classes carry the tag.
      Value cls = vm.type_of(v);
      if (vm.is_class(cls)) {
        BuiltinTypeTag tag = vm.heap.get(cls).cls()->tag;
        result = tag == BuiltinTypeTag::signal || tag == BuiltinTypeTag::memo;
      }
      break;
    }
    default: break;
  }
  return VmResult::ok(Value::boolean(result));
}

VmResult b_id(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "id", args, 1)) return VmResult::err(*e);
  Value v = args[0];
  // The id follows the heap slot, so two objects with equal contents in different slots have
  // different ids. Slot 5 gives 4101.
  if (v.is_ref()) return VmResult::ok(vm.new_int(int64_t(v.as_ref()) + 4096));
  // An immediate has no slot, so its id is the low 48 bits of its own word, which is never
  // negative.
  return VmResult::ok(vm.new_int(int64_t(v.bits() & ((uint64_t(1) << 48) - 1))));
}

VmResult b_hash(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "hash", args, 1)) return VmResult::err(*e);
  Value v = args[0];
  auto unhashable = [&] { return type_error(vm, fmt::format("unhashable type: '{}'", vm.type_name(v))); };
  if (vm.heap.is_kind(v, ObjectKind::Instance)) {
    Value m = vm.lookup_special(v, vm.names.hash);
    // A class that sets __hash__ = None opts out of hashing.
    if (m.is_none()) return unhashable();
    // A hash method written in Python is called here. A native one, such as the shared default,
    // falls through to vm.hash. This has to come before the __eq__ test, or a class defining both
    // methods would be refused.
    if (!m.is_undef() && !vm.heap.is_kind(m, ObjectKind::BuiltinFunction)) {
      const Value call_args[1] = {v};
      return vm.call(m, call_args, {});
    }
    // Its own __eq__ without its own __hash__: dict keys refuse it, so must hash().
    if (vm.heap.is_kind(vm.lookup_special(v, vm.names.eq), ObjectKind::Function)) return unhashable();
  }
  // The full protocol only differs for nesting too deep to hash (RecursionError).
  std::expected<uint64_t, Value> h = vm.hash(v);
  if (!h) return VmResult::err(h.error());
  // Keeps the low 62 bits, so a raw hash with all 64 bits set becomes 2^62 - 1, not a negative
  // int.
  return VmResult::ok(vm.new_int(int64_t(*h & (~uint64_t(0) >> 2))));
}

VmResult b_format(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "format", args, 1, 2)) return VmResult::err(*e);
  // Stays empty when no spec is passed, so format(x) and format(x, "") make the same Vm call.
  std::string spec;
  if (args.size() == 2) {
    std::expected<std::string, Value> s = vm.expect_str(args[1], "format spec");
    if (!s) return VmResult::err(s.error());
    spec = std::move(*s);
  }
  std::expected<std::string, Value> text = vm.format(args[0], spec);
  if (!text) return VmResult::err(text.error());
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult b_globals(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  if (vm.frames.empty()) return VmResult::ok(kNone);
  // This is the frame's own namespace and not a copy, so a name stored through it is visible to
  // the running code.
  return VmResult::ok(vm.frames.back().globals);
}

VmResult b_compile(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "compile", args, 1, 3)) return VmResult::err(*e);
  std::string file_name = "<string>";
  if (args.size() >= 2) {
    // to_str accepts any object with a text form as the file name, whereas the source must be a
    // str or a code object.
    std::expected<std::string, Value> f = vm.to_str(args[1]);
    if (!f) return VmResult::err(f.error());
    file_name = std::move(*f);
  }
  return compile_to_code(vm, args[0], std::move(file_name));
}

VmResult b_exec(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "exec", args, 1, 3)) return VmResult::err(*e);
  VmResult code = compile_to_code(vm, args[0], "<string>");
  if (code.is_err()) return code;
  // None counts as not given, so exec(src, None, d) runs with the caller's globals and d as
  // locals.
  Value globals = args.size() >= 2 && !args[1].is_none()
                      ? args[1]
                      : (vm.frames.empty() ? kNone : vm.frames.back().globals);
  // Taken after globals is settled: with no locals given both are the same mapping, and top-level
  // assignments land in the globals.
  Value locals = args.size() >= 3 && !args[2].is_none() ? args[2] : globals;
  // Names are stored into the globals as a dict; anything else would take
  // every assignment silently.
  if (!globals.is_none() && !vm.heap.is_kind(globals, ObjectKind::Dict))
    return VmResult::err(vm.new_error(ExceptionClass::type_error,
                                      fmt::format("exec() globals must be a dict, not {}", vm.type_name(globals))));
  TempRoots roots(vm.temp_roots);
  // A freshly compiled code object is held by nothing else yet, so the root keeps it alive while
  // it runs.
  roots.push(code.value);
  CodeRef ref = vm.heap.get(code.value).code();
  VmResult r = vm.run_code(std::move(ref), globals, locals);
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

VmResult b_vars(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.empty()) return VmResult::ok(frame_namespace(vm));
  // With an argument this is a plain read of its dict attribute, so an object without one gives
  // the error getattr gives.
  return vm.getattr(args[0], vm.names.dict);
}

VmResult b_dir(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // Names are gathered as C++ strings, copied out of the heap, because sorting and removing
  // repeats work on the text.
  std::vector<std::string> names;
  if (args.empty()) {
    add_dict_keys(vm, frame_namespace(vm), names);
  } else if (Value v = args[0]; v.is_ref()) {
    switch (vm.heap.get(v).kind()) {
      case ObjectKind::Type: add_mro_keys(vm, v, names); break;
      case ObjectKind::Module: add_dict_keys(vm, vm.module_dict(v), names); break;
      case ObjectKind::Instance:
        // An instance lists its own entries and then those of every class in its MRO.
        add_table_keys(vm, vm.heap.get(v).instance().to_dict(), names);
        add_mro_keys(vm, vm.heap.get(v).instance().cls, names);
        break;
      default: {
        Value cls = vm.type_of(v);
        if (vm.is_class(cls)) add_table_keys(vm, vm.heap.get(cls).cls()->dict, names);
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());  // std::string orders by bytes
  // unique only drops neighbours that are equal, so it depends on the sort before it: b, a, b
  // becomes a, b, b and then a, b.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<Value> items;
  items.reserve(names.size());
  // Allocation never collects, so the fresh strs need no roots here.
  for (std::string& n : names) items.push_back(vm.new_str_owned(std::move(n)));
  return VmResult::ok(vm.new_list(std::move(items)));
}

VmResult b_import(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "__import__", args, 1, 5)) return VmResult::err(*e);
  std::expected<std::string, Value> name = vm.expect_str(args[0], "name");
  if (!name) return VmResult::err(name.error());
  // The full dotted path is imported first, even when the top package is what gets returned, so a
  // missing submodule fails here.
  VmResult leaf = vm.import_module(*name);
  if (leaf.is_err()) return leaf;
  if (args.size() >= 4 && !args[3].is_none()) {
    std::optional<int64_t> n = vm.builtin_len(args[3]);
    // A non-empty from-list, as in "from a.b import c", needs the module a.b itself. A length that
    // cannot be taken counts as empty.
    if (n && *n != 0) return leaf;
  }
  size_t dot = name->find('.');
  if (dot == std::string::npos) return leaf;
  TempRoots roots(vm.temp_roots);
  roots.push(leaf.value);
  // "import a.b.c" binds the name a, so the part before the first dot is returned. The leaf stays
  // rooted during this second import.
  return vm.import_module(std::string_view(*name).substr(0, dot));
}

VmResult b_build_class(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (args.size() < 2) return type_error(vm, "__build_class__: not enough arguments");
  // Stays None when the class statement has no keywords, which spares the dict.
  Value keywords = kNone;
  if (!kwargs.empty()) {
    keywords = vm.new_dict_value();
    for (const KwArg& kw : kwargs) vm.dict_set(keywords, kw.name, kw.value);
  }
  TempRoots roots(vm.temp_roots);
  roots.push(keywords);
  // args[0] is the body function and args[1] the class name; whatever follows is the bases, so a
  // class without bases passes an empty span.
  return vm.build_class(args[0], args[1], args.subspan(2), keywords);
}

}  // namespace tessaran
