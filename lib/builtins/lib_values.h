// Helpers shared by the value constructors and the dict and set methods.
#pragma once

#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// The (key, value) pairs that dict(other) and dict.update(other) insert: a
// dict's live entries; else, when other has no attribute keys, each item of
// other collected as a pair ("dictionary update sequence element has wrong
// length" otherwise); else the mapping's keys() and subscripts. All pairs
// are gathered before any is inserted; the caller roots them.
std::expected<std::vector<std::pair<Value, Value>>, Value> dict_update_pairs(Vm& vm, Value other);

// dict.update on d (rooted by the caller): the pairs of *other when there is
// one, then the keyword arguments. Gives None or the first error.
VmResult dict_update(Vm& vm, Value d, const Value* other, std::span<const KwArg> kwargs);

}  // namespace tessaran
