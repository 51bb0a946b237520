// The JSON writer: one growing buffer, one pass over the value. Containers
// being written are kept (and rooted) on a stack, so a container that holds
// itself is refused instead of recursing without end; the stack's depth is
// bounded by the Vm's recursion limit. A user `default` may run script code,
// so items are re-read by position after every step and never held by
// reference across a call.
#include "lib/modules/json_write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "vm/float_text.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Escape class of each byte: 0 copies as it is, 1 is a two-character escape,
// 2 a \u00XX escape, 3 a non-ASCII byte (copied unless ASCII only).
constexpr std::array<uint8_t, 256> make_escape_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[size_t(c)] = 2;
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[c] = 1;
  t[0x7F] = 4;  // escaped only when ASCII only
  for (int c = 0x80; c < 0x100; ++c) t[size_t(c)] = 3;
  return t;
}
constexpr std::array<uint8_t, 256> kEscape = make_escape_table();
constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, uint32_t unit) {
  char b[6] = {'\\', 'u', kHex[unit >> 12 & 15], kHex[unit >> 8 & 15], kHex[unit >> 4 & 15], kHex[unit & 15]};
  out.append(b, 6);
}

// The code point of the well-formed UTF-8 sequence at s[i] (str text always
// is), and its length.
uint32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() ? uint32_t(static_cast<unsigned char>(s[i + k]) & 0x3F) : 0; };
  if (c < 0xE0) {
    len = 2;
    return (uint32_t(c & 0x1F) << 6) | cont(1);
  }
  if (c < 0xF0) {
    len = 3;
    return (uint32_t(c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  }
  len = 4;
  return (uint32_t(c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

class JsonWriter {
 public:
  // Room for a small document at once: most are a few dozen bytes, which
  // would otherwise grow the text two or three times.
  JsonWriter(Vm& vm, const JsonWriteSettings& s) : vm_(vm), s_(s) { out_.reserve(128); }

  bool write(Value v, size_t level, size_t depth);
  std::string& text() { return out_; }
  Value error() const { return error_; }

 private:
  bool fail(Value exc) {
    error_ = exc;
    return false;
  }
  void line_break(size_t level) {
    if (!s_.indent) return;
    size_t spaces;
    if (__builtin_mul_overflow(size_t(*s_.indent), level, &spaces)) throw std::length_error("indent");
    out_ += '\n';
    out_.append(spaces, ' ');
  }
  void write_string(std::string_view text);
  void write_int(int64_t i) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, res.ptr);
  }
  void write_float(double d) {
    if (std::isnan(d)) out_ += "NaN";
    else if (std::isinf(d)) out_ += d > 0 ? "Infinity" : "-Infinity";
    else out_ += float_repr(d);
  }
  // Refuses a container already being written; else enters it.
  bool enter(Value container, size_t depth);
  void leave() { active_.pop_back(); }
  bool write_sequence(Value v, size_t level, size_t depth);
  bool write_dict(Value v, size_t level, size_t depth);
  bool write_other(Value v, size_t level, size_t depth);

  Vm& vm_;
  const JsonWriteSettings& s_;
  std::string out_;
  // Containers being written, outermost first: most documents nest a few
  // levels, held without an allocation.
  boost::container::small_vector<Value, 8> active_;
  Value error_ = kUndef;
};

bool JsonWriter::enter(Value container, size_t depth) {
  if (depth >= vm_.recursion_limit)
    return fail(vm_.new_error(ExceptionClass::recursion_error,
                              "maximum recursion depth exceeded while encoding a JSON object"));
  if (std::find(active_.begin(), active_.end(), container) != active_.end())
    return fail(vm_.new_error(ExceptionClass::value_error, "Circular reference detected"));
  active_.push_back(container);
  return true;
}

// Whether all eight bytes of w copy as they are whatever the settings: each
// from 0x20 to 0x7E and neither a quote nor a backslash. The tests may flag
// a byte wrongly only above one rightly flagged, which is enough here.
bool plain_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t q = w ^ (kOnes * uint8_t('"')), b = w ^ (kOnes * uint8_t('\\'));
  const uint64_t control = (w - kOnes * 0x20) & ~w;   // below 0x20
  const uint64_t top = w | (w + kOnes);               // 0x7F and up
  return ((control | top | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh) == 0;
}

void JsonWriter::write_string(std::string_view text) {
  out_ += '"';
  const bool ascii = s_.ensure_ascii;
  size_t run = 0;
  size_t i = 0;
  // A long text skips its plain head by words; a short one is not worth
  // the test.
  if (text.size() >= 16) {
    for (uint64_t w; i + 8 <= text.size(); i += 8) {
      std::memcpy(&w, text.data() + i, 8);
      if (!plain_word(w)) break;
    }
  }
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint8_t kind = kEscape[c];
    if (kind == 0 || (!ascii && kind >= 3)) {
      ++i;
      continue;
    }
    out_.append(text.data() + run, i - run);
    size_t len = 1;
    switch (kind) {
      case 1: {
        char e = c == '\b' ? 'b' : c == '\t' ? 't' : c == '\n' ? 'n' : c == '\f' ? 'f' : c == '\r' ? 'r' : char(c);
        out_ += '\\';
        out_ += e;
        break;
      }
      case 2:
      case 4: append_u_escape(out_, c); break;
      default: {
        uint32_t cp = decode_utf8(text, i, len);
        if (cp >= 0x10000) {
          cp -= 0x10000;
          append_u_escape(out_, 0xD800 + (cp >> 10));
          append_u_escape(out_, 0xDC00 + (cp & 0x3FF));
        } else {
          append_u_escape(out_, cp);
        }
      }
    }
    i += len;
    run = i;
  }
  out_.append(text.data() + run, text.size() - run);
  out_ += '"';
}

bool JsonWriter::write(Value v, size_t level, size_t depth) {
  if (v.is_none()) {
    out_ += "null";
  } else if (v.is_bool()) {
    out_ += v.as_bool() ? "true" : "false";
  } else if (v.is_small_int()) {
    write_int(v.as_small_int());
  } else if (v.is_double()) {
    write_float(v.as_double());
  } else if (v.is_ref()) {
    const HeapObject& o = vm_.heap.get(v);
    switch (o.kind()) {
      case ObjectKind::Int: write_int(o.big_int()); break;
      case ObjectKind::Str: write_string(o.str().view()); break;
      case ObjectKind::List:
      case ObjectKind::Tuple: return write_sequence(v, level, depth);
      case ObjectKind::Dict: return write_dict(v, level, depth);
      default: return write_other(v, level, depth);
    }
  } else {
    return write_other(v, level, depth);
  }
  return true;
}

bool JsonWriter::write_sequence(Value v, size_t level, size_t depth) {
  if (vm_.heap.get(v).items().empty()) {
    out_ += "[]";
    return true;
  }
  if (!enter(v, depth)) return false;
  TempRoots roots(vm_.temp_roots);
  roots.push(v);
  out_ += '[';
  size_t i = 0;
  for (;; ++i) {
    // Re-read each time: a default call may have changed the list.
    const SeqItems items = vm_.heap.get(v).items();
    if (i >= items.size()) break;
    Value item = items[i];
    if (i > 0) out_ += s_.item_separator;
    line_break(level + 1);
    if (!write(item, level + 1, depth + 1)) return false;
  }
  if (i > 0) line_break(level);
  out_ += ']';
  leave();
  return true;
}

bool JsonWriter::write_dict(Value v, size_t level, size_t depth) {
  if (vm_.heap.get(v).dict().empty()) {
    out_ += "{}";
    return true;
  }
  if (!enter(v, depth)) return false;
  // Every key is turned into its text before any member is written.
  struct Member {
    Value key;  // a str
    Value value;
  };
  // Most dicts written are small records: their members need no allocation.
  boost::container::small_vector<Member, 8> members;
  members.reserve(vm_.heap.get(v).dict().len());
  for (size_t i = 0;; ++i) {
    std::span<const DictEntry> entries = vm_.heap.get(v).dict().entries();
    if (i >= entries.size()) break;
    const DictEntry& e = entries[i];
    if (e.key.is_undef()) continue;
    Value key = e.key;
    if (key.is_none()) {
      key = vm_.intern("null");
    } else if (key.is_bool()) {
      key = vm_.intern(key.as_bool() ? "true" : "false");
    } else if (vm_.is_number(key)) {
      std::expected<std::string, Value> text = vm_.to_str(key);
      if (!text) return fail(text.error());
      key = vm_.new_str_owned(std::move(*text));
    } else if (!vm_.heap.str_of(key)) {
      return fail(vm_.new_error(ExceptionClass::type_error,
                                fmt::format("keys must be str, int, float, bool or None, not {}",
                                            vm_.type_name(key))));
    }
    members.push_back({key, e.value});
  }
  if (s_.sort_keys)
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
      return *vm_.heap.as_str(a.key) < *vm_.heap.as_str(b.key);
    });
  // A default call may drop entries from the dict; its members stay alive here.
  TempRoots roots(vm_.temp_roots);
  roots.push(v);
  if (!s_.default_fn.is_undef())
    for (const Member& m : members) {
      roots.push(m.key);
      roots.push(m.value);
    }
  out_ += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out_ += s_.item_separator;
    line_break(level + 1);
    write_string(*vm_.heap.as_str(members[i].key));
    out_ += s_.key_separator;
    if (!write(members[i].value, level + 1, depth + 1)) return false;
  }
  line_break(level);
  out_ += '}';
  leave();
  return true;
}

