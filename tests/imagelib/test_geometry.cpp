#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "qmfv.h"
#include "support/testutil.h"

// Found by argument-dependent lookup, so they live beside Rect.
static bool operator==(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
static std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace {

// The rounded division by 1024 with halves away from zero, in 64 bits.
int64_t r1024(int64_t v) { return v >= 0 ? (v + 512) / 1024 : (v - 512) / 1024; }

TEST(Distances, WorkedExamplesAndForms) {
  struct Case {
    int32_t x1, y1, x2, y2;
    int32_t rounded, fxp;
  } cases[] = {
      {0, 0, 3, 4, 5, 5120},   {0, 0, 1, 1, 1, 1448},  {5, 5, 5, 5, 0, 0},
      {-3, 0, 0, 4, 5, 5120},  {0, 0, 1, 2, 2, 2289},  {10, 0, 0, 0, 10, 10240},
      {0, 0, 2, 3, 4, 3692},  // sqrt(13) = 3.6056: rounds up to 4
  };
  for (const Case& c : cases) {
    const Point a{c.x1, c.y1}, b{c.x2, c.y2};
    EXPECT_EQ(cDist2D(c.x1, c.y1, c.x2, c.y2), c.rounded) << c.x2 << "," << c.y2;
    EXPECT_EQ(pDist2D(a, b), c.rounded);
    EXPECT_EQ(cDist2Dfxp(c.x1, c.y1, c.x2, c.y2), c.fxp) << c.x2 << "," << c.y2;
    EXPECT_EQ(pDist2Dfxp(a, b), c.fxp);
    const double d = std::sqrt(double(c.x1 - c.x2) * (c.x1 - c.x2) + double(c.y1 - c.y2) * (c.y1 - c.y2));
    EXPECT_EQ(cDist2Dd(c.x1, c.y1, c.x2, c.y2), d);
    EXPECT_EQ(pDist2Dd(a, b), d);
  }
}

TEST(Distances, WrappedSquareIsDefined) {
  // dx = 50000: dx^2 wraps to a negative 32-bit value.
  EXPECT_TRUE(std::isnan(cDist2Dd(0, 0, 50000, 0)));
  EXPECT_EQ(cDist2D(0, 0, 50000, 0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(cDist2Dfxp(0, 0, 50000, 0), std::numeric_limits<int32_t>::min());
  // Largest square that still fits: 46340^2 + 0.
  EXPECT_EQ(cDist2D(0, 0, 46340, 0), 46340);
}

TEST(Rectangles, Constructors) {
  EXPECT_EQ(cRectFromBounds(2, 3, 2, 3), (Rect{2, 3, 1, 1}));
  EXPECT_EQ(cRectFromBounds(-5, 1, 4, 10), (Rect{-5, 1, 10, 10}));
  EXPECT_EQ(pRectFromBounds(Point{1, 2}, Point{3, 7}), (Rect{1, 2, 3, 6}));
  EXPECT_EQ(cRectFromSize(4, -2, 7, 9), (Rect{4, -2, 7, 9}));
  EXPECT_EQ(pRectFromSize(Point{4, -2}, Size{7, 9}), (Rect{4, -2, 7, 9}));
  EXPECT_EQ(cRectFromCenter(10, 10, 0, 0), (Rect{10, 10, 1, 1}));
  EXPECT_EQ(cRectFromCenter(10, 20, 3, 5), (Rect{7, 15, 7, 11}));
  EXPECT_EQ(pRectFromCenter(Point{0, 0}, 2, 1), (Rect{-2, -1, 5, 3}));
  // Corners in the wrong order wrap the size.
  EXPECT_EQ(cRectFromBounds(5, 5, 3, 5).width, 0xFFFFFFFFu);
}

TEST(InsideTests, Points) {
  struct Case {
    int32_t x, y, w, h, flags;
  } cases[] = {
      {-1, 5, 10, 10, 16}, {3, 10, 10, 10, 32}, {-1, -1, 10, 10, 48}, {0, 0, 10, 10, 0},
      {9, 9, 10, 10, 0},   {10, 9, 10, 10, 16}, {9, -1, 10, 10, 32},  {0, 0, 0, 0, 48},
  };
  for (const Case& c : cases) {
    const Size s{uint32_t(c.w), uint32_t(c.h)};
    EXPECT_EQ(ccCheckPoint(c.x, c.y, c.w, c.h), c.flags) << c.x << "," << c.y;
    EXPECT_EQ(pcCheckPoint(Point{c.x, c.y}, c.w, c.h), c.flags);
    EXPECT_EQ(csCheckPoint(c.x, c.y, s), c.flags);
    EXPECT_EQ(psCheckPoint(Point{c.x, c.y}, s), c.flags);
  }
}

TEST(InsideTests, Rectangles) {
  struct Case {
    Rect r;
    int32_t rs, rc;  // flags against a 10 x 10 image
  } cases[] = {
      {{0, 0, 10, 10}, 0, 0},
      {{2, 2, 0, 3}, 8, 8},         // width 0 sets the right flag though x is inside
      {{2, 2, 3, 0}, 4, 4},
      {{10, 0, 1, 1}, 2 | 8, 8},    // starts at column W: rc flags only the right edge
      {{0, 10, 1, 1}, 1 | 4, 4},
      {{11, 0, 1, 1}, 2 | 8, 2 | 8},
      {{-1, 0, 3, 3}, 2, 2},
      {{0, -1, 3, 3}, 1, 1},
      {{5, 5, 6, 5}, 8, 8},
      {{5, 5, 5, 6}, 4, 4},
      {{-3, -3, 20, 20}, 15, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rsCheckRect(c.r, Size{10, 10}), c.rs) << c.r;
    EXPECT_EQ(rcCheckRect(c.r, 10, 10), c.rc) << c.r;
  }
}

TEST(Rotations, InitFromDegrees) {
  struct Case {
    int32_t angle, sin, cos;
  } cases[] = {{0, 0, 1024},    {90, 1024, 0},    {30, 512, 887},    {45, 724, 724},
               {-90, -1024, 0}, {180, 0, -1024},  {-30, -512, 887},  {360, 0, 1024},
               {135, 724, -724}, {60, 887, 512}};
  for (const Case& c : cases) {
    const Rotation r = cInitRotation(c.angle, 7, -3);
    EXPECT_EQ(r.sin, c.sin) << c.angle;
    EXPECT_EQ(r.cos, c.cos) << c.angle;
    EXPECT_EQ(r.cx, 7);
    EXPECT_EQ(r.cy, -3);
    const Rotation p = pInitRotation(c.angle, Point{7, -3});
    EXPECT_EQ(p.sin, c.sin);
    EXPECT_EQ(p.cos, c.cos);
  }
}

TEST(Rotations, QuarterTurnWorkedExample) {
  const Rotation r = cInitRotation(90, 0, 0);
  int32_t x = 10, y = 0;
  ccDR(&x, &y, &r);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -10);
  ccBR(&x, &y, &r);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 0);
  // The point rotations use the backward form.
  x = 0, y = -10;
  cRotatePoint(&x, &y, r);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 0);
  const Point p = pRotatePoint(Point{0, -10}, r);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 0);
}

