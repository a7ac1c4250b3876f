#include "kx-core/kx-json/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kx_json {

namespace {

// A finite value's shortest round-trip decimal: value = ±0.d1d2d3… × 10^point.
struct Decimal {
  char digits[24];  // at most 17 for a double; "0" for zero
  int length = 0;
  int point = 0;
  bool negative = false;
};

template <class F>
struct Layout;
template <>
struct Layout<float> {
  using Bits = std::uint32_t;
  static constexpr int fraction_bits = 23;
  static constexpr int bias = 127;
  static constexpr int exact_digits = 7;
};
template <>
struct Layout<double> {
  using Bits = std::uint64_t;
  static constexpr int fraction_bits = 52;
  static constexpr int bias = 1023;
  static constexpr int exact_digits = 15;
};

constexpr std::uint64_t power_of(std::uint64_t base, int exponent) {
  std::uint64_t result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

// A value m / 2^k whose exact decimal m × 5^k / 10^k has at most `exact_digits` significant digits
// (7 for a float, 15 for a double) is its own shortest round-trip text: two decimals with that few
// digits lie further apart than the value's rounding interval is wide (10^-7 against 2^-24 of the
// value for a float, 10^-15 against 2^-53 for a double), so no shorter decimal reads back to the
// same value and no other of the same length is closer. Most values that people type (12.5, 100,
// 3.25) are of this kind and need no general conversion.
template <class F>
bool exact_short_decimal(F value, Decimal& out) {
  using L = Layout<F>;
  constexpr std::uint64_t digit_limit = power_of(10, L::exact_digits);
  const auto bits = std::bit_cast<typename L::Bits>(value);
  out.negative = (bits >> (sizeof(bits) * 8 - 1)) != 0;
  const auto biased = static_cast<int>((bits >> L::fraction_bits) & ((1u << (sizeof(bits) * 8 - 1 - L::fraction_bits)) - 1));
  std::uint64_t mantissa = bits & ((typename L::Bits{1} << L::fraction_bits) - 1);
  int exponent = 1 - L::bias - L::fraction_bits;  // of a subnormal
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << L::fraction_bits;
    exponent = biased - L::bias - L::fraction_bits;
  } else if (mantissa == 0) {
    out.digits[0] = '0';
    out.length = 1;
    out.point = 1;
    return true;
  }
  const int trailing = std::countr_zero(mantissa);
  mantissa >>= trailing;
  exponent += trailing;
  std::uint64_t digits = 0;
  int scale = 0;  // value = digits × 10^scale
  if (exponent >= 0) {
    if (exponent >= 64 - static_cast<int>(std::bit_width(mantissa))) return false;
    digits = mantissa << exponent;
    while (digits % 10 == 0) {
      digits /= 10;
      ++scale;
    }
  } else {
    // mantissa is odd, so mantissa × 5^k ends in 5: no zero to strip.
    constexpr int max_k = [] {
      int k = 0;
      while (power_of(5, k + 1) < digit_limit) ++k;
      return k;
    }();
    const int k = -exponent;
    if (k > max_k) return false;
    const std::uint64_t power = power_of(5, k);
    if (mantissa > (digit_limit - 1) / power) return false;
    digits = mantissa * power;
    scale = -k;
  }
  if (digits >= digit_limit) return false;
  const char* end = std::to_chars(out.digits, out.digits + sizeof out.digits, digits).ptr;
  out.length = static_cast<int>(end - out.digits);
  out.point = out.length + scale;
  return true;
}

// One shortest conversion into a stack buffer, read back in place.
template <class F>
Decimal shortest_decimal(F value) {
  Decimal out;
  if (exact_short_decimal(value, out)) return out;
  char buffer[48];
  const char* const end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* p = buffer;  // "-d.ddde+XX"
  out.negative = *p == '-';
  if (out.negative) ++p;
  int length = 0;
  out.digits[length++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') out.digits[length++] = *p++;
  }
  ++p;
  const bool exponent_negative = *p++ == '-';
  int exponent = 0;
  while (p < end) exponent = exponent * 10 + (*p++ - '0');
  out.length = length;
  out.point = (exponent_negative ? -exponent : exponent) + 1;
  return out;
}

// Plain decimals for moderate magnitudes (below 10^limit), otherwise scientific with a bare
// exponent.
char* write_decimal(char* p, const Decimal& decimal, int limit) {
  if (decimal.negative) *p++ = '-';
  const int length = decimal.length;
  const int kk = decimal.point;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  auto copy = [&](const char* from, int count) {
    std::memcpy(p, from, static_cast<std::size_t>(count));
    p += count;
  };
  auto zeros = [&](int count) {
    std::memset(p, '0', static_cast<std::size_t>(count));
    p += count;
  };
  if (0 <= k && kk <= limit) {
    copy(decimal.digits, length);
    zeros(k);
    *p++ = '.';
    *p++ = '0';
  } else if (0 < kk && kk <= limit) {
    copy(decimal.digits, kk);
    *p++ = '.';
    copy(decimal.digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    *p++ = '0';
    *p++ = '.';
    zeros(-kk);
    copy(decimal.digits, length);
  } else {
    *p++ = decimal.digits[0];
    if (length > 1) {
      *p++ = '.';
      copy(decimal.digits + 1, length - 1);
    }
    *p++ = 'e';
    p = std::to_chars(p, p + 8, kk - 1).ptr;
  }
  return p;
}

template <class F>
char* write_shortest(char* out, F value, int limit) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  return write_decimal(out, shortest_decimal(value), limit);
}

template <class F>
ShortestDigits to_shortest_digits(F value) {
  const Decimal decimal = shortest_decimal(value);
  return {decimal.negative, std::string(decimal.digits, static_cast<std::size_t>(decimal.length)), decimal.point};
}

}  // namespace

ShortestDigits shortest_digits(double value) { return to_shortest_digits(value); }
ShortestDigits shortest_digits(float value) { return to_shortest_digits(value); }

char* write_double(char* out, double value) { return write_shortest(out, value, 16); }

char* write_float(char* out, float value) { return write_shortest(out, value, 13); }

void append_double(std::string& out, double value) {
  char buffer[max_number_text];
  out.append(buffer, write_double(buffer, value));
}

void append_float(std::string& out, float value) {
  char buffer[max_number_text];
  out.append(buffer, write_float(buffer, value));
}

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
