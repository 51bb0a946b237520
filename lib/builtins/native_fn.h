// Helpers every native function uses to read its arguments and to word its
// refusals. Counts are of positional arguments only (a method's receiver is
// position 1); keywords are found by text and never fill a positional slot.
// Each check gives the TypeError to return, ready made, or nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vm/object.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// The value of the first keyword pair whose name is a str with exactly this
// text (interned or not); names that are not str are skipped.
std::optional<Value> find_kwarg_in(Vm& vm, std::span<const KwArg> kwargs, std::string_view name);
// Most calls pass no keywords: that case takes no call.
inline std::optional<Value> find_kwarg(Vm& vm, std::span<const KwArg> kwargs, std::string_view name) {
  if (kwargs.empty()) return std::nullopt;
  return find_kwarg_in(vm, kwargs, name);
}

// args[index], else TypeError "{fn}() missing required argument (pos {index+1})".
std::expected<Value, Value> required_arg(Vm& vm, std::span<const Value> args, size_t index,
                                         std::string_view fn);

// The interned str with the text of name, else TypeError
// "attribute name must be string".
std::expected<Value, Value> expect_attr_name(Vm& vm, Value name);

// Exactly count positional arguments, else TypeError
// "{fn}() takes exactly {count} argument{s} ({given} given)".
std::optional<Value> check_exact_args(Vm& vm, std::string_view fn, std::span<const Value> args, size_t count);

// From least to most positional arguments, else TypeError
// "{fn}() takes from {least} to {most} arguments ({given} given)".
std::optional<Value> check_arg_range(Vm& vm, std::string_view fn, std::span<const Value> args, size_t least,
                                     size_t most);

// At least count positional arguments, else the missing-argument TypeError
// for the first missing position.
std::optional<Value> check_min_args(Vm& vm, std::string_view fn, std::span<const Value> args, size_t count);

// The receiver check of a method that needs one: args[0] is a heap object of
// kind (or of also_kind, e.g. frozenset for set methods), else TypeError
// "descriptor '{method}' requires a '{type_name}' object"; with no
// positional argument at all, the missing-argument error for position 1.
std::optional<Value> check_receiver(Vm& vm, std::span<const Value> args, std::string_view method, ObjectKind kind,
                                    std::string_view type_name, std::optional<ObjectKind> also_kind = std::nullopt);

// A copy of a native's arguments, for a native that reads them in place
// (NativeFunctionObject::args_in_place) and is about to run script code,
// which may move the value stack under the caller's span. The originals
// stay where the caller holds them, rooted.
class StableArgs {
 public:
  explicit StableArgs(std::span<const Value> args) : n_(args.size()) {
    if (n_ <= kInline) {
      std::copy(args.begin(), args.end(), inline_);
    } else {
      more_.assign(args.begin(), args.end());
    }
  }
  StableArgs(const StableArgs&) = delete;
  StableArgs& operator=(const StableArgs&) = delete;
  std::span<const Value> span() const { return n_ <= kInline ? std::span<const Value>(inline_, n_) : more_; }

 private:
  static constexpr size_t kInline = 6;
  size_t n_;
  Value inline_[kInline];
  std::vector<Value> more_;
};

// The native function that ignores its arguments and returns None.
VmResult native_noop(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);

}  // namespace tessaran
