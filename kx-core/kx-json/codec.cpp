#include "kx-core/kx-json/codec.h"

#include <cmath>

namespace kx_json {

float narrow_to_float(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: from here on, rounding overflows.
  constexpr double overflow = largest + 0x1p103;
  if (std::isfinite(value) && std::fabs(value) > largest) {
    if (std::fabs(value) >= overflow) return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

std::optional<float> finite_float(double value) {
  const float narrowed = narrow_to_float(value);
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

}  // namespace kx_json
