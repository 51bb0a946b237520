// The native methods of bytes and bytearray, one implementation for both
// types (append and extend are bytearray's alone). Results have the
// receiver's type. A bytearray can change whenever script code runs (an
// __index__, an iterator), so its bytes are read only after every argument
// has been converted, and whatever is appended is copied out first.
#include <fmt/format.h>

#include <vector>

#include "lib/builtins/bytes_ops.h"
#include "lib/builtins/codec.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/lib_text_args.h"
#include "lib/builtins/native_fn.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

using Args = std::span<const Value>;
using Kwargs = std::span<const KwArg>;

// The argument checks hand back a bare exception value; this turns it into the error result that
// the methods return.
VmResult fail(Value exc) { return VmResult::err(exc); }

bool is_bytes_like(Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Bytes) || vm.heap.is_kind(v, ObjectKind::ByteArray);
}

// The view borrows the object's own storage, so it must not be held across anything that can run
// script code: a bytearray resized there would leave it dangling. The caller has checked the kind
// beforehand.
ByteView view_of(Vm& vm, Value v) { return vm.heap.get(v).bytes(); }

ObjectKind kind_of(Vm& vm, Value v) { return vm.heap.get(v).kind(); }

// Takes over the buffer; kind decides whether the result is a bytes or a bytearray, and callers
// pass the receiver's kind.
Value new_bytes(Vm& vm, ByteVec bytes, ObjectKind kind) {
  return vm.heap.alloc(HeapObject::make_bytes(std::move(bytes), kind));
}

// Copies the viewed bytes, so the new object shares no storage with the one the view came from.
Value new_bytes(Vm& vm, ByteView bytes, ObjectKind kind) { return new_bytes(vm, ByteVec(bytes.begin(), bytes.end()), kind); }

// The receiver check of decode, hex, join, split, the strips and replace.
std::optional<Value> expect_bytes_receiver(Vm& vm, Value v, std::string_view label) {
  if (is_bytes_like(vm, v)) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error, fmt::format("{} on a non-bytes", label));
}

// The receiver and first argument of find, startswith and endswith.
std::optional<Value> bytes_arg_at(Vm& vm, Args args, std::size_t i, std::string_view label) {
  if (i >= args.size()) {
    // The index counts from 0 with the receiver first, the message from 1: a find without its
    // needle fails at i = 1 and reports pos 2.
    return vm.new_error(ExceptionClass::type_error,
                        fmt::format("{}() missing required argument (pos {})", label, i + 1));
  }
  if (is_bytes_like(vm, args[i])) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error, fmt::format("{}: expected a bytes-like object, not '{}'", label,
                                                              vm.type_name(args[i])));
}

// The separator of split, the chars of the strips, old and new of replace.
std::optional<Value> expect_bytes_like(Vm& vm, Value v, std::string_view label) {
  if (is_bytes_like(vm, v)) return std::nullopt;
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("{}: a bytes-like object is required, not '{}'", label, vm.type_name(v)));
}

// Shared body of startswith and endswith. Both byte arguments are checked before start and end are
// converted, so a wrong type is reported ahead of a bad index.
VmResult affix_method(Vm& vm, Args args, bool suffix) {
  const std::string_view name = suffix ? "endswith" : "startswith";
  if (auto e = check_labelled_args(vm, args, {name, name})) return fail(*e);
  if (auto e = bytes_arg_at(vm, args, 0, name)) return fail(*e);
  if (auto e = bytes_arg_at(vm, args, 1, name)) return fail(*e);
  auto start = optional_int_arg(vm, args, 2, "start");
  if (!start) return fail(start.error());
  auto end = optional_int_arg(vm, args, 3, "end");
  if (!end) return fail(end.error());
  // The views are taken here and not at the checks above, since converting start or end may have
  // run an __index__ that resized a bytearray.
  return VmResult::ok(
      Value::boolean(bytes_affix_matches(view_of(vm, args[0]), view_of(vm, args[1]), *start, *end, suffix)));
}

// Shared body of strip, lstrip and rstrip; left and right say which ends are trimmed.
VmResult strip_method(Vm& vm, Args args, std::string_view name, bool left, bool right) {
  if (auto e = check_labelled_args(vm, args, {name})) return fail(*e);
  if (auto e = expect_bytes_receiver(vm, args[0], name)) return fail(*e);
  std::optional<ByteView> chars;
  // An absent argument and None both leave chars unset, which bytes_strip can tell apart from an
  // empty set of bytes.
  if (args.size() > 1 && !args[1].is_none()) {
    if (auto e = expect_bytes_like(vm, args[1], name)) return fail(*e);
    chars = view_of(vm, args[1]);
  }
  return VmResult::ok(new_bytes(vm, bytes_strip(view_of(vm, args[0]), chars, left, right), kind_of(vm, args[0])));
}

}  // namespace

