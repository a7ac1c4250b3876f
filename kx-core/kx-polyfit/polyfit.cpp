/*
 * Fits a least-squares polynomial by building the normal equations (sums of x^(j+k) and of y·x^j)
 * into one augmented float matrix and solving it by Gaussian elimination. The arithmetic runs in
 * one fixed order: power supplies every x^n and Matrix holds the system. polyfit then checks its
 * inputs, fills the sums, eliminates forward, normalises backward and reads off the coefficients.
 */
#include "kx-core/kx-polyfit/polyfit.h"

#include <cmath>

namespace kx_polyfit {

namespace {

// x^exponent by repeated squaring, the same multiplications in the same order every time.
float power(float base, std::size_t exponent) {
  // power(0, 0) is 1, so every point, even at x = 0, adds 1 to the x^0 sum, making m(0,0) the
  // point count.
  if (exponent == 0) return 1.0f;
  // Trailing zero bits are squared away first. For exponent 6 this gives x^2 with 3 left; the
  // second loop squares to x^4 and multiplies it in, giving x^2·x^4 = x^6.
  while ((exponent & 1) == 0) {
    base = base * base;
    exponent >>= 1;
  }
  if (exponent == 1) return base;
  float result = base;
  while (exponent > 1) {
    exponent >>= 1;
    base = base * base;
    if ((exponent & 1) == 1) result = result * base;
  }
  return result;
}

// The augmented normal equations: rows of (degree + 2) entries, row-major.
class Matrix {
 public:
  Matrix(std::size_t rows, std::size_t columns) : columns_(columns), entries_(rows * columns, 0.0f) {}
  float& at(std::size_t row, std::size_t column) { return entries_[row * columns_ + column]; }
  void swap_rows(std::size_t a, std::size_t b) {
    for (std::size_t column = 0; column < columns_; ++column) std::swap(at(a, column), at(b, column));
  }

 private:
  std::size_t columns_;
  std::vector<float> entries_;
};

}  // namespace

std::string_view to_string(FitError error) {
  switch (error) {
    case FitError::LengthMismatch: return "X and Y values arrays must be of the same length.";
    case FitError::TooFewPoints: return "The number of data points must be greater than the degree of the polynomial.";
    case FitError::NoUniqueSolution: return "No unique solution found.";
  }
  return "No unique solution found.";
}

float Num::abs(float value) { return std::fabs(value); }

std::expected<std::vector<float>, FitError> polyfit(std::span<const float> xs, std::span<const float> ys,
                                                    std::size_t degree) {
  if (xs.size() != ys.size()) return std::unexpected(FitError::LengthMismatch);
  // A fit needs at least degree + 1 points, so an empty input always fails here, before any sum.
  if (xs.size() <= degree) return std::unexpected(FitError::TooFewPoints);

  // For xs {1,2,3}, ys {1,4,9} and degree 2, the rows are (3, 6, 14 | 14), (6, 14, 36 | 36) and
  // (14, 36, 98 | 98). The right side equals column 2, so the solution is (0, 0, 1).
  const std::size_t rows = degree + 1;
  const std::size_t rhs = degree + 1;  // the column of the right-hand side
  Matrix m(rows, rows + 1);
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t k = 0; k < rows; ++k) {
      float sum = 0.0f;
      for (float x : xs) sum += power(x, j + k);
      m.at(j, k) = sum;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < xs.size(); ++i) sum += ys[i] * power(xs[i], j);
    m.at(j, rhs) = sum;
  }

  // Forward elimination with partial pivoting; of equal candidates the first stays.
  for (std::size_t c = 0; c < rows; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < rows; ++r) {
      if (Num::abs(m.at(r, c)) > Num::abs(m.at(best, c))) best = r;
    }
    if (best != c) m.swap_rows(best, c);
    const float pivot = m.at(c, c);
    // Only an exactly zero pivot is refused. Row c is never changed again after this step, so the
    // backward pass divides by this same nonzero value.
    if (pivot == 0.0f) return std::unexpected(FitError::NoUniqueSolution);
    for (std::size_t r = c + 1; r < rows; ++r) {
      const float factor = m.at(r, c) / pivot;
      for (std::size_t column = c; column <= rhs; ++column) m.at(r, column) -= factor * m.at(c, column);
    }
  }

  // Backward pass: each pivot row divided by its pivot (read once), then cleared above.
  for (std::size_t c = rows; c-- > 0;) {
    const float pivot = m.at(c, c);
    for (std::size_t column = c; column <= rhs; ++column) m.at(c, column) /= pivot;
    for (std::size_t r = 0; r < c; ++r) {
      m.at(r, rhs) -= m.at(r, c) * m.at(c, rhs);
      m.at(r, c) = 0.0f;
    }
  }

  // Right of the diagonal every entry is now zero and the diagonal is pivot/pivot, so each
  // coefficient comes out as its row's right-hand side.
  std::vector<float> coefficients(rows, 0.0f);
  for (std::size_t i = rows; i-- > 0;) {
    float value = m.at(i, rhs);
    for (std::size_t j = i + 1; j < rows; ++j) value -= coefficients[j] * m.at(i, j);
    coefficients[i] = value / m.at(i, i);
  }
  return coefficients;
}

}  // namespace kx_polyfit
