// The members of one top-level JSON object, read for the session code with
// the runtime's own byte-level reader: no document is built, so reading a
// session costs one pass over its few bytes. Invariant: members are handed
// over only for text that is UTF-8 and one whole JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/modules/json_read.h"
#include "vm/text.h"

namespace tessaran {

struct JsonMember {
  enum class Kind { null, boolean, integer, number, text, nested } kind = Kind::null;
  std::int64_t integer = 0;  // integer: a whole number that fits 64 signed bits
  double number = 0;  // number: any other number
  std::string text;  // text
};

namespace session_json_detail {

template <class F>
class MemberSink {
 public:
  using ValueType = JsonMember;
  using Mark = int;  // the depth the array or object began at
  explicit MemberSink(F& f) : f_(f) {}

  JsonMember null_value() { return {}; }
  JsonMember bool_value(bool) { return of(JsonMember::Kind::boolean); }
  JsonMember int_value(std::int64_t i) {
    JsonMember m = of(JsonMember::Kind::integer);
    m.integer = i;
    return m;
  }
  JsonMember float_value(double d) {
    JsonMember m = of(JsonMember::Kind::number);
    m.number = d;
    return m;
  }
  JsonMember str_value(std::string_view t, bool) {
    JsonMember m = of(JsonMember::Kind::text);
    m.text.assign(t);
    return m;
  }
  JsonMember key_value(std::string_view t, bool in_input) { return str_value(t, in_input); }
  Mark array_begin() { return depth_++; }
  void array_push(Mark&, const JsonMember&) {}
  JsonMember array_end(Mark&) { return --depth_, of(JsonMember::Kind::nested); }
  Mark object_begin() { return depth_++; }
  void object_set(Mark& at, JsonMember& key, JsonMember& value) {
    if (at == 0 && ok_) ok_ = f_(key.text, value);
  }
  JsonMember object_end(Mark&) { return --depth_, of(JsonMember::Kind::nested); }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  static JsonMember of(JsonMember::Kind k) {
    JsonMember m;
    m.kind = k;
    return m;
  }
  F& f_;
  int depth_ = 0;
  bool ok_ = true;
};

}  // namespace session_json_detail

// Calls on_member(key, value) for each member of the object in order (a
// repeated key comes as often as it is written); on_member returning false
// stops the reading. False when the text is not UTF-8 and one JSON object,
// or on_member said so.
template <class F>
[[nodiscard]] bool for_each_member(std::string_view json, F&& on_member) {
  std::size_t first = json.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || json[first] != '{' || !is_valid_utf8(json)) return false;
  session_json_detail::MemberSink<F> sink(on_member);
  JsonReader<session_json_detail::MemberSink<F>> reader(json, sink);
  JsonMember out;
  return reader.read(out) && sink.ok();
}

}  // namespace tessaran
