// Reprs and the plain string form of values.
//
// The nesting level is passed down explicitly: anything reached at level 21
// or deeper renders as "...", which bounds both self-containing containers
// and very deep data without any native-stack risk. Containers are re-read
// by index on every element, because a user __repr__ may mutate them.
#include "vm/repr.h"

#include <fmt/format.h>

#include "vm/float_text.h"
#include "vm/js_host.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The text a type-name or to-string hook answers; a missing hook answers
// nothing.
std::expected<std::string, Value> js_text(Vm& vm, void (*hook)(JsOutcome*, Vm&, int32_t), int32_t handle) {
  // A null hook is not an error: the caller gets an empty text, just as it does when the hook's
  // answer is not a str. An error value comes back only when the hook itself reports failure.
  if (!hook) return std::string();
  JsOutcome out;
  hook(&out, vm, handle);
  if (out.failed) return std::unexpected(out.value);
  Value text = value_from_js(vm, out.js);
  return std::string(vm.heap.as_str(text).value_or(""));
}

}  // namespace

namespace {

// Levels count from 0, so a list that holds only itself prints 21 pairs of brackets around "...":
// levels 0 to 20 each open one, and level 21 gives the dots.
constexpr uint32_t kMaxReprLevel = 21;

using Text = std::expected<std::string, Value>;

// Double quotes are chosen only when the text has a single quote and no double quote: it's gives
// "it's". With both kinds present the answer is the single quote, so the callers' escaping of the
// chosen quote comes into play in that case alone.
char choose_quote(const void* data, size_t n) {
  std::string_view s(static_cast<const char*>(data), n);
  return s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos ? '"'
                                                                                          : '\'';
}

// Writes exactly two lowercase digits from the low eight bits of b, so 0x1b gives \x1b and 7 gives
// \x07. Higher bits are dropped, so callers pass values up to 0xFF.
void append_hex2(std::string& out, unsigned b) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(b >> 4) & 15];
  out += kHex[b & 15];
}

// The number in "object at 0x..." is the value's heap reference in hex, not a machine address:
// reference 255 prints as 0xff.
std::string slot_hex(Value v) { return fmt::format("0x{:x}", v.as_ref()); }

std::string text_or_q(const Heap& heap, Value v) {
  auto t = heap.as_str(v);
  return t ? std::string(*t) : "?";
}

// The __module__ of a class as text; empty when absent or not a str.
std::string class_module(Vm& vm, Value cls) {
  // The test comes first because cls() may be read only on a class object.
  if (!vm.is_class(cls)) return {};
  // Looks in the class's own dict and not along its MRO, so a __module__ that only a base class
  // has counts as absent here.
  auto m = vm.heap.get(cls).cls()->dict.get(vm.heap, vm.names.module_);
  if (!m) return {};
  auto t = vm.heap.as_str(*m);
  return t ? std::string(*t) : std::string();
}

// Calls fn(self) and copies the resulting str out. A raised exception is passed on unchanged. A
// result that is not a str raises TypeError with non_string_message, or, when that pointer is
// null, gives an empty text; the exception paths of repr and to_str pass null.
Text call_for_text(Vm& vm, Value fn, Value self, const char* non_string_message) {
  // Both values are rooted because the call may run script code, which can drop the last other
  // reference to either of them.
  TempRoots roots(vm.temp_roots);
  roots.push(self);
  roots.push(fn);
  Value args[1] = {self};
  VmResult r = vm.call(fn, args, {});
  if (r.is_err()) return std::unexpected(r.value);
  if (auto t = vm.heap.as_str(r.value)) return std::string(*t);
  if (!non_string_message) return std::string();
  return std::unexpected(
      vm.new_exception(vm.exc_class(ExceptionClass::type_error), non_string_message));
}

