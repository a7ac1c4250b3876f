#pragma once
// Numbers as this system writes them: the shortest text that reads back to the same value,
// integral floats with ".0", exponents as "1e20" / "1.5e-7", non-finite values as null.

#include <cstddef>
#include <string>

namespace kx_json {

// The shortest round-trip digits of a finite value: value = ±0.d1d2d3… × 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zero (a lone "0" for zero)
  int point = 0;       // digits before the decimal point; zero or negative below 1
};
ShortestDigits shortest_digits(double value);
ShortestDigits shortest_digits(float value);

// The most bytes write_double and write_float write.
inline constexpr std::size_t max_number_text = 32;

// Write the text at `out`, which has room for max_number_text bytes, and return its end.
char* write_double(char* out, double value);
// A 32-bit float as its own shortest text (0.1f is "0.1", not the text of the widened double).
char* write_float(char* out, float value);

void append_double(std::string& out, double value);
void append_float(std::string& out, float value);
// The double whose shortest text is the float's shortest text, so that writing it as a double
// gives the same text as append_float (for magnitudes below 1e13).
double float_as_written(float value);

}  // namespace kx_json
