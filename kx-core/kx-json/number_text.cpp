#include "kx-core/kx-json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kx_json {

namespace {

template <class F>
ShortestDigits decompose(F value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  ShortestDigits out;
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  out.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return out;
}

// Writes the digits and decimal exponent of the shortest round-trip text: plain decimals for
// moderate magnitudes (below 10^limit), otherwise scientific with a bare exponent.
template <class F>
void append_shortest(std::string& out, F value, int limit) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  auto shortest = shortest_digits(value);
  if (shortest.negative) out += '-';
  const std::string& digits = shortest.digits;
  int length = static_cast<int>(digits.size());
  int kk = shortest.point;  // 10^(kk-1) <= value < 10^kk
  int k = kk - length;
  if (0 <= k && kk <= limit) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= limit) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

ShortestDigits shortest_digits(double value) { return decompose(value); }
ShortestDigits shortest_digits(float value) { return decompose(value); }

void append_double(std::string& out, double value) { append_shortest(out, value, 16); }

void append_float(std::string& out, float value) { append_shortest(out, value, 13); }

double float_as_written(float value) {
  // Non-finite values, and integers small enough to be exact in both widths, are written alike.
  if (!std::isfinite(value) || (std::fabs(value) < 0x1p24f && value == std::trunc(value))) return static_cast<double>(value);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = static_cast<double>(value);
  std::from_chars(buffer, end, widened);
  return widened;
}

}  // namespace kx_json
