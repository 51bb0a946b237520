// The two whole-string formatters: str.format (replacement fields filled
// from positional and keyword arguments) and printf-style str % args. Both
// build a new UTF-8 text or give the exception to raise; the text built so
// far is dropped on failure.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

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

// The % operator with a str on the left: printf_format of its text (an
// empty text for a non-str), as a new str.
[[nodiscard]] VmResult string_mod(Vm& vm, Value tmpl, Value args);

}  // namespace tessaran
