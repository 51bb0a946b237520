// fmt's out-of-line functions, compiled into our own libraries. Linking the
// shared libfmt would load libstdc++.so at every tpy start, and relocating it
// is most of an empty run. The other files keep fmt's ordinary header view, so
// their inlining does not change.
#include <fmt/format-inl.h>

namespace fmt::detail {
// The templates format.h declares but leaves for the library to instantiate.
template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;
}  // namespace fmt::detail
