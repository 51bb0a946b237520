// libFuzzer target for the JSON reader behind json.loads: any bytes must be
// read or refused (reason and an offset inside the text) without a crash or
// an out-of-bounds read; texts handed on are valid UTF-8 whenever the input
// is; and a value read, written back canonically and read again gives the
// same canonical text. Built only with -DTESSARAN_FUZZ=ON and clang++.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/modules/json_read.h"

namespace {

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (n > 1 && (static_cast<unsigned char>(s[i + 1]) < lo || static_cast<unsigned char>(s[i + 1]) > hi)) return false;
    for (size_t k = 2; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

struct Node {
  enum Kind { Null, Bool, Int, Float, Str, Array, Object } kind;
  int64_t i = 0;
  double d = 0;
  std::string text;
  std::vector<size_t> kids;  // an object's are key, value, key, value...
  explicit Node(Kind k, int64_t iv = 0, double dv = 0) : kind(k), i(iv), d(dv) {}
};

// Builds a tree of nodes; the sink's values are indexes into it.
struct TreeSink {
  using ValueType = size_t;
  using Mark = size_t;
  std::vector<Node> nodes;
  std::vector<size_t> pending;
  bool utf8_input = true;

  size_t add(Node n) {
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }
  size_t null_value() { return add(Node(Node::Null)); }
  size_t bool_value(bool b) { return add(Node(Node::Bool, b)); }
  size_t int_value(int64_t i) { return add(Node(Node::Int, i)); }
  size_t float_value(double d) { return add(Node(Node::Float, 0, d)); }
  size_t str_value(std::string_view t, bool) {
    if (utf8_input && !valid_utf8(t)) __builtin_trap();
    Node n(Node::Str);
    n.text = t;
    return add(std::move(n));
  }
  size_t key_value(std::string_view t, bool in_input) { return str_value(t, in_input); }
  Mark array_begin() { return pending.size(); }
  void array_push(Mark&, size_t v) { pending.push_back(v); }
  size_t array_end(Mark& m) {
    Node n(Node::Array);
    n.kids.assign(pending.begin() + m, pending.end());
    pending.resize(m);
    return add(std::move(n));
  }
  Mark object_begin() { return pending.size(); }
  void object_set(Mark&, size_t k, size_t v) {
    pending.push_back(k);
    pending.push_back(v);
  }
  size_t object_end(Mark& m) {
    Node n(Node::Object);
    n.kids.assign(pending.begin() + m, pending.end());
    pending.resize(m);
    return add(std::move(n));
  }
};

void write_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

void write(std::string& out, const TreeSink& t, size_t v) {
  const Node& n = t.nodes[v];
  switch (n.kind) {
    case Node::Null: out += "null"; break;
    case Node::Bool: out += n.i ? "true" : "false"; break;
    case Node::Int: out += std::to_string(n.i); break;
    case Node::Float: {
      if (n.d != n.d) __builtin_trap();  // the reader never makes a NaN
      char buf[32];
      if (n.d > 1.7976931348623157e308) out += "1e999";
      else if (n.d < -1.7976931348623157e308) out += "-1e999";
      else {
        std::snprintf(buf, sizeof buf, "%.17e", n.d);
        out += buf;
      }
      break;
    }
    case Node::Str: write_string(out, n.text); break;
    case Node::Array:
    case Node::Object: {
      bool obj = n.kind == Node::Object;
      out += obj ? '{' : '[';
      for (size_t k = 0; k < n.kids.size(); ++k) {
        if (k > 0) out += obj && k % 2 == 1 ? ':' : ',';
        write(out, t, n.kids[k]);
      }
      out += obj ? '}' : ']';
      break;
    }
  }
}

// Reads text; on success gives its canonical form, else checks the error.
bool read_canonical(std::string_view text, std::string& canonical) {
  TreeSink sink;
  sink.utf8_input = valid_utf8(text);
  tessaran::JsonReader<TreeSink> reader(text, sink);
  size_t root;
  if (!reader.read(root)) {
    if (!reader.reason() || reader.error_pos() > text.size()) __builtin_trap();
    return false;
  }
  canonical.clear();
  write(canonical, sink, root);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string first, second;
  if (!read_canonical(text, first)) return 0;
  // Canonical text is plain JSON; reading it again must give it back.
  if (!read_canonical(first, second) || first != second) __builtin_trap();
  return 0;
}
