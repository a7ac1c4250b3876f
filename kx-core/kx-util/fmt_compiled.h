#pragma once
// fmt's formatting core, vformat_to<char>, is compiled into the shared libfmt and exported from it,
// but fmt 9's header does not declare it `extern template` (fmt 10's does), so every translation
// unit that formats anything instantiated and compiled the whole formatter again, floating point
// included: about 0.9 MB of code per unit under the sanitizers. Declared here, after fmt's own
// header, and precompiled into every target (cmake/KxTargets.cmake), callers link the library's.

#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
namespace fmt {
inline namespace v9 {
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>, locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
