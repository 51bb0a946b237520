/*
 * Hands out the version text fixed at build time by the TESSARAN_VERSION macro.
 */
#include "vm/version.h"

namespace tessaran {

const char* build_version() { return TESSARAN_VERSION; }

}  // namespace tessaran
