// The library modules held as Python source in the program: the table the
// build generates from lib/py/*.py (embed_modules.cmake).
#pragma once

#include <span>
#include <string_view>

namespace tessaran {

// One library module held as text.
struct EmbeddedModule {
  std::string_view name;    // full dotted name
  std::string_view source;  // UTF-8 Python source
};

// Built from lib/py: the file lib/py/NAME.py is the module NAME, so a
// submodule's file keeps its dots (lib/py/html.parser.py is html.parser).
// Listed in the library's fixed order, then any other files by name.
extern const std::span<const EmbeddedModule> EMBEDDED_MODULES;

}  // namespace tessaran