TEST(Rotations, AboutACentreAndHalfRounding) {
  // 30 degrees about (5, 5): (8, 5) -> dx = 3: x = R(3 * 887) + 5 = R(2661) + 5 = 8,
  // y = R(-3 * 512) + 5 = R(-1536) + 5 = -2 + 5 = 3 (half away from zero).
  const Rotation r = cInitRotation(30, 5, 5);
  int32_t x = 8, y = 5;
  ccDR(&x, &y, &r);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 3);
  // Backward: y = R(0 + 3 * 512) + 5 = 2 + 5.
  x = 8, y = 5;
  ccBR(&x, &y, &r);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 7);
}

TEST(Rotations, DirectThenBackwardIsNearIdentity) {
  qmfvtest::Rng rng(7);
  for (int angle = -180; angle <= 180; angle += 15) {
    const Rotation r = cInitRotation(angle, 40, -20);
    for (int k = 0; k < 200; ++k) {
      const int32_t x0 = 40 + int32_t(rng.below(201)) - 100;
      const int32_t y0 = -20 + int32_t(rng.below(201)) - 100;
      int32_t x = x0, y = y0;
      ccDR(&x, &y, &r);
      ccBR(&x, &y, &r);
      EXPECT_LE(std::abs(x - x0), 1) << angle;
      EXPECT_LE(std::abs(y - y0), 1) << angle;
    }
  }
}

