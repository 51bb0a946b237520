// Attribute-access helpers shared by the attribute, class and library code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/value.h"

namespace tessaran {

class Vm;

// The module's name, or "?" when v is not a module or its name is no str.
std::string module_display_name(Vm& vm, Value v);

// The text of an attribute name for messages; "?" when it is not a str.
std::string attr_name_text(Vm& vm, Value name);

struct ClassObject;
// For the collector, after marking: drops every look-up cache entry of a
// live class that names or holds an unmarked object, so no entry outlives
// what it refers to (a freed slot may come back as another object).
void prune_class_cache(const std::vector<uint8_t>& marks, ClassObject& cls);

}  // namespace tessaran
