#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

TEST(GeometricNormalization, WorkedExampleWindow) {
  ByteImage src = CAllocByteImage(40, 40);
  ASSERT_NE(src.data, nullptr);
  Window w{};
  Rect r{9, 9, 9, 9};
  ByteImage out = GeometricNormalizationWithTransforms(src, 100, 100, Point{0, 0}, Point{10, 0}, 0, &w, &r);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.width, 100u);
  EXPECT_EQ(out.height, 100u);
  EXPECT_EQ(w.sin, 0);
  EXPECT_EQ(w.cos, 1024);
  EXPECT_EQ(w.cx, 5);
  EXPECT_EQ(w.cy, 5);
  EXPECT_EQ(w.halfWidth, 10u);
  EXPECT_EQ(w.halfHeight, 10u);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 100u);
  EXPECT_EQ(r.height, 100u);
  FreeByteImage(out);
  FreeByteImage(src);
}

TEST(GeometricNormalization, AnglesCentresAndHalves) {
  struct Case {
    Point p1, p2;
    int32_t w, h, a0;
    Window want;
  } cases[] = {
      // Vertical line downwards: t = 90, turned by -90; centre moved left.
      {{20, 10}, {20, 30}, 40, 40, 0, {-1024, 0, 10, 20, 20, 20}},
      // Line to the upper left: t = atan2(-10, -10) = -135, rotation 135 + 10;
      // centre (30 + 20 + 10 + 1) / 2, (30 + 20 - 10 + 1) / 2.
      {{30, 30}, {20, 20}, 64, 32, 10, {587, -839, 30, 20, 14, 14}},
      // d = sqrt(5^2 + 12^2) = 13; halves (13 / 5 + 25) / 2 = 13.8 -> 14 and (13 / 2 + 25) / 2.
      {{0, 0}, {12, 5}, 10, 4, 0, {0, 0, 0, 0, 14, 16}},
  };
  // Fill in the rotation of the third case from its angle (t = 23 degrees).
  const Rotation r3 = cInitRotation(-23, (0 + 12 - 5 + 1) / 2, (0 + 5 + 12 + 1) / 2);
  cases[2].want.sin = r3.sin;
  cases[2].want.cos = r3.cos;
  cases[2].want.cx = r3.cx;
  cases[2].want.cy = r3.cy;
  const Rotation r2 = cInitRotation(145, 30, 20);
  ASSERT_EQ(r2.sin, 587);
  ASSERT_EQ(r2.cos, -839);
  ByteImage src = CAllocByteImage(50, 50);
  for (const Case& c : cases) {
    Window w{};
    Rect r{};
    ByteImage out = GeometricNormalizationWithTransforms(src, c.w, c.h, c.p1, c.p2, c.a0, &w, &r);
    EXPECT_EQ(w.sin, c.want.sin);
    EXPECT_EQ(w.cos, c.want.cos);
    EXPECT_EQ(w.cx, c.want.cx);
    EXPECT_EQ(w.cy, c.want.cy);
    EXPECT_EQ(w.halfWidth, c.want.halfWidth);
    EXPECT_EQ(w.halfHeight, c.want.halfHeight);
    EXPECT_EQ(r.width, uint32_t(c.w));
    FreeByteImage(out);
  }
  FreeByteImage(src);
}

// Two bright marks in the source land on one output row, a quarter of the way
// down, at a quarter and three quarters across, whatever the line's angle.
TEST(GeometricNormalization, TwoPointsLandOnAHorizontalLine) {
  const int sw = 200, sh = 200;
  for (int angle = 0; angle < 360; angle += 30) {
    const double a = angle * M_PI / 180.0;
    const Point p1{100, 100};
    const Point p2{100 + int32_t(std::lround(40 * std::cos(a))), 100 + int32_t(std::lround(40 * std::sin(a)))};
    ByteImage src = CAllocByteImage(sw, sh);
    for (const Point& p : {p1, p2})
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) src.data[(p.y + dy) * sw + p.x + dx] = 250;
    const int ow = 80, oh = 80;
    ByteImage out = GeometricNormalization(src, ow, oh, p1, p2, 0);
    ASSERT_NE(out.data, nullptr);
    // Centres of mass of the bright pixels in the left and right halves.
    double sx[2] = {}, sy[2] = {}, n[2] = {};
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const int v = out.data[y * ow + x];
        if (v < 100) continue;
        const int side = x < ow / 2 ? 0 : 1;
        sx[side] += x * v;
        sy[side] += y * v;
        n[side] += v;
      }
    ASSERT_GT(n[0], 0) << angle;
    ASSERT_GT(n[1], 0) << angle;
    EXPECT_NEAR(sx[0] / n[0], ow / 4.0, 2.0) << angle;
    EXPECT_NEAR(sx[1] / n[1], 3 * ow / 4.0, 2.0) << angle;
    EXPECT_NEAR(sy[0] / n[0], oh / 4.0, 2.0) << angle;
    EXPECT_NEAR(sy[1] / n[1], oh / 4.0, 2.0) << angle;
    // The short form gives the same image.
    Window w;
    Rect r;
    ByteImage again = GeometricNormalizationWithTransforms(src, ow, oh, p1, p2, 0, &w, &r);
    EXPECT_EQ(0, std::memcmp(again.data, out.data, ow * oh));
    FreeByteImage(again);
    FreeByteImage(out);
    FreeByteImage(src);
  }
}

TEST(GeometricNormalization, BadInputs) {
  ByteImage src = CAllocByteImage(30, 30);
  std::memset(src.data, 200, 900);
  Window w{1, 2, 3, 4, 5, 6};
  Rect r{7, 7, 7, 7};
  for (auto [ow, oh] : {std::pair{1, 10}, std::pair{10, 1}, std::pair{0, 0}, std::pair{-4, 10}}) {
    ByteImage out = GeometricNormalizationWithTransforms(src, ow, oh, Point{5, 5}, Point{15, 5}, 0, &w, &r);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.width, 0u);
    EXPECT_EQ(w.cx, 3);  // untouched
    EXPECT_EQ(r.x, 7);
  }
  // Equal points: no window, an all-zero output.
  ByteImage same = GeometricNormalizationWithTransforms(src, 20, 20, Point{5, 5}, Point{5, 5}, 0, &w, &r);
  ASSERT_NE(same.data, nullptr);
  EXPECT_EQ(w.halfWidth, 0xFFFFFFFFu);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(same.data[i], 0);
  FreeByteImage(same);
  // Points far outside the source: nothing to sample, zeros.
  ByteImage far = GeometricNormalization(src, 20, 20, Point{1000, 1000}, Point{1010, 1000}, 0);
  ASSERT_NE(far.data, nullptr);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(far.data[i], 0);
  FreeByteImage(far);
  // An empty source.
  ByteImage none = GeometricNormalization(ByteImage{0, 0, nullptr}, 20, 20, Point{0, 0}, Point{10, 0}, 0);
  ASSERT_NE(none.data, nullptr);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(none.data[i], 0);
  FreeByteImage(none);
  FreeByteImage(src);
}

}  // namespace
