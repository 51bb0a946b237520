// Quick paths of the subscript, membership and method-call instructions.
// The list and tuple case is forced inline into the loop (a[i][j] in an
// inner loop is two of them); dicts and sets take one out-of-line call.
#pragma once

#include <cstring>

#include "vm/heap.h"
#include "vm/intern.h"

namespace tessaran {

class Vm;

// dict[key] for a key whose hash and equality run no script code (a small
// int, a str, a tuple of such), out of line: a str key (text, k's payload),
// the usual one, in a frame of its own with few values live, its value
// returned in a register (undef leaves everything to the full path, a miss
// too); and the others, false leaving everything to the full path.
[[gnu::noinline]] Value dict_subscr_str(const Heap& heap, const PyDict& d, const StrObject& text, Value k);
[[gnu::noinline]] bool dict_subscr_other(const Heap& heap, const PyDict& d, Value k, Value& out);

TESSARAN_HOT bool fast_dict_subscr(const Heap& heap, const HeapObject& dict, Value k, Value& out) {
  if (k.is_ref()) {
    if (const HeapObject& key = heap.get(k); key.is(ObjectKind::Str)) {
      const Value v = dict_subscr_str(heap, dict.dict(), key.str(), k);
      if (v.is_undef()) return false;
      out = v;
      return true;
    }
  }
  return dict_subscr_other(heap, dict.dict(), k, out);
}

// dict[key] = value for a key whose hash and equality run no script code
// (as dict_store_plain); false leaves everything to the full path.
[[gnu::noinline]] bool fast_dict_store(Heap& heap, HeapObject& dict, Value key, Value value);

// text[i] for an ASCII str at a small int index in range: the interned
// one-character str (chars, the interned table), when there is one.
TESSARAN_HOT bool ascii_char_subscr(const HeapObject& o, const InternTable& chars, Value k, Value& out) {
  const StrObject& s = o.str();
  if (!s.ascii || !k.is_small_int()) return false;
  const int64_t n = int64_t(s.byte_len());
  int64_t i = k.as_small_int();
  if (i < 0) i += n;
  if (uint64_t(i) >= uint64_t(n)) return false;  // a negative i too
  const Value ch = chars.one_byte(uint8_t(s.data()[i]));
  if (ch.is_undef()) return false;
  out = ch;
  return true;
}

// container[key] for a list or tuple at a small int index in range, an
// ASCII str as ascii_char_subscr, or a dict as fast_dict_subscr. False
// leaves everything to the full path.
TESSARAN_HOT bool fast_subscr(const Heap& heap, const InternTable& chars, Value c, Value k, Value& out) {
  if (!c.is_ref()) return false;
  const HeapObject& o = heap.get(c);
  const ObjectKind kind = o.kind();
  if ((kind == ObjectKind::List || kind == ObjectKind::Tuple) && k.is_small_int()) {
    const SeqItems items = o.items();
    const size_t n = items.size();
    int64_t i = k.as_small_int();
    if (i < 0) i += int64_t(n);
    if (uint64_t(i) >= n) return false;  // a negative i too
    out = items[size_t(i)];
    return true;
  }
  if (kind == ObjectKind::Dict) return fast_dict_subscr(heap, o, k, out);
  if (kind == ObjectKind::Str) return ascii_char_subscr(o, chars, k, out);
  return false;
}

// x in table for a key whose hash and equality run no script code (as
// dict_subscr_other): 1 or 0; -1 leaves everything to the full path.
[[gnu::noinline]] int table_contains(const Heap& heap, const PyDict& d, Value x);

// x in c for a dict, set or frozenset as table_contains, or a one-byte str
// in a str: 1 or 0; -1 leaves everything to the full path.
TESSARAN_HOT int fast_contains(const Heap& heap, Value c, Value x) {
  if (!c.is_ref()) return -1;
  const HeapObject& o = heap.get(c);
  const ObjectKind kind = o.kind();
  if (kind == ObjectKind::Dict || kind == ObjectKind::Set || kind == ObjectKind::FrozenSet)
    return table_contains(heap, o.dict(), x);
  if (kind != ObjectKind::Str || !x.is_ref()) return -1;
  const HeapObject& n = heap.get(x);
  // One byte is an ASCII character, never part of a longer one.
  if (!n.is(ObjectKind::Str) || n.str().byte_len() != 1) return -1;
  const StrObject& s = o.str();
  const char b = n.str().data()[0];
  const char* p = s.data();
  const size_t len = s.byte_len();
  if (len > 16) return std::memchr(p, b, len) != nullptr;
  for (size_t i = 0; i < len; ++i)
    if (p[i] == b) return 1;
  return 0;
}

// The call of a native with a quick form (NativeQuick) on args[0..n), the
// receiver first, when its receiver and arguments are the common ones: the
// result in out. False changes nothing and leaves the call to the general
// path (which also gives any error).
[[gnu::noinline]] bool quick_native_call(Vm& vm, NativeQuick which, const Value* args, size_t n, Value& out);

}  // namespace tessaran
