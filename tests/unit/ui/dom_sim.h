// A small DOM that applies a command stream, so tests can check the page a
// run of commands leaves rather than the commands themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/dom.h"

namespace tessaran::testing {

struct DomSim {
  struct Node {
    std::string text;
    int32_t parent = 0;
    std::vector<int32_t> children;
    std::map<std::string, std::string> attrs;
  };
  std::map<int32_t, Node> nodes;
  int inserts = 0, removes = 0, replaces = 0, appends = 0;
  std::vector<uint8_t> last_ops;

  void detach(int32_t n) {
    Node& node = nodes[n];
    if (node.parent) {
      auto& kids = nodes[node.parent].children;
      kids.erase(std::remove(kids.begin(), kids.end(), n), kids.end());
    }
    node.parent = 0;
  }
  int32_t resolve(int32_t p) { return p < 0 ? nodes[-p].parent : p; }
  void insert_before(int32_t p, int32_t n, int32_t anchor) {
    detach(n);
    auto& kids = nodes[p].children;
    auto it = std::find(kids.begin(), kids.end(), anchor);
    kids.insert(it, n);
    nodes[n].parent = p;
  }

  // Applies every command of the bytes; false on a malformed stream.
  bool apply(const std::vector<uint8_t>& b) {
    size_t i = 0;
    auto u8 = [&]() { return b.at(i++); };
    auto i32 = [&]() {
      uint32_t v = uint32_t(b.at(i)) | uint32_t(b.at(i + 1)) << 8 | uint32_t(b.at(i + 2)) << 16 |
                   uint32_t(b.at(i + 3)) << 24;
      i += 4;
      return int32_t(v);
    };
    auto str = [&]() {
      uint32_t n = uint32_t(i32());
      std::string s(b.begin() + ptrdiff_t(i), b.begin() + ptrdiff_t(i + n));
      i += n;
      return s;
    };
    using ui::DomOp;
    while (i < b.size()) {
      auto o = DomOp(u8());
      last_ops.push_back(uint8_t(o));
      switch (o) {
        case DomOp::define_template: i32(); str(); break;
        case DomOp::clone: nodes[i32()]; i32(); break;
        case DomOp::find_holes: {
          i32();
          int32_t first = i32(), ne = i32(), nm = i32();
          u8();
          for (int32_t k = 0; k < ne + nm; ++k) nodes[first + k];
          break;
        }
        case DomOp::create_element:
        case DomOp::create_text:
        case DomOp::create_comment: {
          int32_t id = i32();
          nodes[id].text = str();
          break;
        }
        case DomOp::set_text: {
          int32_t id = i32();
          nodes[id].text = str();
          break;
        }
        case DomOp::set_attr:
        case DomOp::set_prop:
        case DomOp::set_style: {
          int32_t id = i32();
          std::string k = str();
          nodes[id].attrs[k] = str();
          break;
        }
        case DomOp::remove_attr:
        case DomOp::remove_style: {
          int32_t id = i32();
          nodes[id].attrs.erase(str());
          break;
        }
        case DomOp::set_prop_bool:
        case DomOp::toggle_class: {
          int32_t id = i32();
          std::string k = str();
          nodes[id].attrs[k] = u8() ? "true" : "false";
          break;
        }
        case DomOp::append: {
          int32_t p = resolve(i32()), n = i32();
          detach(n);
          nodes[p].children.push_back(n);
          nodes[n].parent = p;
          ++appends;
          break;
        }
        case DomOp::insert: {
          int32_t p = resolve(i32()), n = i32(), a = i32();
          insert_before(p, n, a);
          ++inserts;
          break;
        }
        case DomOp::remove: {
          resolve(i32());
          detach(i32());
          ++removes;
          break;
        }
        case DomOp::replace: {
          int32_t p = resolve(i32()), n = i32(), old = i32();
          insert_before(p, n, old);
          detach(old);
          ++replaces;
          break;
        }
        case DomOp::listen:
        case DomOp::unlisten: i32(); str(); break;
        case DomOp::release:
        case DomOp::set_dispatcher: i32(); break;
        case DomOp::teardown: break;
        default: return false;
      }
    }
    return true;
  }
  // The children of a node, as texts where they have one, else ids.
  std::vector<int32_t> kids(int32_t p) { return nodes[p].children; }
};

}  // namespace tessaran::testing
