// The two whole-string formatters: str.format (replacement fields filled
// from positional and keyword arguments) and printf-style str % args. Both
// build a new UTF-8 text or give the exception to raise; the text built so
// far is dropped on failure.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class TextSink;
class Vm;

// Vm::format_builtin, appending to out; the exception to raise when it
// fails. The spec is read before any script code can run.
std::optional<Value> append_builtin_format(Vm& vm, TextSink& out, Value v, std::string_view spec);

// str.format: fields by automatic or explicit index or by keyword name
// (the last pair with the name wins), ".attr" and "[key]" accessors, the
// conversions !r !s !a and a spec that may itself hold fields. The caller
// keeps args and the keyword values alive.
std::expected<std::string, Value> string_format(Vm& vm, std::string_view tmpl,
                                                std::span<const Value> args,
                                                std::span<const KwArg> kwargs);

// str % operand: a tuple gives the argument list, any other value is the
// single argument; "%(key)" reads operand[key]; a dict operand is the one
// that counts as a mapping.
std::expected<std::string, Value> printf_format(Vm& vm, std::string_view tmpl, Value operand);

// The text of the strs among parts, end to end, as one new str (what an
// f-string's pieces make); parts that are not strs add nothing.
Value concat_strs(Vm& vm, std::span<const Value> parts);

// format(v, spec) as a new str: an f-string field with a spec.
[[nodiscard]] VmResult format_as_str(Vm& vm, Value v, std::string_view spec);

// The % operator with a str on the left: printf_format of its text (an
// empty text for a non-str), as a new str.
[[nodiscard]] VmResult string_mod(Vm& vm, Value tmpl, Value args);

}  // namespace tessaran