bool JsonWriter::write_other(Value v, size_t level, size_t depth) {
  if (s_.default_fn.is_undef())
    return fail(vm_.new_error(ExceptionClass::type_error,
                              fmt::format("Object of type {} is not JSON serializable", vm_.type_name(v))));
  // Each default result counts as a level, so a default that keeps giving
  // values without a JSON form ends at the recursion limit.
  if (depth >= vm_.recursion_limit)
    return fail(vm_.new_error(ExceptionClass::recursion_error,
                              "maximum recursion depth exceeded while encoding a JSON object"));
  VmResult r = vm_.call(s_.default_fn, std::span<const Value>(&v, 1), {});
  if (r.is_err()) return fail(r.value);
  TempRoots roots(vm_.temp_roots);
  roots.push(r.value);
  return write(r.value, level, depth + 1);
}

// MemoryError when the builtins have it, else OverflowError.
Value too_large(Vm& vm) {
  Value cls = vm.dict_value_text(vm.builtins, "MemoryError");
  if (vm.is_class(cls)) return vm.new_exception(cls, "");
  return vm.new_error(ExceptionClass::overflow_error, "JSON text too large for this runtime");
}

}  // namespace

std::expected<std::string, Value> json_write(Vm& vm, Value v, const JsonWriteSettings& settings) {
  JsonWriter w(vm, settings);
  try {
    if (!w.write(v, 0, 0)) return std::unexpected(w.error());
  } catch (const std::bad_alloc&) {
    return std::unexpected(too_large(vm));
  } catch (const std::length_error&) {
    return std::unexpected(too_large(vm));
  }
  return std::move(w.text());
}

}  // namespace tessaran