// open + the reprs of the items of a list or tuple + close.
Text sequence_repr(Vm& vm, Value seq, uint32_t depth, std::string_view open,
                   std::string_view close, bool one_tuple) {
  std::string out(open);
  TempRoots roots(vm.temp_roots);
  roots.push(seq);
  size_t n = 0;
  // The size is tested afresh on each pass, after the previous item's repr may have grown or
  // shrunk the list. The items reference is used only to fetch the item and is not touched once
  // vm.repr has run.
  for (size_t i = 0;; ++i) {
    const auto& items = vm.heap.get(seq).items();
    if (i >= items.size()) break;
    Value item = items[i];
    Text t = vm.repr(item, depth + 1);
    if (!t) return t;
    if (i) out += ", ";
    out += *t;
    n = i + 1;
  }
  // n is the number of items really shown, so the comma that sets (1,) apart from a parenthesised
  // 1 follows the printed text. Lists pass one_tuple as false and never get it.
  if (one_tuple && n == 1) out += ",";
  out += close;
  return out;
}

// Serves dicts and both set kinds, which share one table type; with_values false prints the keys
// alone.
Text dict_repr(Vm& vm, Value d, uint32_t depth, bool with_values, std::string_view open,
               std::string_view close) {
  std::string out(open);
  TempRoots roots(vm.temp_roots);
  roots.push(d);
  // The value being shown, kept alive while its key's repr may run code.
  size_t held = vm.temp_roots.size();
  // One slot is reserved here and overwritten for each entry, so the root stack does not grow with
  // the dict. It is addressed by index because nested reprs push onto the same stack and may move
  // its storage.
  roots.push(Value::undef());
  bool first = true;
  for (size_t i = 0;; ++i) {
    const PyDict& dict = vm.heap.get(d).dict();
    if (i >= dict.entries().size()) break;
    const DictEntry& e = dict.entries()[i];
    // An undef key marks an entry that holds nothing. It is skipped without clearing first, so no
    // separator is printed for it.
    if (e.key.is_undef()) continue;
    // Key and value are copied out before any repr runs, since code run by the key's repr may
    // change the table and leave e dangling.
    Value key = e.key, value = e.value;
    vm.temp_roots[held] = value;
    Text k = vm.repr(key, depth + 1);
    if (!k) return k;
    if (!first) out += ", ";
    first = false;
    out += *k;
    if (with_values) {
      Text v = vm.repr(value, depth + 1);
      if (!v) return v;
      out += ": ";
      out += *v;
    }
  }
  out += close;
  return out;
}

// Gives the class name and the arguments' reprs, such as ValueError('a', 1), or ValueError()
// without arguments. One argument gets no trailing comma, unlike a one-item tuple.
Text exception_repr(Vm& vm, Value exc, uint32_t depth) {
  Value m = vm.lookup_special(exc, vm.names.repr);
  // Only a __repr__ that is a script function replaces the built-in form; a native one found by
  // the look-up falls through to the code below.
  if (vm.heap.is_kind(m, ObjectKind::Function)) return call_for_text(vm, m, exc, nullptr);
  std::string out = vm.class_name(vm.exception_object(exc).cls) + "(";
  TempRoots roots(vm.temp_roots);
  roots.push(exc);
  for (size_t i = 0;; ++i) {
    const auto& args = vm.exception_object(exc).args;
    if (i >= args.size()) break;
    Text t = vm.repr(args[i], depth + 1);
    if (!t) return t;
    if (i) out += ", ";
    out += *t;
  }
  return out + ")";
}

Text instance_repr(Vm& vm, Value v) {
  Value m = vm.lookup_special(v, vm.names.repr);
  // The default __repr__ inherited from object is recognised and not called; its text is built
  // below. The module is left out when it is empty or builtins.
  if (!m.is_undef() && !vm.is_object_default(m, "__repr__"))
    return call_for_text(vm, m, v, "__repr__ returned non-string");
  Value cls = vm.type_of(v);
  std::string name = vm.class_name(cls), module = class_module(vm, cls);
  if (!module.empty() && module != "builtins")
    return fmt::format("<{}.{} object at {}>", module, name, slot_hex(v));
  return fmt::format("<{} object at {}>", name, slot_hex(v));
}

