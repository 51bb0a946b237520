// Interning of the UI modules' names.
#include "ui/names.h"

namespace tessaran::ui {

namespace {
// Expanded from the same list as the CoreName enum, so a text's index equals its enum value and
// name_of can index by it.
constexpr const char* kCoreTexts[] = {
#define TESSARAN_TEXT(m, t) t,
    TESSARAN_CORE_NAMES(TESSARAN_TEXT)
#undef TESSARAN_TEXT
};
constexpr const char* kViewTexts[] = {
#define TESSARAN_TEXT(m, t) t,
    TESSARAN_VIEW_NAMES(TESSARAN_TEXT)
#undef TESSARAN_TEXT
};
static_assert(std::size(kCoreTexts) == kCoreNameCount);
static_assert(std::size(kViewTexts) == kViewNameCount);
}  // namespace

void intern_core_names(Vm& vm) {
  // The first slot stands for the whole table: once it is set, later calls return without
  // interning again.
  if (!vm.ui.core_names[0].is_undef()) return;
  for (size_t i = 0; i < kCoreNameCount; ++i) vm.ui.core_names[i] = vm.intern(kCoreTexts[i]);
}

void intern_view_names(Vm& vm) {
  if (!vm.ui.view_names[0].is_undef()) return;
  for (size_t i = 0; i < kViewNameCount; ++i) vm.ui.view_names[i] = vm.intern(kViewTexts[i]);
}

}  // namespace tessaran::ui