// The fixed-point rotations against each other and against the same
// rotation in doubles (same integer sine and cosine).
TEST(Rotations, FixedPointFormsAgree) {
  qmfvtest::Rng rng(11);
  for (int angle = -170; angle <= 180; angle += 10) {
    const Rotation r = cInitRotation(angle, int32_t(rng.below(300)) - 150, int32_t(rng.below(300)) - 150);
    for (int k = 0; k < 200; ++k) {
      const int32_t x = int32_t(rng.below(2001)) - 1000, y = int32_t(rng.below(2001)) - 1000;
      const int64_t dx = x - r.cx, dy = y - r.cy;
      // Direct.
      int32_t fx, fy;
      ccDRfxp(&fx, &fy, x, y, &r);
      EXPECT_EQ(fx, r.cx * 1024 + dx * r.cos + dy * r.sin);
      EXPECT_EQ(fy, r.cy * 1024 + dy * r.cos - dx * r.sin);
      int32_t ix = x, iy = y;
      ccDR(&ix, &iy, &r);
      EXPECT_LE(std::llabs(r1024(fx) - ix), 1);
      EXPECT_LE(std::llabs(r1024(fy) - iy), 1);
      int32_t gx, gy;
      ccDRfxp2(&gx, &gy, x * 1024, y * 1024, &r);  // whole pixels: exact
      EXPECT_EQ(gx, fx);
      EXPECT_EQ(gy, fy);
      ccDRfxp2a(&gx, &gy, x * 1024, y * 1024, r);
      EXPECT_EQ(gx, fx);
      EXPECT_EQ(gy, fy);
      // Backward.
      ccBRfxp(&fx, &fy, x, y, &r);
      EXPECT_EQ(fx, r.cx * 1024 + dx * r.cos - dy * r.sin);
      EXPECT_EQ(fy, r.cy * 1024 + dy * r.cos + dx * r.sin);
      ix = x, iy = y;
      ccBR(&ix, &iy, &r);
      EXPECT_LE(std::llabs(r1024(fx) - ix), 1);
      EXPECT_LE(std::llabs(r1024(fy) - iy), 1);
      ccBRfxp2(&gx, &gy, x * 1024, y * 1024, &r);
      EXPECT_EQ(gx, fx);
      EXPECT_EQ(gy, fy);
      // Sub-pixel inputs: two truncated products per coordinate.
      const int32_t sx = x * 1024 + int32_t(rng.below(1024)), sy = y * 1024 + int32_t(rng.below(1024));
      const double ddx = (sx - r.cx * 1024.0) / 1024.0, ddy = (sy - r.cy * 1024.0) / 1024.0;
      ccDRfxp2(&gx, &gy, sx, sy, &r);
      EXPECT_LE(std::fabs(gx - (r.cx * 1024.0 + ddx * r.cos + ddy * r.sin)), 2.0);
      EXPECT_LE(std::fabs(gy - (r.cy * 1024.0 + ddy * r.cos - ddx * r.sin)), 2.0);
      ccBRfxp2(&gx, &gy, sx, sy, &r);
      EXPECT_LE(std::fabs(gx - (r.cx * 1024.0 + ddx * r.cos - ddy * r.sin)), 2.0);
      EXPECT_LE(std::fabs(gy - (r.cy * 1024.0 + ddy * r.cos + ddx * r.sin)), 2.0);
    }
  }
}

TEST(Shifts, AllForms) {
  const Shift s{3, -4};
  int32_t x = 10, y = 20;
  ccDSh(&x, &y, &s);
  EXPECT_EQ(x, 13);
  EXPECT_EQ(y, 16);
  ccBSh(&x, &y, &s);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  ccDShfxp(&x, &y, 10, 20, &s);
  EXPECT_EQ(x, 13 * 1024);
  EXPECT_EQ(y, 16 * 1024);
  ccBShfxp(&x, &y, 10, 20, &s);
  EXPECT_EQ(x, 7 * 1024);
  EXPECT_EQ(y, 24 * 1024);
  ccDShfxp2(&x, &y, 100, -100, &s);
  EXPECT_EQ(x, 3 * 1024 + 100);
  EXPECT_EQ(y, -4 * 1024 - 100);
  ccBShfxp2(&x, &y, 100, -100, &s);
  EXPECT_EQ(x, 100 - 3 * 1024);
  EXPECT_EQ(y, -100 + 4 * 1024);
}

