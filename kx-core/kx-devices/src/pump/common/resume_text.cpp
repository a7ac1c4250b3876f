/*
 * Formats numbers for the resume texts in two ways: the shortest round-trip digits of a float
 * placed around a decimal point without an exponent, and fixed four-decimal text.
 */
#include "kx-core/kx-devices/src/pump/common/resume_text.h"

#include <cmath>

#include <fmt/format.h>

#include "kx-core/kx-json/number_text.h"

namespace kx_devices::pump {

std::string plain_float(float value) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  // Zero is handled before shortest_digits and keeps the sign of -0.0.
  if (value == 0.0f) return std::signbit(value) ? "-0" : "0";
  const auto shortest = kx_json::shortest_digits(value);
  const std::string& digits = shortest.digits;
  const int count = static_cast<int>(digits.size());
  std::string out = shortest.negative ? "-" : "";
  // The point is the decimal point's position in the digits. With "25", point -2 gives "0.0025"
  // and point 1 gives "2.5". With "1", point 4 gives "1000".
  if (shortest.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-shortest.point), '0');
    out += digits;
  } else if (shortest.point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(shortest.point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(shortest.point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(shortest.point));
  }
  return out;
}

std::string four_decimals(double value) { return fmt::format("{:.4f}", value); }

}  // namespace kx_devices::pump