// Names the function inside a bound method. A callable of another kind, such as an instance, shows
// as "?".
std::string callable_name(Vm& vm, Value f) {
  if (vm.heap.is_kind(f, ObjectKind::Function))
    return text_or_q(vm.heap, vm.heap.get(f).function()->qualname);
  if (vm.heap.is_kind(f, ObjectKind::BuiltinFunction))
    return std::string(vm.heap.get(f).native().name_view());
  return "?";
}

}  // namespace

std::string string_repr(std::string_view text) {
  const char q = choose_quote(text.data(), text.size());
  std::string out;
  out.reserve(text.size() + 2);
  out += q;
  // Runs of bytes shown as they are (non-ASCII UTF-8 bytes pass through
  // whole) are appended at once; only the bytes to escape stop a run.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    // The byte is compared as unsigned, so UTF-8 bytes from 0x80 up pass this test. For the text
    // ab, newline, cd the loop stops at i = 2, appends ab, sets run to 3 and writes \n; the append
    // after the loop then adds cd.
    if (c >= 32 && c != 127 && c != '\\' && c != static_cast<unsigned char>(q)) [[likely]]
      continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += char(c);
        } else {
          append_hex2(out, c);
        }
    }
  }
  out.append(text.data() + run, n - run);
  out += q;
  return out;
}

// Unlike string_repr, bytes above 0x7E are written as \x escapes, since a byte string has no
// encoding to show them in. The prefix goes before the opening quote.
std::string bytes_repr(std::span<const uint8_t> bytes, std::string_view prefix) {
  char q = choose_quote(bytes.data(), bytes.size());
  std::string out(prefix);
  out += q;
  for (uint8_t c : bytes) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c == static_cast<uint8_t>(q)) {
          out += '\\';
          out += char(c);
        } else if (c < 0x20 || c > 0x7E) {
          append_hex2(out, c);
        } else {
          out += char(c);
        }
    }
  }
  out += q;
  return out;
}

std::string ascii_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = text[i];
    // ASCII passes through unchanged, backslashes and control characters included, so text that is
    // already a repr keeps its escapes and gets no second set of quotes.
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; str texts are valid UTF-8, a stray byte is
    // shown as itself in \x form.
    uint32_t cp = c;
    // The lead byte gives the length. A stray continuation byte (0x80 to 0xBF) gets length 1, and
    // a sequence cut off by the end of the text is reduced to 1 below, so the loop moves forward
    // and does not read past the end.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > 1 && i + len <= n) {
      // The mask keeps the lead byte's payload: five bits for length 2, four for 3, three for 4.
      // For C3 A9 this gives 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9, printed as
      // \xe9.
      cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
    } else {
      len = 1;
    }
    i += len;
    if (cp <= 0xFF) append_hex2(out, cp);
    else if (cp <= 0xFFFF) out += fmt::format("\\u{:04x}", cp);
    else out += fmt::format("\\U{:08x}", cp);
  }
  return out;
}