TEST(Scalings, IntegerForms) {
  const Scale s{1536, 512};  // x 1.5, y 0.5
  int32_t x = 3, y = -3;
  ccDSc(&x, &y, &s);
  EXPECT_EQ(x, 5);   // R(4608) = 4.5 -> 5
  EXPECT_EQ(y, -2);  // R(-1536) = -1.5 -> -2
  x = 5, y = -2;
  ccBSc(&x, &y, &s);
  EXPECT_EQ(x, 3);   // (5120 + 512) / 1536
  EXPECT_EQ(y, -5);  // (-2048 - 512) / 512
  // The added 512 is half of 1024, not half of the divisor: (1024 + 512) / 3072 = 0.
  const Scale big{3072, 3072};
  x = 1, y = -1;
  ccBSc(&x, &y, &big);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(Scalings, FixedPointFormsAgreeWithExactRatios) {
  qmfvtest::Rng rng(5);
  for (int k = 0; k < 2000; ++k) {
    // Factors that are multiples of 32, as the inverse forms need.
    int32_t f = 32 * (int32_t(rng.below(256)) + 1);
    if (rng.below(2)) f = -f;
    const Scale s{f, f};
    const int32_t v = int32_t(rng.below(4001)) - 2000;
    int32_t x, y;
    ccDScfxp(&x, &y, v, -v, &s);
    EXPECT_EQ(x, int64_t(v) * f);
    EXPECT_EQ(y, -int64_t(v) * f);
    ccBScfxp(&x, &y, v, -v, &s);
    EXPECT_EQ(x, (int64_t(v) << 20) / f);
    EXPECT_EQ(y, (-int64_t(v) * (1 << 20)) / f);
    const int32_t w = int32_t(rng.below(4000001)) - 2000000;  // fixed-point input
    ccDScfxp2(&x, &y, w, w, &s);
    EXPECT_EQ(x, (int64_t(w) * f) / 1024);
    ccBScfxp2(&x, &y, w, w, &s);
    EXPECT_EQ(x, (int64_t(w) * 1024) / f);
    // Scaling then scaling back returns a whole-pixel coordinate in fixed point.
    int32_t sx, sy, bx, by;
    ccDScfxp(&sx, &sy, v, v, &s);
    ccBScfxp2(&bx, &by, sx, sy, &s);
    EXPECT_EQ(bx, v * 1024);
  }
}

TEST(Scalings, MostNegativeQuotientWrapsInsteadOfTrapping) {
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const Scale s{-32, -32};
  int32_t x = 0, y = 0;
  ccBScfxp(&x, &y, 65536, -65536, &s);  // 65536 * 32768 = 2^31 wraps to INT32_MIN
  EXPECT_EQ(x, kMin);
  EXPECT_EQ(y, kMin);
  ccBScfxp2(&x, &y, -67108864, 67108864, &s);  // x 32 = INT32_MIN
  EXPECT_EQ(x, kMin);
  EXPECT_EQ(y, kMin);
  // Neighbours divide normally.
  ccBScfxp2(&x, &y, -67108863, 1, &s);
  EXPECT_EQ(x, 67108863 * 32);
  EXPECT_EQ(y, -32);
}

TEST(Scalings, FactorsWithoutInverseGiveZero) {
  const Scale zero{0, 0};
  int32_t x = 7, y = -7;
  ccBSc(&x, &y, &zero);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  for (int32_t f : {0, 1, 31}) {
    const Scale s{f, f};
    x = y = 99;
    ccBScfxp(&x, &y, 5, 5, &s);
    EXPECT_EQ(x, 0) << f;
    EXPECT_EQ(y, 0) << f;
    x = y = 99;
    ccBScfxp2(&x, &y, 5, 5, &s);
    EXPECT_EQ(x, 0) << f;
  }
  // -31 >> 5 is -1: a valid (if coarse) divisor.
  const Scale neg{-31, -31};
  ccBScfxp2(&x, &y, 5, 5, &neg);
  EXPECT_EQ(x, -160);
}

TEST(FixedPointProduct, WorkedExamples) {
  EXPECT_EQ(FxpMult(-1536, 1024), -1536);
  EXPECT_EQ(FxpMult(1, 1), 0);
  EXPECT_EQ(FxpMult(-1, 1), 0);
  EXPECT_EQ(FxpMult(1024, 1024), 1024);
  EXPECT_EQ(FxpMult(1536, 1536), 2304);
  EXPECT_EQ(FxpMult(-1535, 3), -4);  // -4.497 toward zero
  EXPECT_EQ(FxpMult(0, -123456), 0);
}

TEST(FixedPointProduct, ExactInsideTheStatedLimit) {
  qmfvtest::Rng rng(3);
  for (int k = 0; k < 200000; ++k) {
    // Magnitudes below 2^27 whose product stays below 2^41.
    const int bits = 1 + int(rng.below(27));
    int64_t a = int64_t(rng.next() & ((uint64_t(1) << bits) - 1));
    int64_t b = int64_t(rng.next() & ((uint64_t(1) << (41 - bits < 27 ? 41 - bits : 26)) - 1));
    if (a * b >= (int64_t(1) << 41)) continue;
    if (rng.below(2)) a = -a;
    if (rng.below(2)) b = -b;
    const int64_t want = (a * b) / 1024;  // truncates toward zero
    ASSERT_EQ(FxpMult(int32_t(a), int32_t(b)), want) << a << " * " << b;
    ASSERT_EQ(FxpMult(int32_t(b), int32_t(a)), want);
  }
}

TEST(FixedPointProduct, WrapsOutsideTheLimit) {
  // The true product 134218623 fits, but a partial product wraps.
  EXPECT_EQ(FxpMult(1023, 134349824), 895);
  // Magnitude of the most negative value is taken without overflow.
  EXPECT_EQ(FxpMult(std::numeric_limits<int32_t>::min(), 0), 0);
  EXPECT_EQ(FxpMult(std::numeric_limits<int32_t>::min(), 1), -2097152);
}

TEST(Rescale, RatiosAndPoints) {
  uint32_t rx = 0, ry = 0;
  EXPECT_EQ(rrInitRatios(&rx, &ry, Rect{0, 0, 100, 50}, Rect{0, 0, 200, 25}), 0);
  EXPECT_EQ(rx, 2048u);
  EXPECT_EQ(ry, 512u);
  EXPECT_EQ(rrInitRatios(&rx, &ry, Rect{0, 0, 3, 3}, Rect{0, 0, 1, 1}), 0);
  EXPECT_EQ(rx, 341u);  // truncated
  EXPECT_EQ(rrInitRatios(&rx, &ry, Rect{0, 0, 0, 10}, Rect{0, 0, 5, 5}), -1);
  EXPECT_EQ(rx, 0u);
  EXPECT_EQ(ry, 512u);

  // B = 100 x 100 at (10, 20) maps onto A = 200 x 50 at (-5, 3).
  const Rect a{-5, 3, 200, 50}, b{10, 20, 100, 100};
  int32_t x = 13, y = 25;
  EXPECT_EQ(cRescalePoint(&x, &y, a, b), 0);
  EXPECT_EQ(x, -5 + 6);     // 3 * 2048 = 6144 -> 6
  EXPECT_EQ(y, 3 + 3);      // 5 * 512 = 2560 -> R = 3 (2.5 rounds away)
  const Point p = pRescalePoint(Point{9, 19}, a, b);
  EXPECT_EQ(p.x, -5 - 2);   // -1 * 2048
  EXPECT_EQ(p.y, 3 - 1);    // -512 -> -1
  // A zero-width B has no ratio: the coordinate lands on A's origin.
  x = 50, y = 50;
  EXPECT_EQ(cRescalePoint(&x, &y, a, Rect{0, 0, 0, 100}), 0);
  EXPECT_EQ(x, -5);
}

TEST(Rescale, BoundRectsWorkedExampleAndSides) {
  Rect a{0, 0, 100, 100}, b{-10, 0, 50, 50};
  EXPECT_EQ(rrcBoundRects(&a, &b, 1000, 1000), 2);
  EXPECT_EQ(a, (Rect{20, 0, 80, 100}));
  EXPECT_EQ(b, (Rect{0, 0, 40, 50}));

  // Top and right/bottom edges at once: ratio 1024 x 0.5 vertically.
  a = Rect{0, 0, 100, 50};
  b = Rect{90, -20, 20, 100};
  EXPECT_EQ(rrcBoundRects(&a, &b, 100, 60), 1 | 8 | 4);
  // ratio x = 5120: B.width = 10, A.width = (5120 * 10 + 512) >> 10 = 50.
  // ratio y = 512: d = 10, A.y = 10; B.height = 80 then 60, A.height = 30.
  EXPECT_EQ(a, (Rect{0, 10, 50, 30}));
  EXPECT_EQ(b, (Rect{90, 0, 10, 60}));

  // Inside: untouched.
  a = Rect{1, 2, 30, 40};
  b = Rect{5, 5, 10, 10};
  EXPECT_EQ(rrcBoundRects(&a, &b, 100, 100), 0);
  EXPECT_EQ(a, (Rect{1, 2, 30, 40}));
  EXPECT_EQ(b, (Rect{5, 5, 10, 10}));
}

TEST(Rescale, BoundRectsEmptyResults) {
  struct Case {
    Rect a, b;
    int32_t flags;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 0, 10}, 15},        // zero-width source
      {{0, 0, 10, 10}, {5, 5, 10, 0}, 15},        // zero-height source
      {{0, 0, 10, 10}, {200, 5, 10, 10}, 8},      // wholly right of the frame
      {{0, 0, 10, 10}, {-30, 5, 10, 10}, 2},      // wholly left of it
      {{0, 0, 10, 10}, {5, 100, 10, 10}, 4},      // starts on the last row + 1
      {{0, 0, 1, 10}, {-60, 0, 100, 10}, 2},      // A shrinks to nothing
      {{0, 0, 10, 10}, {0, 0, 0x80000000u, 10}, 8},  // a size that wraps negative
  };
  for (const Case& c : cases) {
    Rect a = c.a, b = c.b;
    EXPECT_EQ(rrcBoundRects(&a, &b, 100, 100), c.flags) << c.b;
    EXPECT_EQ(a.width, 0u) << c.b;
    EXPECT_EQ(a.height, 0u);
    EXPECT_EQ(b.width, 0u);
    EXPECT_EQ(b.height, 0u);
  }
  // An empty frame leaves nothing either.
  Rect a{0, 0, 10, 10}, b{0, 0, 10, 10};
  rrcBoundRects(&a, &b, 0, 0);
  EXPECT_EQ(a.width, 0u);
  EXPECT_EQ(b.height, 0u);
}

