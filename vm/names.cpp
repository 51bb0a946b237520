// Texts of the static names, built-in types and exception classes.
#include "vm/names.h"

namespace tessaran {

#define TESSARAN_TEXT(m, t) t,
const char* const kStaticNameTexts[kStaticNameCount] = {TESSARAN_STATIC_NAMES(TESSARAN_TEXT)};
const char* const kBuiltinTypeNames[kBuiltinTypeCount] = {TESSARAN_BUILTIN_TYPES(TESSARAN_TEXT)};
const char* const kExceptionClassNames[kExceptionClassCount] = {
    TESSARAN_EXCEPTION_CLASSES(TESSARAN_TEXT)};
#undef TESSARAN_TEXT

}  // namespace tessaran
