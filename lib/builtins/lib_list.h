// The stable sort shared by list.sort and sorted.
#pragma once

#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

class Vm;

// Sorts the list in place by key(item) (key None: the items themselves),
// using only <, stably in both directions. Yields None, or the first
// exception of a key call, a comparison or a truth test; the list is then
// left as it was. Whatever the key function or a comparison does to the list
// meanwhile is overwritten on success.
[[nodiscard]] VmResult sort_list(Vm& vm, Value list, Value key, bool reverse);

}  // namespace tessaran