std::expected<std::string, Value> Vm::repr(Value v, uint32_t depth) {
  // The level is tested before the kind, so even a plain int at level 21 prints as "...". Each
  // container passes depth + 1 to its parts.
  if (depth >= kMaxReprLevel) return std::string("...");
  if (v.is_small_int()) return std::to_string(v.as_small_int());
  if (v.is_bool()) return std::string(v.as_bool() ? "True" : "False");
  if (v.is_none()) return std::string("None");
  if (v.is_double()) return float_repr(v.as_double());
  // Everything past this line is a heap reference, which heap.get needs.
  if (v.is_undef() || !v.is_ref()) return std::string("<undef>");

  const HeapObject& o = heap.get(v);
  switch (o.kind()) {
    case ObjectKind::Free: return std::string("<free>");
    case ObjectKind::Str: return string_repr(o.str().view());
    case ObjectKind::Int: return std::to_string(o.big_int());
    case ObjectKind::List: return sequence_repr(*this, v, depth, "[", "]", false);
    case ObjectKind::Tuple: return sequence_repr(*this, v, depth, "(", ")", true);
    case ObjectKind::Dict: return dict_repr(*this, v, depth, true, "{", "}");
    case ObjectKind::Set:
      // An empty set needs its own text, because {} is the repr of an empty dict.
      if (o.dict().empty()) return std::string("set()");
      return dict_repr(*this, v, depth, false, "{", "}");
    case ObjectKind::FrozenSet:
      if (o.dict().empty()) return std::string("frozenset()");
      return dict_repr(*this, v, depth, false, "frozenset({", "})");
    case ObjectKind::Bytes: return bytes_repr(o.bytes(), "b");
    case ObjectKind::ByteArray: return "bytearray(" + bytes_repr(o.bytes(), "b") + ")";
    case ObjectKind::Function:
      return fmt::format("<function {} at {}>", text_or_q(heap, o.function()->qualname),
                         slot_hex(v));
    case ObjectKind::BuiltinFunction:
      return fmt::format("<built-in function {}>", o.native().name_view());
    case ObjectKind::Method: {
      // The method record is copied and its name taken before repr(m.self), which may run script
      // code.
      BoundMethodObject m = o.method();
      std::string name = callable_name(*this, m.function);
      Text self = repr(m.self, depth + 1);
      if (!self) return self;
      return fmt::format("<bound method {} of {}>", name, *self);
    }
    case ObjectKind::Type: {
      std::string name = class_name(v), module = class_module(*this, v);
      if (module.empty() || module == "builtins") return fmt::format("<class '{}'>", name);
      return fmt::format("<class '{}.{}'>", module, name);
    }
    case ObjectKind::Instance:
    case ObjectKind::ReactiveNode: return instance_repr(*this, v);
    case ObjectKind::Module: return fmt::format("<module '{}'>", text_or_q(heap, o.module().name));
    case ObjectKind::Exception: return exception_repr(*this, v, depth);
    case ObjectKind::Cell: return fmt::format("<cell at {}>", slot_hex(v));
    case ObjectKind::Range: {
      const RangeObject& r = o.range();
      // A step of 1 is left out, so range(0, 5, 1) prints as range(0, 5), while the start is shown
      // even when it is 0.
      if (r.step == 1) return fmt::format("range({}, {})", r.start, r.stop);
      return fmt::format("range({}, {}, {})", r.start, r.stop, r.step);
    }
    case ObjectKind::Slice: {
      SliceObject s = o.slice();
      // The slice is rooted while its parts are shown, as a part's __repr__ may run code; parts
      // works from a copy, and v keeps those values alive.
      TempRoots roots(temp_roots);
      roots.push(v);
      std::string out = "slice(";
      Value parts[3] = {s.start, s.stop, s.step};
      for (int k = 0; k < 3; ++k) {
        Text t = repr(parts[k], depth + 1);
        if (!t) return t;
        if (k) out += ", ";
        out += *t;
      }
      return out + ")";
    }
    case ObjectKind::Property: return fmt::format("<property object at {}>", slot_hex(v));
    case ObjectKind::StaticMethod: return fmt::format("<staticmethod object at {}>", slot_hex(v));
    case ObjectKind::ClassMethod: return fmt::format("<classmethod object at {}>", slot_hex(v));
    case ObjectKind::Iterator: return fmt::format("<iterator object at {}>", slot_hex(v));
    case ObjectKind::Generator: {
      const GeneratorObject& g = o.generator();
      return fmt::format("<{} object {} at {}>", g.is_coroutine ? "coroutine" : "generator",
                         text_or_q(heap, g.name), slot_hex(v));
    }
    case ObjectKind::Template: {
      TemplateObject t = o.template_();
      TempRoots roots(temp_roots);
      roots.push(v);
      Text a = repr(t.strings, depth + 1);
      if (!a) return a;
      Text b = repr(t.interpolations, depth + 1);
      if (!b) return b;
      return fmt::format("Template(strings={}, interpolations={})", *a, *b);
    }
    case ObjectKind::Interpolation: {
      InterpolationObject p = o.interpolation();
      TempRoots roots(temp_roots);
      roots.push(v);
      std::string out = "Interpolation(";
      Value parts[4] = {p.value, p.expression, p.conversion, p.format_spec};
      for (int k = 0; k < 4; ++k) {
        Text t = repr(parts[k], depth + 1);
        if (!t) return t;
        if (k) out += ", ";
        out += *t;
      }
      return out + ")";
    }
    case ObjectKind::Code: return fmt::format("<code object {}>", o.code()->name);
    case ObjectKind::Super: return std::string("<super>");
    case ObjectKind::JsObject: {
      if (!js_host) return std::unexpected(no_js_host_error(*this));
      // A failing type_name hook counts as "not a function" and its error is dropped; the
      // to_string call below then decides the result. Functions get a fixed text instead of what
      // to_string answers.
      if (js_text(*this, js_host->type_name, o.js_handle()).value_or("") == "function") return std::string(JsObject::repr());
      return js_text(*this, js_host->to_string, o.js_handle());
    }
    case ObjectKind::Opaque: return std::string("<opaque>");
    case ObjectKind::NotImplemented: return std::string("NotImplemented");
    case ObjectKind::Ellipsis: return std::string("Ellipsis");
  }
  // Reached only if no case matched. The switch has no default label, so a compiler's switch
  // warnings can point out a kind that was added without a case.
  return std::string("<opaque>");
}