VmResult m_bytes_decode(Vm& vm, Args args, Kwargs kwargs) {
  if (auto e = check_labelled_args(vm, args, {"decode"})) return fail(*e);
  if (auto e = expect_bytes_receiver(vm, args[0], "decode")) return fail(*e);
  // The codec arguments are read before the view below is taken, so that the view is of the bytes
  // as they stand after argument handling.
  auto choice = read_codec_args(vm, args, kwargs);
  if (!choice) return fail(choice.error());
  const ByteView data = view_of(vm, args[0]);
  // Without a named codec the decoding cannot fail, so there is no error to look at; with one, a
  // failure comes back as a text error that text_exception turns into the exception.
  if (!choice->named) return VmResult::ok(vm.new_str_owned(decode_utf8_replace(data)));
  auto text = decode_bytes(data, choice->encoding, choice->errors);
  if (!text) return fail(text_exception(vm, text.error()));
  return VmResult::ok(vm.new_str_owned(std::move(*text)));
}

VmResult m_bytes_hex(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"hex"})) return fail(*e);
  if (auto e = expect_bytes_receiver(vm, args[0], "hex")) return fail(*e);
  return VmResult::ok(vm.new_str_owned(bytes_hex(view_of(vm, args[0]))));
}

VmResult m_bytes_find(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"find", "find"})) return fail(*e);
  if (auto e = bytes_arg_at(vm, args, 0, "find")) return fail(*e);
  if (auto e = bytes_arg_at(vm, args, 1, "find")) return fail(*e);
  auto start = optional_int_arg(vm, args, 2, "start");
  if (!start) return fail(start.error());
  auto end = optional_int_arg(vm, args, 3, "end");
  if (!end) return fail(end.error());
  // As in affix_method, both views are made only once start and end are plain integers.
  return VmResult::ok(vm.new_int(bytes_find(view_of(vm, args[0]), view_of(vm, args[1]), *start, *end)));
}

VmResult m_bytes_startswith(Vm& vm, Args args, Kwargs) { return affix_method(vm, args, false); }
VmResult m_bytes_endswith(Vm& vm, Args args, Kwargs) { return affix_method(vm, args, true); }

VmResult m_bytes_join(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"join", "join"})) return fail(*e);
  if (auto e = expect_bytes_receiver(vm, args[0], "join")) return fail(*e);
  // Walking the iterable may run script code that changes the receiver, so the separator's bytes
  // are not viewed until the join itself.
  VmResult collected = vm.collect_iterable(args[1]);
  if (collected.is_err()) return collected;
  // Nothing below runs script code, so the collected list and the items'
  // bytes stay as they are.
  const SeqItems items = vm.heap.get(collected.value).items();
  // The parts are views into the items, not copies. They and the unrooted list hold only while no
  // script code runs, so a step added below that could call a script would need roots and copies.
  std::vector<ByteView> parts;
  parts.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first wrong item stops the join, and its position counts from 0: for [b"a", 1] the
    // message names item 1.
    if (!is_bytes_like(vm, items[i])) {
      return fail(vm.new_error(ExceptionClass::type_error,
                               fmt::format("sequence item {}: expected a bytes-like object, {} found", i,
                                           vm.type_name(items[i]))));
    }
    parts.push_back(view_of(vm, items[i]));
  }
  auto joined = bytes_join(view_of(vm, args[0]), parts);
  if (!joined) return fail(text_exception(vm, joined.error()));
  // The separator's type decides the result's: a bytearray separator gives a bytearray even when
  // all the parts are bytes.
  return VmResult::ok(new_bytes(vm, std::move(*joined), kind_of(vm, args[0])));
}

