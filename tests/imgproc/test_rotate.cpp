// Exact turns, shears, rotation and halving.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A Create... result with its size; compares by size and pixels.
struct Img {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  bool operator==(const Img& o) const { return w == o.w && h == o.h && px == o.px; }
};

std::ostream& operator<<(std::ostream& os, const Img& im) { return os << im.w << "x" << im.h; }

Img take(unsigned char* p, int w, int h) {
  Img im;
  if (p == nullptr) return im;
  im.w = w;
  im.h = h;
  im.px.assign(p, p + static_cast<size_t>(w) * h);
  std::free(p);
  return im;
}

Img random_image(int w, int h, uint64_t seed) {
  qmfvtest::Rng rng(seed);
  Img im{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (auto& v : im.px) v = static_cast<uint8_t>(rng.below(256));
  return im;
}

Img counting(int w, int h) {
  Img im{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (size_t i = 0; i < im.px.size(); ++i) im.px[i] = static_cast<uint8_t>(i + 1);
  return im;
}

Img transpose(const Img& a) { return take(CreateTransposeImage(a.px.data(), a.w, a.h), a.h, a.w); }
Img vflip(const Img& a) { return take(CreateVFlipImage(a.px.data(), a.w, a.h), a.w, a.h); }
Img hflip(const Img& a) { return take(CreateHFlipImage(a.px.data(), a.w, a.h), a.w, a.h); }
Img shear_x(const Img& a, double s) {
  int ow = -1;
  unsigned char* p = CreateShearXImage(a.px.data(), a.w, a.h, &ow, s);
  return take(p, ow, a.h);
}
Img shear_y(const Img& a, double s) {
  int oh = -1;
  unsigned char* p = CreateShearYImage(a.px.data(), a.w, a.h, &oh, s);
  return take(p, a.w, oh);
}
Img rotate(const Img& a, double angle) {
  int ow = -1, oh = -1;
  unsigned char* p = CreateRotateImage2d(a.px.data(), a.w, a.h, &ow, &oh, angle);
  return take(p, ow, oh);
}

TEST(ExactTurns, SmallImages) {
  const Img a = counting(3, 2);  // rows {1,2,3} {4,5,6}
  EXPECT_EQ(transpose(a), (Img{2, 3, {1, 4, 2, 5, 3, 6}}));
  EXPECT_EQ(vflip(a), (Img{3, 2, {4, 5, 6, 1, 2, 3}}));
  EXPECT_EQ(hflip(a), (Img{3, 2, {3, 2, 1, 6, 5, 4}}));
}

TEST(ShearX, HandComputedRows) {
  const Img a{2, 2, {100, 200, 100, 200}};
  // Shear 0.5: row 0 moves by 0.25, row 1 by 0.75; width 2 + 0 + 1.
  EXPECT_EQ(shear_x(a, 0.5), (Img{3, 2, {75, 175, 50, 25, 125, 150}}));
  // Shear -0.5: off = floor(-0.75) = -1, width 4, rows start at column 0.
  EXPECT_EQ(shear_x(a, -0.5), (Img{4, 2, {25, 125, 150, 0, 75, 175, 50, 0}}));
}

TEST(ShearX, ZeroShearAddsOneEmptyColumn) {
  const Img a = random_image(7, 5, 3);
  const Img s = shear_x(a, 0.0);
  ASSERT_EQ(s.w, 8);
  ASSERT_EQ(s.h, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(s.px[y * 8 + x], a.px[y * 7 + x]);
    EXPECT_EQ(s.px[y * 8 + 7], 0);
  }
}

// The shears written pixel by pixel with the carry, as the straightforward
// form: the oracle for the library's vectorised rows.
Img reference_shear_x(const Img& a, double shear) {
  const int off = static_cast<int>(std::floor((a.h - 0.5) * shear));
  const int ow = a.w + std::abs(off) + 1;
  const int base = off < 0 ? -off : 0;
  Img o{ow, a.h, std::vector<uint8_t>(static_cast<size_t>(ow) * a.h, 0)};
  for (int y = 0; y < a.h; ++y) {
    const double s = (y + 0.5) * shear;
    const int n = static_cast<int>(std::floor(s));
    const float f = static_cast<float>(s - n);
    float c = 0.0f;
    int x = base + n;
    for (int i = 0; i < a.w; ++i) {
      const float p = a.px[y * a.w + i];
      const float q = p * f;
      int v = static_cast<int>(p - q + c);
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      o.px[y * ow + x++] = static_cast<uint8_t>(v);
      c = q;
    }
    o.px[y * ow + x] = static_cast<uint8_t>(static_cast<int>(c));
  }
  return o;
}

Img reference_shear_y(const Img& a, double shear) {
  const int off = static_cast<int>(std::floor((a.w - 0.5) * shear));
  const int oh = a.h + std::abs(off) + 1;
  const int base = off < 0 ? -off : 0;
  Img o{a.w, oh, std::vector<uint8_t>(static_cast<size_t>(a.w) * oh, 0)};
  for (int x = 0; x < a.w; ++x) {
    const double s = (x + 0.5) * shear;
    const int n = static_cast<int>(std::floor(s));
    const float f = static_cast<float>(s - n);
    float c = 0.0f;
    int y = base + n;
    for (int j = 0; j < a.h; ++j) {
      const float p = a.px[j * a.w + x];
      const float q = p * f;
      int v = static_cast<int>(p - q + c);
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      o.px[y++ * a.w + x] = static_cast<uint8_t>(v);
      c = q;
    }
    o.px[y * a.w + x] = static_cast<uint8_t>(static_cast<int>(c));
  }
  return o;
}

TEST(Shear, MatchesThePixelByPixelCarryRule) {
  int seed = 40;
  for (int w : {1, 3, 15, 16, 17, 33, 320})
    for (int h : {1, 2, 17, 240})
      for (double s : {0.0, 0.1222, -0.1222, 0.5, -0.5, 0.999, -2.25, 3.7}) {
        const Img a = random_image(w, h, ++seed);
        ASSERT_EQ(shear_x(a, s), reference_shear_x(a, s)) << w << "x" << h << " " << s;
        ASSERT_EQ(shear_y(a, s), reference_shear_y(a, s)) << w << "x" << h << " " << s;
      }
  // Saturated pixels next to each other stay 255.
  const Img white{40, 3, std::vector<uint8_t>(120, 255)};
  EXPECT_EQ(shear_x(white, 0.37), reference_shear_x(white, 0.37));
  EXPECT_EQ(shear_y(white, -0.37), reference_shear_y(white, -0.37));
}

TEST(ShearY, IsShearXOfTheTransposedImage) {
  for (double s : {0.0, 0.3, -0.3, 0.2955, -1.7, 2.5}) {
    const Img a = random_image(23, 11, 5);
    EXPECT_EQ(shear_y(a, s), transpose(shear_x(transpose(a), s))) << s;
  }
}

// The rotation by a small angle as three shears: x by -tan(a/2), y by
// sin a, x again.
Img three_shears(const Img& a, double angle) {
  return shear_x(shear_y(shear_x(a, -std::tan(angle / 2)), std::sin(angle)), -std::tan(angle / 2));
}

TEST(Rotate, SmallAnglesAreThreeShears) {
  const Img a = random_image(41, 29, 13);
  for (double angle : {0.3, -0.3, 0.011, -0.7, 0.122})
    EXPECT_EQ(rotate(a, angle), three_shears(a, angle)) << angle;
}

TEST(Rotate, ZeroAndTinyAnglesCopy) {
  const Img a = random_image(9, 6, 11);
  EXPECT_EQ(rotate(a, 0.0), a);
  EXPECT_EQ(rotate(a, 0.005), a);
  EXPECT_EQ(rotate(a, -0.01), a);
}

TEST(Rotate, QuarterTurnTakesTheTopRowToTheLeftColumn) {
  const Img a = counting(6, 4);
  const Img r = rotate(a, kPi / 2);
  ASSERT_EQ(r.w, 4);
  ASSERT_EQ(r.h, 6);
  // The input's top row (1..6) is the left column read from bottom to top.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(r.px[y * 4], 6 - y);
  EXPECT_EQ(rotate(a, -3 * kPi / 2), r);
  // A quarter turn the other way takes the top row to the right column.
  const Img l = rotate(a, -kPi / 2);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(l.px[y * 4 + 3], y + 1);
}

TEST(Rotate, RoundTripsOfExactTurns) {
  const Img a = random_image(13, 7, 17);
  Img r = a;
  for (int i = 0; i < 4; ++i) r = rotate(r, kPi / 2);
  EXPECT_EQ(r, a);
  EXPECT_EQ(rotate(a, kPi), hflip(vflip(a)));
  EXPECT_EQ(rotate(a, -kPi), rotate(a, kPi));
  EXPECT_EQ(rotate(rotate(a, kPi), kPi), a);
}

TEST(Rotate, BoundariesOfTheExactTurns) {
  const Img a = random_image(10, 4, 19);
  // pi/4 takes no exact turn, just past it the quarter turn.
  EXPECT_EQ(rotate(a, kPi / 4), three_shears(a, kPi / 4));
  const double after = kPi / 4 + 1e-9;
  EXPECT_EQ(rotate(a, after), three_shears(vflip(transpose(a)), after - kPi / 2));
  // 3pi/4 takes the quarter turn (transpose, then reverse the rows) and
  // leaves pi/4 for the shears.
  EXPECT_EQ(rotate(a, 3 * kPi / 4), rotate(vflip(transpose(a)), 3 * kPi / 4 - kPi / 2));
  // Just past 3pi/4 the half turn is taken instead.
  const double past = 3 * kPi / 4 + 1e-9;
  EXPECT_EQ(rotate(a, past), rotate(hflip(vflip(a)), past - kPi));
}

TEST(Rotate, AnglesAreReducedModuloTwoPi) {
  const Img a = random_image(31, 17, 23);
  EXPECT_EQ(rotate(a, 2 * kPi + 0.3), rotate(a, 0.3));
  EXPECT_EQ(rotate(a, -2 * kPi + 0.3), rotate(a, 0.3));
  // Huge angles are reduced like small ones.
  EXPECT_EQ(rotate(a, 1e6), rotate(a, std::fmod(1e6, 2 * kPi)));
  const Img h = rotate(a, 1e300);
  EXPECT_GT(h.w, 0);
  EXPECT_EQ(h.px.size(), static_cast<size_t>(h.w) * h.h);
}

TEST(Rotate, CanvasGrowsToHoldTheRotatedImage) {
  // Bright blocks in the four corners, which a canvas of the input's size
  // would cut off.
  Img a{100, 50, std::vector<uint8_t>(100 * 50, 0)};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c)
        a.px[(c / 2 ? 49 - y : y) * 100 + (c % 2 ? 99 - x : x)] = 200;
  const Img r = rotate(a, 0.3);
  EXPECT_EQ(r.w, 123);
  EXPECT_EQ(r.h, 83);
  // The blocks' mass is kept up to the truncations of three passes.
  long out = 0;
  for (uint8_t v : r.px) out += v;
  EXPECT_LE(out, 4 * 36 * 200);
  EXPECT_GT(out, 0.95 * 4 * 36 * 200);
}

// Least-squares slope of the bright pixels of an image.
double bright_slope(const Img& im) {
  double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x)
      if (im.px[y * im.w + x] > 128) {
        n += 1;
        sx += x;
        sy += y;
        sxy += double(x) * y;
        sxx += double(x) * x;
      }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(Rotate, MinusAtanOfASlopeMakesTheLineLevel) {
  // A line y = 20 + 0.12 x (rows grow downward) rotated by -atan(0.12).
  Img a{200, 60, std::vector<uint8_t>(200 * 60, 0)};
  for (int x = 0; x < 200; ++x) {
    const int y = static_cast<int>(std::lround(20 + 0.12 * x));
    a.px[y * 200 + x] = 255;
    a.px[(y + 1) * 200 + x] = 255;
  }
  EXPECT_NEAR(bright_slope(a), 0.12, 0.005);
  EXPECT_NEAR(bright_slope(rotate(a, -std::atan(0.12))), 0.0, 0.005);
  EXPECT_NEAR(bright_slope(rotate(a, std::atan(0.12))), std::tan(2 * std::atan(0.12)), 0.01);
}

TEST(Rotate, TurningBackRestoresTheCentre) {
  const Img a = random_image(60, 40, 31);
  const Img there = rotate(a, 0.2);
  const Img back = rotate(there, -0.2);
  // The original sits in the middle of the grown canvas, blurred by the
  // interpolations; compare a central patch within a few grey levels.
  const int ox = (back.w - a.w) / 2, oy = (back.h - a.h) / 2;
  double err = 0;
  int n = 0;
  for (int y = 15; y < 25; ++y)
    for (int x = 25; x < 35; ++x) {
      // Smooth the comparison: 3x3 means on both sides.
      double s1 = 0, s2 = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          s1 += a.px[(y + dy) * a.w + x + dx];
          s2 += back.px[(y + oy + dy) * back.w + x + ox + dx];
        }
      err += std::fabs(s1 - s2) / 9;
      ++n;
    }
  EXPECT_LT(err / n, 25.0);
}

