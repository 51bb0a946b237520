// Test-only: prints the syntax tree of each file named on the command line,
// one node a line in pre-order ("depth kind start end [value]"), children
// sorted by start offset, in the form compare_stdlib.py builds from CPython's
// ast. Nodes CPython gives no position (arguments, comprehension, withitem,
// match_case) are left out and their children lifted. Inside f-strings the
// literal parts and fields are shown without ranges, with the debug text of
// `{x=}` as a literal part, since CPython 3.11 places them differently.
// With --time, parses every file and prints only the total seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compile/parser.h"

using namespace tessaran::compile;

namespace {

bool positionless(NodeKind k) {
  return k == NodeKind::Arguments || k == NodeKind::Comprehension || k == NodeKind::WithItem ||
         k == NodeKind::MatchCase || k == NodeKind::Module;
}

void hex(std::string& out, std::string_view v) {
  static const char* d = "0123456789abcdef";
  for (unsigned char c : v) {
    out += d[c >> 4];
    out += d[c & 15];
  }
}

void children(Node* n, std::vector<Node*>& out) {
  for_each_child(n, [&](Node* c) {
    if (positionless(c->kind)) children(c, out);
    else out.push_back(c);
  });
}

void dump(Node* n, int depth, bool in_fstring, std::string& out) {
  const char* kind = node_kind_name(n->kind);
  bool fpart = in_fstring && (n->kind == NodeKind::Constant || n->kind == NodeKind::FormattedValue ||
                              n->kind == NodeKind::JoinedStr || n->kind == NodeKind::Interpolation);
  out += std::to_string(depth);
  out += ' ';
  out += kind;
  if (fpart) {
    out += " * *";
  } else {
    out += ' ';
    out += std::to_string(n->start);
    out += ' ';
    out += std::to_string(n->end);
  }
  if (n->kind == NodeKind::Constant) {
    auto* c = node_as<Constant>(n);
    if (c->ckind == ConstKind::Str || c->ckind == ConstKind::Bytes) {
      out += c->ckind == ConstKind::Str ? " s:" : " b:";
      hex(out, c->value);
    }
  }
  out += '\n';
  if (n->kind == NodeKind::JoinedStr || n->kind == NodeKind::TemplateStr) {
    // literal parts merged across debug texts, as CPython builds them
    auto* j = node_as<JoinedStr>(n);
    std::string lit;
    bool have = false;
    auto flush = [&]() {
      if (!have) return;
      out += std::to_string(depth + 1) + " Constant * * s:";
      hex(out, lit);
      out += '\n';
      lit.clear();
      have = false;
    };
    for (Node* c : j->values) {
      if (c->kind == NodeKind::Constant) {
        lit += node_as<Constant>(c)->value;
        have = true;
        continue;
      }
      auto* f = node_as<FormattedValue>(c);
      if (!f->debug_text.empty()) {
        lit += f->debug_text;
        have = true;
      }
      flush();
      dump(c, depth + 1, true, out);
    }
    flush();
    return;
  }
  if (n->kind == NodeKind::FormattedValue || n->kind == NodeKind::Interpolation) {
    auto* f = node_as<FormattedValue>(n);
    dump(f->value, depth + 1, false, out);
    if (f->format_spec) dump(f->format_spec, depth + 1, true, out);
    return;
  }
  std::vector<Node*> kids;
  children(n, kids);
  std::stable_sort(kids.begin(), kids.end(), [](Node* a, Node* b) {
    return a->start != b->start ? a->start < b->start : a->end > b->end;
  });
  for (Node* c : kids) dump(c, depth + 1, false, out);
}

bool read(const char* path, std::string& s) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  s = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool time_only = argc > 1 && std::string(argv[1]) == "--time";
  int first = time_only ? 2 : 1;
  if (time_only) {
    std::vector<std::string> sources;
    for (int i = first; i < argc; i++) {
      std::string s;
      if (read(argv[i], s)) sources.push_back(std::move(s));
    }
    auto t0 = std::chrono::steady_clock::now();
    size_t nodes_ok = 0;
    for (auto& s : sources) nodes_ok += parse_module(s).ok();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f %zu\n", secs, nodes_ok);
    return 0;
  }
  int rc = 0;
  for (int i = first; i < argc; i++) {
    std::string s;
    if (!read(argv[i], s)) {
      std::printf("== %s\nERROR cannot read\n", argv[i]);
      rc = 1;
      continue;
    }
    std::printf("== %s\n", argv[i]);
    auto tree = parse_module(s);
    if (!tree.ok()) {
      std::printf("ERROR %u %u %s\n", tree.error.start, tree.error.end, tree.error.message.c_str());
      continue;
    }
    std::string out;
    std::vector<Node*> kids;
    children(tree.module, kids);
    for (Node* c : kids) dump(c, 0, false, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return rc;
}