VmResult m_bytes_split(Vm& vm, Args args, Kwargs kwargs) {
  if (auto e = check_labelled_args(vm, args, {"split"})) return fail(*e);
  if (auto e = expect_bytes_receiver(vm, args[0], "split")) return fail(*e);
  // A positional separator wins and the keyword is then not looked at. An explicit None and no
  // separator at all end up the same, as kNone.
  Value sep_v = kNone;
  if (args.size() > 1) {
    sep_v = args[1];
  } else if (std::optional<Value> k = find_kwarg(vm, kwargs, "sep")) {
    sep_v = *k;
  }
  const std::optional<Value> max_v = args.size() > 2 ? std::optional<Value>(args[2]) : find_kwarg(vm, kwargs, "maxsplit");
  // The separator's type is checked before maxsplit is converted, so when both are wrong the
  // separator is the one reported.
  if (!sep_v.is_none()) {
    if (auto e = expect_bytes_like(vm, sep_v, "split")) return fail(*e);
  }
  OptInt maxsplit;
  // A maxsplit that was given goes to expect_int even if it is None; only an absent one leaves the
  // limit unset.
  if (max_v) {
    auto m = vm.expect_int(*max_v, "maxsplit");
    if (!m) return fail(m.error());
    maxsplit = *m;
  }
  // The separator may be a bytearray too, so its view waits until maxsplit's conversion can no
  // longer change it.
  std::optional<ByteView> sep;
  if (!sep_v.is_none()) sep = view_of(vm, sep_v);
  auto pieces = bytes_split(view_of(vm, args[0]), sep, maxsplit);
  if (!pieces) return fail(text_exception(vm, pieces.error()));
  const ObjectKind kind = kind_of(vm, args[0]);
  std::vector<Value> items;
  items.reserve(pieces->size());
  // Each piece is copied into an object of its own, of the receiver's type. The new objects need
  // no roots, because allocation never collects.
  for (const ByteView p : *pieces) items.push_back(new_bytes(vm, p, kind));
  return VmResult::ok(vm.new_list(std::move(items)));
}

VmResult m_bytes_strip(Vm& vm, Args args, Kwargs) { return strip_method(vm, args, "strip", true, true); }
VmResult m_bytes_lstrip(Vm& vm, Args args, Kwargs) { return strip_method(vm, args, "lstrip", true, false); }
VmResult m_bytes_rstrip(Vm& vm, Args args, Kwargs) { return strip_method(vm, args, "rstrip", false, true); }

VmResult m_bytes_replace(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"replace", "replace", "replace"})) return fail(*e);
  if (auto e = expect_bytes_receiver(vm, args[0], "replace")) return fail(*e);
  if (auto e = expect_bytes_like(vm, args[1], "replace")) return fail(*e);
  if (auto e = expect_bytes_like(vm, args[2], "replace")) return fail(*e);
  // Left unset when no count was passed, which bytes_replace receives as a missing limit and not
  // as a number.
  OptInt count;
  if (args.size() > 3) {
    // None is not accepted here, unlike str.replace.
    auto c = vm.expect_int(args[3], "count");
    if (!c) return fail(c.error());
    count = *c;
  }
  // All three views are taken after count's conversion, since any of the three objects may be a
  // bytearray that its __index__ changes.
  auto out = bytes_replace(view_of(vm, args[0]), view_of(vm, args[1]), view_of(vm, args[2]), count);
  if (!out) return fail(text_exception(vm, out.error()));
  return VmResult::ok(new_bytes(vm, std::move(*out), kind_of(vm, args[0])));
}

VmResult m_bytearray_append(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"append", "append"})) return fail(*e);
  // The conversion comes before the buffer is fetched for writing: an __index__ that itself
  // appends to this bytearray has finished by then, and its byte lands ahead of this one.
  auto byte = vm.expect_int(args[1], "byte");
  if (!byte) return fail(byte.error());
  if (vm.heap.is_kind(args[0], ObjectKind::ByteArray)) vm.heap.get_mut(args[0]).bytes().push_back(low_byte(*byte));
  return VmResult::ok(kNone);
}

VmResult m_bytearray_extend(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"extend", "extend"})) return fail(*e);
  // The new bytes are gathered here first and appended in one step at the end, so an item that
  // fails to convert leaves the receiver as this method found it.
  ByteVec add;
  if (is_bytes_like(vm, args[1])) {
    // A copy, so that a bytearray may extend itself.
    const ByteView src = view_of(vm, args[1]);
    add.assign(src.begin(), src.end());
  } else {
    VmResult collected = vm.collect_iterable(args[1]);
    if (collected.is_err()) return collected;
    // The items' __index__ may run script code (and collect).
    TempRoots roots(vm.temp_roots);
    roots.push(collected.value);
    const std::size_t n = vm.heap.get(collected.value).items().size();
    add.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The item is fetched through the heap on every round, so no span into the list is held
      // while expect_int may run script code.
      const Value item = vm.heap.get(collected.value).items()[i];
      auto b = vm.expect_int(item, "byte");
      if (!b) return fail(b.error());
      add.push_back(low_byte(*b));
    }
  }
  if (vm.heap.is_kind(args[0], ObjectKind::ByteArray)) {
    // The buffer is looked up only now, after the last conversion, so bytes that script code added
    // meanwhile stay in front of the new ones.
    std::vector<std::uint8_t>& bytes = vm.heap.get_mut(args[0]).bytes();
    bytes.insert(bytes.end(), add.begin(), add.end());
  }
  return VmResult::ok(kNone);
}

}  // namespace tessaran