TEST(Rescale, InitRectForRescale) {
  const Size da{50, 41}, sb{100, 100};
  Rect oa{9, 9, 9, 9}, ob{7, 7, 7, 7};
  // A reaching one column past its image: refused, B untouched.
  EXPECT_EQ(rrInitRect4Rescale(&oa, &ob, da, sb, Rect{0, 0, 51, 41}, Rect{0, 0, 10, 10}), -1);
  EXPECT_EQ(oa, (Rect{0, 0, 51, 41}));
  EXPECT_EQ(ob, (Rect{7, 7, 7, 7}));
  EXPECT_EQ(rrInitRect4Rescale(&oa, &ob, da, sb, Rect{0, 0, 0, 40}, Rect{0, 0, 10, 10}), -1);
  // Inside: B clipped, A shrunk.
  EXPECT_EQ(rrInitRect4Rescale(&oa, &ob, da, sb, Rect{0, 0, 50, 40}, Rect{-10, 0, 50, 40}), 0);
  EXPECT_EQ(oa, (Rect{10, 0, 40, 40}));
  EXPECT_EQ(ob, (Rect{0, 0, 40, 40}));

  // The window's unrotated rectangle is {cx - hw, cy - hh, 2hw + 1, 2hh + 1}.
  const Window w{724, 724, 5, 50, 10, 20};  // rect {-5, 30, 21, 41}
  EXPECT_EQ(rrwInitRect4Rescale(&oa, &ob, da, sb, Rect{0, 0, 42, 41}, w), 0);
  // ratio x = 2048: d = R(5 * 2048) = 10.
  EXPECT_EQ(oa, (Rect{10, 0, 32, 41}));
  EXPECT_EQ(ob, (Rect{0, 30, 16, 41}));
  EXPECT_EQ(rrwInitRect4Rescale(&oa, &ob, da, sb, Rect{-1, 0, 42, 41}, w), -1);

  oa = ob = Rect{1, 1, 1, 1};
  EXPECT_EQ(rrwInitRect4RescalePoint(&oa, &ob, Rect{-3, -3, 500, 500}, w), 0);
  EXPECT_EQ(oa, (Rect{-3, -3, 500, 500}));
  EXPECT_EQ(ob, (Rect{-5, 30, 21, 41}));
}

}  // namespace
