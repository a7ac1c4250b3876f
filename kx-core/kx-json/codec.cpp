/*
 * Defines the float narrowing used by read_f32 and compiles the scalar readers once for each of
 * the two inputs, TextSource and ValueSource. codec.h declares those readers extern, so other
 * files link to these copies instead of compiling their own.
 */
#include "kx-core/kx-json/codec.h"

#include <cmath>

#include "kx-core/kx-json/text_source.h"
#include "kx-core/kx-json/value_source.h"

namespace kx_json {

// Casting a finite double outside float's range is undefined in C++, so such values are settled
// here. Example: 3.4028235e38 lies just above the largest float (about 3.40282347e38) but below
// the halfway point (about 3.40282357e38), so it returns the largest float; 3.5e38 returns
// infinity.
float narrow_to_float(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: from here on, rounding overflows.
  constexpr double overflow = largest + 0x1p103;
  // Infinities and NaN fail isfinite and go straight to the cast, which keeps them as they are.
  if (std::isfinite(value) && std::fabs(value) > largest) {
    if (std::fabs(value) >= overflow) return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

// Returns nothing for NaN, for infinities and for any value that narrow_to_float rounds to
// infinity. The largest finite magnitudes come back as plus or minus the largest float.
std::optional<float> finite_float(double value) {
  const float narrowed = narrow_to_float(value);
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

// These instantiations must match the extern declarations in codec.h one for one, or a file that
// uses a reader has nothing to link against.
template Status read_integer_bits<TextSource>(TextSource&, const IntegerRange&, void*);
template Status read_integer_bits<ValueSource>(ValueSource&, const IntegerRange&, void*);
template Result<bool> read_bool<TextSource>(TextSource&, std::string_view);
template Result<bool> read_bool<ValueSource>(ValueSource&, std::string_view);
template Result<double> read_number<TextSource>(TextSource&, std::string_view);
template Result<double> read_number<ValueSource>(ValueSource&, std::string_view);
template Result<std::string_view> read_string<TextSource>(TextSource&, std::string_view);
template Result<std::string_view> read_string<ValueSource>(ValueSource&, std::string_view);
template Result<bool> take_null<TextSource>(TextSource&);
template Result<bool> take_null<ValueSource>(ValueSource&);
template Status take_null_value<TextSource>(TextSource&);
template Status take_null_value<ValueSource>(ValueSource&);
template Status read_f32<TextSource>(TextSource&, float&);
template Status read_f32<ValueSource>(ValueSource&, float&);

}  // namespace kx_json