TEST(CreateFunctions, BadInputGivesNull) {
  const Img a = random_image(4, 4, 37);
  int w = 5, h = 5;
  EXPECT_EQ(CreateTransposeImage(nullptr, 4, 4), nullptr);
  EXPECT_EQ(CreateVFlipImage(a.px.data(), 0, 4), nullptr);
  EXPECT_EQ(CreateHFlipImage(a.px.data(), 4, -1), nullptr);
  EXPECT_EQ(CreateShearXImage(a.px.data(), 4, 4, nullptr, 0.1), nullptr);
  EXPECT_EQ(CreateShearYImage(nullptr, 4, 4, &h, 0.1), nullptr);
  EXPECT_EQ(h, 0);
  w = 5;
  EXPECT_EQ(CreateShearXImage(a.px.data(), 4, 4, &w, NAN), nullptr);
  EXPECT_EQ(w, 0);
  // A shear whose image width would not fit an int.
  w = 5;
  EXPECT_EQ(CreateShearXImage(a.px.data(), 4, 4, &w, 1e12), nullptr);
  EXPECT_EQ(w, 0);
  w = h = 5;
  EXPECT_EQ(CreateRotateImage2d(a.px.data(), 4, 4, &w, &h, NAN), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(CreateRotateImage2d(a.px.data(), 4, 4, &w, &h, INFINITY), nullptr);
  EXPECT_EQ(CreateRotateImage2d(a.px.data(), 4, 4, nullptr, &h, 0.3), nullptr);
  EXPECT_EQ(CreateRotateImage2d(a.px.data(), 0, 4, &w, &h, 0.3), nullptr);
}

TEST(ScaleImageHalf, AveragesBlocksAndIgnoresTheOddRest) {
  // 5 x 3: the top-left 4 x 2 pixels give 2 x 1; block 10, 11, 12, 13 -> 12.
  const std::vector<uint8_t> src = {10, 11, 0, 1, 99, 12, 13, 1, 1, 99, 99, 99, 99, 99, 99};
  std::vector<uint8_t> dst(3, 77);
  ScaleImageHalf(src.data(), 5, 3, dst.data());
  EXPECT_EQ(dst, (std::vector<uint8_t>{12, 1, 77}));
  const std::vector<uint8_t> ones = {255, 255, 255, 254};
  ScaleImageHalf(ones.data(), 2, 2, dst.data());
  EXPECT_EQ(dst[0], 255);  // (1019 + 2) / 4
  dst.assign(3, 77);
  ScaleImageHalf(src.data(), 1, 3, dst.data());
  ScaleImageHalf(nullptr, 4, 4, dst.data());
  EXPECT_EQ(dst, std::vector<uint8_t>(3, 77));
}

// image_scale2 is ScaleImageHalf on small image records: every size, odd ones
// included, gives the rounded mean of each 2 x 2 block and leaves the odd
// last row and column out.
TEST(ScaleImageHalf, SmallImageRecordsHalveTheSameWay) {
  qmfvtest::Rng rng(21);
  for (const auto& [w, h] : {std::pair{2, 2}, {3, 5}, {7, 4}, {64, 33}, {129, 128}}) {
    std::unique_ptr<SmallImage, void (*)(SmallImage*)> s(image_create(w, h), image_free);
    std::unique_ptr<SmallImage, void (*)(SmallImage*)> d(image_create(w / 2, h / 2), image_free);
    for (int i = 0; i < w * h; ++i) s->data[i] = static_cast<uint8_t>(rng.below(256));
    ASSERT_EQ(image_scale2(s.get(), d.get()), 0);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        const uint8_t* p = s->data + 2 * y * w + 2 * x;
        ASSERT_EQ(d->data[y * (w / 2) + x], (p[0] + p[1] + p[w] + p[w + 1] + 2) / 4)
            << w << "x" << h << " at " << x << "," << y;
      }
  }
}

}  // namespace
