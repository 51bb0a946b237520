// Reads the CPython-made case tables (text_cases_cpython.txt, written by
// gen_text_cases.py): one row per line, the table's name, then its fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/builtins/bytes_ops.h"

namespace tessaran::test {

// Loads the case table file once and turns its text fields back into the strings, integers, flags
// and lists that the tests pass on. cpython_tables splits each line at tabs and groups the rows by
// table name, and table hands out one group. The field decoders share two marks: "-" is an empty
// text and "~" an absent value. The view helpers at the end own nothing, so the decoded strings
// must outlive them.
inline std::filesystem::path test_data(const char* name) {
  return std::filesystem::path(TESSARAN_VM_TEST_DATA) / name;
}

using Row = std::vector<std::string>;
inline constexpr OptInt kNone = std::nullopt;

// The map is built on the first call and kept for the whole run, so references into it stay valid.
inline const std::map<std::string, std::vector<Row>>& cpython_tables() {
  static const auto tables = [] {
    std::map<std::string, std::vector<Row>> t;
    std::ifstream in(test_data("text_cases_cpython.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      Row row;
      std::stringstream ss(line);
      // getline yields no field after a trailing tab, so an empty text at the end of a row needs
      // its own mark.
      std::string field;
      while (std::getline(ss, field, '\t')) row.push_back(field);
      const std::string name = row.front();
      row.erase(row.begin());
      t[name].push_back(std::move(row));
    }
    return t;
  }();
  return tables;
}

// A name not in the file gives a shared empty list, so a loop over it runs zero times.
inline const std::vector<Row>& table(const std::string& name) {
  static const std::vector<Row> none;
  const auto& t = cpython_tables();
  const auto it = t.find(name);
  return it == t.end() ? none : it->second;
}

// Two hex digits make one byte: "6162" becomes "ab".
inline std::string hex_text(std::string_view f) {
  std::string out;
  if (f == "-") return out;
  for (std::size_t i = 0; i + 1 < f.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(f.substr(i, 2)), nullptr, 16)));
  return out;
}
inline std::optional<std::string> opt_text(std::string_view f) {
  if (f == "~") return std::nullopt;
  return hex_text(f);
}
inline OptInt opt_int(std::string_view f) {
  if (f == "~") return std::nullopt;
  return std::stoll(std::string(f));
}
inline bool flag(std::string_view f) { return f == "1"; }
// Drops the first and last character, then splits at commas, so the field needs at least two
// characters. "[61,-]" gives "a" and "", "[]" gives no items.
inline std::vector<std::string> text_list(std::string_view f) {
  std::vector<std::string> out;
  f = f.substr(1, f.size() - 2);
  if (f.empty()) return out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = f.find(',', pos);
    out.push_back(hex_text(f.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string as_string(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Copies the pieces, so the result may outlive the text they point into.
template <class View>
std::vector<std::string> strings(const std::vector<View>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    if constexpr (std::is_same_v<View, ByteView>) {
      out.push_back(as_string(p));
    } else {
      out.emplace_back(p);
    }
  }
  return out;
}

// Optional views of optional texts.
inline std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}
inline std::optional<ByteView> bytes_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return as_bytes(*s);
}

}  // namespace tessaran::test
