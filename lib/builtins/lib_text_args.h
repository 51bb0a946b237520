// Argument reading shared by the str and bytes methods: the missing-argument
// check with a label per position, optional integers where None means
// absent, and the exception for a failure of the pure text algorithms.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "lib/builtins/codec.h"
#include "lib/builtins/text_result.h"
#include "vm/object.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// At least labels.size() positional arguments, else TypeError
// "{label}() missing required argument (pos {n})" naming the label of the
// first missing position.
std::optional<Value> check_labelled_args(Vm& vm, std::span<const Value> args,
                                         std::initializer_list<std::string_view> labels);

// args[i] through Vm::expect_int; absent when missing or None.
std::expected<std::optional<std::int64_t>, Value> optional_int_arg(Vm& vm, std::span<const Value> args,
                                                                   std::size_t i, std::string_view name);

// What str.encode and bytes.decode were asked for: position 2 or the keyword
// encoding, position 3 or the keyword errors. `named` is false when the call
// names neither (the argument-free forms: UTF-8, replacing on decode); once
// either is named the other defaults to utf-8 or strict. An unknown name is
// a LookupError, never a silent UTF-8.
struct CodecChoice {
  Encoding encoding = Encoding::Utf8;
  CodecErrors errors = CodecErrors::Strict;
  bool named = false;
};
std::expected<CodecChoice, Value> read_codec_args(Vm& vm, std::span<const Value> args,
                                                                std::span<const KwArg> kwargs);

// The exception a TextError stands for.
Value text_exception(Vm& vm, const TextError& e);

}  // namespace tessaran
