/*
 * Checks polyfit on hand-solvable fits, with both a four-ULP tolerance and exact equality, and on
 * degrees 1 and 0. It also checks each error together with its to_string text, and Num::abs. The
 * table-driven tests tag their failures with the case name through SCOPED_TRACE.
 */
#include "kx-core/kx-polyfit/polyfit.h"

#include <gtest/gtest.h>

#include <vector>

namespace polyfit_test {
namespace {

using kx_polyfit::FitError;
using kx_polyfit::polyfit;

// One table row: the points and the expected coefficients from the constant term up.
struct ExactCase {
  const char* name;
  std::vector<float> xs;
  std::vector<float> ys;
  std::vector<float> coefficients;
};

TEST(Polyfit, QuadraticFitsComeOutExactly) {
  const std::vector<ExactCase> cases{
      {"square", {1, 2, 3}, {1, 4, 9}, {0.0f, 0.0f, 1.0f}},
      {"line through four points", {1, 2, 3, 4}, {2, 3, 4, 5}, {1.0f, 1.0f, 0.0f}},
      // Single precision: the sums of x^4 lose digits, the fit is near but not (0, 0.0001, 0).
      {"counts to optical density", {1000, 2000, 3000}, {0.1f, 0.2f, 0.3f}, {3.6428571e-06f, 9.9995748e-05f, 1.0430396e-12f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fit = polyfit(c.xs, c.ys, 2);
    ASSERT_TRUE(fit.has_value());
    ASSERT_EQ(fit->size(), 3u);
    // EXPECT_FLOAT_EQ tolerates up to four units in the last place, unlike the exact vector
    // comparisons in the next tests.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ((*fit)[i], c.coefficients[i]) << "coefficient " << i;
  }
}

TEST(Polyfit, SmallCaseIsBitExact) {
  auto fit = polyfit(std::vector<float>{1, 2, 3}, std::vector<float>{1, 4, 9}, 2);
  ASSERT_TRUE(fit.has_value());
  // Vector equality compares every float bit for bit, so a change in the order of the arithmetic
  // shows up here.
  EXPECT_EQ(*fit, (std::vector<float>{0.0f, 0.0f, 1.0f}));
  auto line = polyfit(std::vector<float>{1, 2, 3, 4}, std::vector<float>{2, 3, 4, 5}, 2);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, (std::vector<float>{1.0f, 1.0f, 0.0f}));
}

TEST(Polyfit, OtherDegrees) {
  auto line = polyfit(std::vector<float>{0, 1, 2}, std::vector<float>{1, 3, 5}, 1);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, (std::vector<float>{1.0f, 2.0f}));
  // One point at degree 0 gives the system (1 | 7), since power(5, 0) is 1, so the constant is 7.
  auto constant = polyfit(std::vector<float>{5}, std::vector<float>{7}, 0);
  ASSERT_TRUE(constant.has_value());
  EXPECT_EQ(*constant, (std::vector<float>{7.0f}));
}

struct ErrorCase {
  const char* name;
  std::vector<float> xs;
  std::vector<float> ys;
  FitError error;
  const char* text;
};

TEST(Polyfit, Errors) {
  // With every x zero, only the x^0 sum is nonzero (m(0,0) = 3), so column 1 has no nonzero pivot.
  // The empty case stops at the point count before any sum.
  const std::vector<ErrorCase> cases{
      {"lengths differ", {1, 2, 3}, {1, 2}, FitError::LengthMismatch,
       "X and Y values arrays must be of the same length."},
      {"two points for a quadratic", {1, 2}, {1, 2}, FitError::TooFewPoints,
       "The number of data points must be greater than the degree of the polynomial."},
      {"no points", {}, {}, FitError::TooFewPoints,
       "The number of data points must be greater than the degree of the polynomial."},
      {"all x equal", {3, 3, 3}, {1, 2, 3}, FitError::NoUniqueSolution, "No unique solution found."},
      {"all x zero", {0, 0, 0}, {1, 2, 3}, FitError::NoUniqueSolution, "No unique solution found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fit = polyfit(c.xs, c.ys, 2);
    ASSERT_FALSE(fit.has_value());
    EXPECT_EQ(fit.error(), c.error);
    EXPECT_EQ(kx_polyfit::to_string(fit.error()), c.text);
  }
}

TEST(Polyfit, NumAbs) {
  EXPECT_EQ(kx_polyfit::Num::abs(-2.5f), 2.5f);
  EXPECT_EQ(kx_polyfit::Num::abs(2.5f), 2.5f);
  // -0.0f == 0.0f holds, so this line cannot tell the sign of the zero returned.
  EXPECT_EQ(kx_polyfit::Num::abs(-0.0f), 0.0f);
}

}  // namespace
}  // namespace polyfit_test
