#pragma once
// Least-squares polynomial fits in 32-bit floats, for calibration curves of a few points.
//
// The arithmetic order is fixed (see polyfit.cpp): a device calibrated on one build must convert
// its readings to the very same values on every other build, so the steps are not left to the
// compiler or to a general linear-algebra routine.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace kx_polyfit {

enum class FitError : std::uint8_t {
  LengthMismatch,    // "X and Y values arrays must be of the same length."
  TooFewPoints,      // "The number of data points must be greater than the degree of the polynomial."
  NoUniqueSolution,  // "No unique solution found."
};

std::string_view to_string(FitError error);

// The arithmetic the fit needs of its number type.
struct Num {
  static float abs(float value);
};

// The coefficients of the degree-`degree` polynomial that fits the points (xs[i], ys[i]) best in
// the least-squares sense, from the constant term up (degree + 1 of them).
std::expected<std::vector<float>, FitError> polyfit(std::span<const float> xs, std::span<const float> ys,
                                                    std::size_t degree);

}  // namespace kx_polyfit