std::expected<std::string, Value> Vm::to_str(Value v) {
  if (auto t = heap.as_str(v)) return std::string(*t);
  if (heap.is_kind(v, ObjectKind::Instance) || heap.is_kind(v, ObjectKind::ReactiveNode)) {
    Value m = lookup_special(v, names.str);
    // With no __str__ beyond the default, the text is the repr, so a class that defines only
    // __repr__ uses it for both.
    if (!m.is_undef() && !is_object_default(m, "__str__"))
      return call_for_text(*this, m, v, "__str__ returned non-string");
    return repr(v, 0);
  }
  if (is_exception(v)) {
    Value m = lookup_special(v, names.str);
    if (heap.is_kind(m, ObjectKind::Function)) return call_for_text(*this, m, v, nullptr);
    const auto& args = exception_object(v).args;
    if (args.empty()) return std::string();
    if (args.size() == 1) {
      Value arg = args[0];
      // A KeyError shows its single argument as a repr, so KeyError('a') gives 'a' with quotes,
      // where ValueError('a') gives a bare a. Subclasses of KeyError follow the same rule.
      if (is_subclass(exception_object(v).cls, exc_class(ExceptionClass::key_error)))
        return repr(arg, 0);
      return to_str(arg);
    }
    TempRoots roots(temp_roots);
    roots.push(v);
    // Two or more arguments show as a tuple: ValueError('a', 1) gives ('a', 1). The new tuple is
    // rooted before its repr runs, since nothing else refers to it.
    Value t = new_tuple(args);
    roots.push(t);
    return repr(t, 0);
  }
  if (heap.is_kind(v, ObjectKind::JsObject)) {
    if (!js_host) return std::unexpected(no_js_host_error(*this));
    // This takes the host's text even for a JavaScript function, which repr shows with its fixed
    // text.
    return js_text(*this, js_host->to_string, heap.get(v).js_handle());
  }
  return repr(v, 0);
}

}  // namespace tessaran
