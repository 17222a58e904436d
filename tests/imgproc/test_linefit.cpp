// Grey strength (in-place stretches) and line fitting.
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

std::vector<uint8_t> levels_after(std::vector<uint8_t> px, int low, int high, int out_low,
                                  int out_high) {
  imageStrenthGray(px.data(), static_cast<int>(px.size()), 1, low, high, out_low, out_high);
  return px;
}

TEST(StrenthGray, MapsLevelsLinearlyBetweenTheEnds) {
  struct Case {
    int low, high, out_low, out_high;
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      // Worked example: 50 -> 0, 100 -> 127, 149 -> 252, 150 and above -> 255.
      {50, 150, 0, 255, {0, 50, 51, 100, 149, 150, 200, 255}, {0, 0, 2, 127, 252, 255, 255, 255}},
      // The upper output is clamped to 255, a negative lower output to 0.
      {50, 150, -40, 300, {50, 100, 150}, {0, 127, 255}},
      // Output range inside the byte range.
      {0, 255, 100, 200, {0, 1, 128, 254, 255}, {100, 100, 150, 199, 200}},
      // high <= low + 1: a two-level split at low.
      {99, 100, 0, 255, {98, 99, 100, 101}, {0, 0, 255, 255}},
      {120, 80, 10, 20, {79, 80, 120, 121}, {10, 10, 10, 20}},
      // Output levels beyond the byte range are clamped, not wrapped.
      {50, 150, 300, 400, {0, 100, 200}, {255, 255, 255}},
      {50, 150, -300, -100, {0, 100, 200}, {0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(levels_after(c.in, c.low, c.high, c.out_low, c.out_high), c.out)
        << c.low << " " << c.high << " " << c.out_low << " " << c.out_high;
}

TEST(StrenthGray, ExtremeArgumentsDoNotOverflow) {
  std::vector<uint8_t> px = {0, 1, 127, 128, 254, 255};
  const std::vector<uint8_t> all_low = levels_after(px, INT_MAX, INT_MAX, INT_MIN, INT_MAX);
  EXPECT_EQ(all_low, std::vector<uint8_t>(6, 0));
  // Every pixel is in the middle range of [INT_MIN, INT_MAX]: lo + 255 * (v - INT_MIN) / 2^32-1.
  const std::vector<uint8_t> mid = levels_after(px, INT_MIN, INT_MAX, 0, 255);
  EXPECT_EQ(mid, std::vector<uint8_t>(6, 127));
}

TEST(StrenthGray, BadImagesAreLeftAlone) {
  std::vector<uint8_t> px = {1, 2, 3, 4};
  imageStrenthGray(nullptr, 2, 2, 0, 10, 0, 255);
  imageStrenthGray(px.data(), 0, 2, 0, 10, 0, 255);
  imageStrenthGray(px.data(), 2, -1, 0, 10, 0, 255);
  imageStrenthGrayAuto(px.data(), 2, 2, 0, 40);
  imageStrenthGrayAuto(px.data(), 2, 2, 180, 0);
  imageStrenthGrayAuto(nullptr, 2, 2, 180, 40);
  imageSegAutoThreshold(px.data(), 2, 2, 0);
  imageSegAutoThreshold(px.data(), -2, 2, 2);
  EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(StrenthGrayAuto, UniformImageBecomesMidGrey) {
  std::vector<uint8_t> px(64 * 16, 100);
  imageStrenthGrayAuto(px.data(), 64, 16, 180, 40);
  EXPECT_EQ(px, std::vector<uint8_t>(64 * 16, 127));  // high 101, low 99
}

TEST(StrenthGrayAuto, TailsHoldAtMostTheirShare) {
  // 7200 pixels: a tail may hold 7200 / 180 = 40 dark and 7200 / 40 = 180
  // bright pixels. Level 5 holds exactly 40 (allowed), level 6 one more
  // (too many): low = 5. Level 250 holds exactly 180, level 249 one more:
  // high = 250.
  std::vector<uint8_t> px(7200, 128);
  size_t i = 0;
  for (int k = 0; k < 40; ++k) px[i++] = 5;
  px[i++] = 6;
  for (int k = 0; k < 180; ++k) px[i++] = 250;
  px[i++] = 249;
  imageStrenthGrayAuto(px.data(), 80, 90, 180, 40);
  EXPECT_EQ(px[0], 0);            // 5 -> 0
  EXPECT_EQ(px[40], 1);           // 6 -> 255 * 1 / 245
  EXPECT_EQ(px[41], 255);         // 250 -> 255
  EXPECT_EQ(px[221], 253);        // 249 -> 255 * 244 / 245
  EXPECT_EQ(px[222], 128);        // 128 -> 255 * 123 / 245
}

TEST(StrenthGrayAuto, EndPointsStopAt40And192) {
  // All 30: the bright end cannot go below 40, so 30 -> 255 * 1 / 11.
  std::vector<uint8_t> dark(100, 30);
  imageStrenthGrayAuto(dark.data(), 10, 10, 180, 40);
  EXPECT_EQ(dark, std::vector<uint8_t>(100, 23));
  // All 220: the dark end cannot go above 192, so 220 -> 255 * 28 / 29.
  std::vector<uint8_t> bright(100, 220);
  imageStrenthGrayAuto(bright.data(), 10, 10, 180, 40);
  EXPECT_EQ(bright, std::vector<uint8_t>(100, 246));
}

TEST(SegAutoThreshold, SplitsWhereTheLowerShareIsExceeded) {
  // Half the pixels 30, half 200, divisor 2: the running sum first exceeds
  // half at level 200, so t = 199.
  std::vector<uint8_t> px(100);
  for (size_t i = 0; i < px.size(); ++i) px[i] = i % 2 ? 200 : 30;
  imageSegAutoThreshold(px.data(), 10, 10, 2);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], i % 2 ? 255 : 0) << i;
  // With divisor 4 the quarter is exceeded at level 30 already: t = 29.
  std::vector<uint8_t> q = {29, 30, 30, 30, 200, 200, 200, 200};
  imageSegAutoThreshold(q.data(), 8, 1, 4);
  EXPECT_EQ(q, (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 255, 255}));
}

struct Points {
  std::vector<int> x, y;
};

TEST(LineFit, FitsTheWorkedExamples) {
  struct Case {
    Points p;
    float intercept, slope, r;
  };
  const Case cases[] = {
      {{{0, 1, 2}, {1, 3, 5}}, 1.0f, 2.0f, 1.0f},
      {{{0, 1, 2, 3}, {9, 6, 3, 0}}, 9.0f, -3.0f, -1.0f},
      {{{0, 1, 2, 3}, {0, 1, 1, 3}}, -0.1f, 0.9f, 0.92338f},
      {{{35, 85, 135}, {60, 65, 70}}, 56.5f, 0.1f, 1.0f},
  };
  for (const Case& c : cases) {
    float a = 0, b = 0;
    const float r = LineFit(c.p.x.data(), c.p.y.data(), static_cast<int>(c.p.x.size()), &a, &b);
    EXPECT_NEAR(a, c.intercept, 1e-4);
    EXPECT_NEAR(b, c.slope, 1e-5);
    EXPECT_NEAR(r, c.r, 1e-5);
    EXPECT_NEAR(LineRel(c.p.x.data(), c.p.y.data(), static_cast<int>(c.p.x.size())), c.r, 1e-5);
  }
}

TEST(LineFit, DegeneratePointSetsHaveDefinedResults) {
  struct Case {
    const char* what;
    Points p;
    float intercept, slope, r;
  };
  const Case cases[] = {
      // Every point on one row: a perfectly level line, coefficient 1.
      {"level", {{10, 60, 110, 160}, {77, 77, 77, 77}}, 77.0f, 0.0f, 1.0f},
      {"level pair", {{3, 9}, {-5, -5}}, -5.0f, 0.0f, 1.0f},
      // No spread in x: no line can be fitted.
      {"one point", {{4}, {9}}, 9.0f, 0.0f, 0.0f},
      {"identical", {{4, 4, 4}, {9, 9, 9}}, 9.0f, 0.0f, 0.0f},
      {"vertical", {{4, 4, 4}, {1, 2, 6}}, 3.0f, 0.0f, 0.0f},
      {"none", {{}, {}}, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.p.x.size());
    float a = -1, b = -1;
    const float r = LineFit(c.p.x.data(), c.p.y.data(), n, &a, &b);
    EXPECT_EQ(r, c.r) << c.what;
    EXPECT_FLOAT_EQ(a, c.intercept) << c.what;
    EXPECT_EQ(b, c.slope) << c.what;
    EXPECT_EQ(LineRel(c.p.x.data(), c.p.y.data(), n), c.r) << c.what;
  }
  float a = -1, b = -1;
  EXPECT_EQ(LineFit(nullptr, nullptr, 3, &a, &b), 0.0f);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  const int x[] = {0, 1, 2}, y[] = {1, 3, 5};
  EXPECT_EQ(LineFit(x, y, -4, &a, &b), 0.0f);
  EXPECT_EQ(LineRel(nullptr, y, 3), 0.0f);
  EXPECT_NEAR(LineFit(x, y, 3, nullptr, nullptr), 1.0f, 1e-6);  // outputs may be null
}

TEST(LineFit, HugeCoordinatesStayFinite) {
  // Products beyond 32 bits must not overflow (the sanitizer build checks).
  const int x[] = {-2000000000, 0, 2000000000};
  const int y[] = {2000000000, 5, -2000000000};
  float a = 0, b = 0;
  const float r = LineFit(x, y, 3, &a, &b);
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_NEAR(b, -1.0f, 1e-3);
  EXPECT_TRUE(std::isfinite(LineRel(x, y, 3)));
}

// The correlation coefficient exactly as written out in single precision:
// the products as integers, the sums, the numerator and the product under
// the root in float, the root and the division in double.
float single_precision_coefficient(const int* x, const int* y, int n) {
  float sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
  for (int i = 0; i < n; ++i) {
    sx += static_cast<float>(x[i]);
    sy += static_cast<float>(y[i]);
    sxy += static_cast<float>(static_cast<int64_t>(x[i]) * y[i]);
    sxx += static_cast<float>(static_cast<int64_t>(x[i]) * x[i]);
    syy += static_cast<float>(static_cast<int64_t>(y[i]) * y[i]);
  }
  const float fn = static_cast<float>(n);
  const float num = sxy - sx * sy / fn;
  const float den = (syy - sy * sy / fn) * (sxx - sx * sx / fn);
  return static_cast<float>(static_cast<double>(num) / std::sqrt(static_cast<double>(den)));
}

// Rows of a few thousand: y * y no longer fits a float's 24-bit mantissa, so
// the single-precision sums cancel to a variance of 0 or below for nearly
// level points, and the written-out arithmetic gives -inf or NaN. The
// coefficient is then 0 (no defined straightness), the line stays finite.
TEST(LineFit, RowsOfSeveralThousandGiveCoefficientZeroInsteadOfInfOrNaN) {
  const struct {
    int row, bump, at;  // ten columns 0..9 on `row`, point `at` `bump` rows lower
  } cases[] = {{3000, 1, 0}, {3600, 1, 0}, {3700, 1, 0}, {3700, 2, 5}, {4000, 1, 9}, {5000, 1, 0}};
  for (const auto& c : cases) {
    int x[10], y[10];
    for (int i = 0; i < 10; ++i) {
      x[i] = i;
      y[i] = c.row + (i == c.at ? c.bump : 0);
    }
    ASSERT_FALSE(std::isfinite(single_precision_coefficient(x, y, 10))) << c.row;
    float a = -1, b = -1;
    EXPECT_EQ(LineFit(x, y, 10, &a, &b), 0.0f) << c.row;
    EXPECT_TRUE(std::isfinite(a) && std::isfinite(b)) << c.row;
    EXPECT_NEAR(a + 4.5f * b, static_cast<float>(c.row), 1.0f) << c.row;
    EXPECT_EQ(LineRel(x, y, 10), 0.0f) << c.row;
  }
  // Below that the written-out arithmetic is finite and is what LineFit gives.
  int x[10], y[10];
  for (int i = 0; i < 10; ++i) x[i] = i, y[i] = 300 + (i == 4 ? 1 : 0);
  EXPECT_EQ(LineFit(x, y, 10, nullptr, nullptr), single_precision_coefficient(x, y, 10));
}

TEST(LineFit2, WithFourPointsOnlyTheSecondOutlierIsDropped) {
  // Reference slope 0. Point 3 is the first outlier, point 2 the second;
  // with four points only point 2 goes: the fit of (0,0), (1,0), (3,12).
  const int x[] = {0, 1, 2, 3}, y[] = {0, 0, 6, 12};
  float a = 0, b = 0;
  const float r = LineFit2(x, y, 4, &a, &b, 0.0f);
  EXPECT_NEAR(b, 4.285714f, 1e-5);
  EXPECT_NEAR(a, -1.714286f, 1e-5);
  EXPECT_NEAR(r, 0.944911f, 1e-5);
}

TEST(LineFit2, WithFourPointsAndNoSecondOutlierEveryPointStays) {
  // Point 3 is the first outlier; without it every remaining sum is 0, so
  // there is no second outlier and all four points are fitted.
  const int x[] = {0, 1, 2, 3}, y[] = {0, 0, 0, 9};
  float a = 0, b = 0;
  LineFit2(x, y, 4, &a, &b, 0.0f);
  EXPECT_NEAR(b, 2.7f, 1e-5);
  EXPECT_NEAR(a, -1.8f, 1e-5);
}

TEST(LineFit2, WithFivePointsBothOutliersAreDropped) {
  // Points 4 and 3 are the outliers; the rest lie on one row.
  const int x[] = {0, 1, 2, 3, 4}, y[] = {0, 0, 0, 6, 12};
  float a = -1, b = -1;
  EXPECT_EQ(LineFit2(x, y, 5, &a, &b, 0.0f), 1.0f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(a, 0.0f);
  // Only a first outlier: it alone is dropped.
  const int y1[] = {0, 0, 0, 0, 9};
  EXPECT_EQ(LineFit2(x, y1, 5, &a, &b, 0.0f), 1.0f);
  EXPECT_EQ(b, 0.0f);
}

TEST(LineFit2, TiesGoToTheEarliestPoint) {
  // Every pair has slope 2 and deviation 2 from the reference 0: all sums
  // tie, so points 0 and then 1 are the outliers; with four points point 1
  // alone is dropped and the rest still lie on y = 2x.
  const int x[] = {0, 1, 2, 3}, y[] = {0, 2, 4, 6};
  float a = -1, b = -1;
  EXPECT_NEAR(LineFit2(x, y, 4, &a, &b, 0.0f), 1.0f, 1e-6);
  EXPECT_NEAR(b, 2.0f, 1e-6);
  EXPECT_NEAR(a, 0.0f, 1e-5);
}

TEST(LineFit2, FitsAtMostTheFirstTwentyPoints) {
  // 25 points: the first 20 on y = x, the last 5 far off. The outliers are
  // among the last five, which are not fitted anyway.
  std::vector<int> x(25), y(25);
  for (int i = 0; i < 25; ++i) {
    x[i] = i;
    y[i] = i < 20 ? i : 1000 + 37 * i;
  }
  float a = -1, b = -1;
  EXPECT_NEAR(LineFit2(x.data(), y.data(), 25, &a, &b, 1.0f), 1.0f, 1e-6);
  EXPECT_NEAR(b, 1.0f, 1e-6);
  EXPECT_NEAR(a, 0.0f, 1e-4);
}

TEST(LineFit2, DegenerateInputsAreDefined) {
  float a = -1, b = -1;
  EXPECT_EQ(LineFit2(nullptr, nullptr, 0, &a, &b, 0.5f), 0.0f);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  const int one_x[] = {7}, one_y[] = {3};
  EXPECT_EQ(LineFit2(one_x, one_y, 1, &a, &b, 0.5f), 0.0f);
  EXPECT_EQ(a, 3.0f);
  // Points sharing columns: such pairs carry no slope; the result is finite.
  const int x[] = {5, 5, 5, 5, 5, 5}, y[] = {1, 2, 3, 4, 5, 6};
  const float r = LineFit2(x, y, 6, &a, &b, 0.5f);
  EXPECT_EQ(r, 0.0f);
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_EQ(b, 0.0f);
}

}  // namespace
