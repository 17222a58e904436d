/*
 * Checks the image filters that work on plain byte buffers with a width and height: gradients,
 * integral tables, thresholding, flips, morphology, resampling and drawing. Expected results come
 * either from numbers worked by hand or from slow reference functions defined here, which restate
 * a filter pixel by pixel. Many filters overwrite their input, so the tests keep the original and
 * hand the filter a copy. Output buffers are often filled with a marker value first, so that
 * pixels left unwritten show up. Tables and images returned by the Create functions belong to the
 * test and are released with std::free.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bound is exclusive: range 4 yields the values 0 to 3, and the default 256 covers the full
// byte.
Bytes random_bytes(size_t n, uint64_t seed, uint32_t range = 256) {
  Bytes v(n);
  qmfvtest::Rng rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng.below(range));
  return v;
}

// With percent_white 80, draws 0 to 79 give 255 and 80 to 99 give 0, so about four pixels in five
// are white.
Bytes random_binary(size_t n, uint64_t seed, uint32_t percent_white) {
  Bytes v(n);
  qmfvtest::Rng rng(seed);
  for (auto& b : v) b = rng.below(100) < percent_white ? 255 : 0;
  return v;
}

// Exactly-sized heap copy, so that the sanitizer build sees any access past it.
std::unique_ptr<uint8_t[]> exact(const Bytes& v) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[v.size()]);
  std::memcpy(p.get(), v.data(), v.size());
  return p;
}

// ---- Gradients ----

TEST(Gradients, WorkedExamplesAndBorder) {
  // The gradient is right minus left (or top minus bottom) with weights adding up to 4, so a side
  // of tens against zeros gives 4 * 10 = 40 at the centre.
  const uint8_t right[9] = {0, 0, 10, 0, 0, 10, 0, 0, 10};
  const uint8_t top[9] = {10, 10, 10, 0, 0, 0, 0, 0, 0};
  // Left uninitialised on purpose: the zeros expected around the centre must be written by the
  // filter itself.
  int32_t g[9];
  GradientX(3, 3, right, g);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g[i], i == 4 ? 40 : 0) << i;
  GradientY(3, 3, top, g);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g[i], i == 4 ? 40 : 0) << i;
  // The columns are constant, so the top row equals the bottom row and the vertical difference
  // cancels.
  GradientY(3, 3, right, g);
  EXPECT_EQ(g[4], 0);
  // Extremes.
  const uint8_t edge[9] = {0, 0, 255, 0, 0, 255, 0, 0, 255};
  // 4 * 255 = 1020 is the largest magnitude, which is why the output is a signed 32-bit type and
  // not a byte.
  GradientX(3, 3, edge, g);
  EXPECT_EQ(g[4], 1020);
  const uint8_t low[9] = {0, 0, 0, 0, 0, 0, 255, 255, 255};
  GradientY(3, 3, low, g);
  EXPECT_EQ(g[4], -1020);
}

TEST(Gradients, RampsAndSmallImages) {
  const int w = 7, h = 5;
  // The largest value is 3 * 6 + 20 * 4 = 98, so the ramp never wraps in a byte and its slope is
  // the same everywhere.
  Bytes ramp(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ramp[y * w + x] = static_cast<uint8_t>(3 * x + 20 * y);
  std::vector<int32_t> gx(w * h, 99), gy(w * h, 99);
  GradientX(w, h, ramp.data(), gx.data());
  GradientY(w, h, ramp.data(), gy.data());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      // Left and right neighbours are two columns apart, so they differ by 2 * 3 = 6, and the
      // weights make that 24. Vertically the difference is 2 * 20 = 40, giving -160 because the
      // brighter row is below.
      EXPECT_EQ(gx[y * w + x], border ? 0 : 4 * 2 * 3) << x << "," << y;
      EXPECT_EQ(gy[y * w + x], border ? 0 : -4 * 2 * 20) << x << "," << y;  // darker above
    }
  }
  // Fewer than 3 rows or columns: all border.
  std::vector<int32_t> g(8, 7);
  GradientX(4, 2, ramp.data(), g.data());
  for (int v : g) EXPECT_EQ(v, 0);
  GradientY(0, 2, ramp.data(), g.data());  // nothing to do, nothing written
  // There is nothing to compare here: the call passes by returning without reading through the
  // null source.
  GradientX(4, 2, nullptr, g.data());
}

// ---- Integral image and adaptive threshold ----

// The column-by-column definition: running column sum plus the entry to the left.
std::vector<uint64_t> integral_reference(int w, int h, const uint8_t* px) {
  // The cast comes before the multiplication so that the size is computed in size_t, not int.
  std::vector<uint64_t> t(static_cast<size_t>(w) * h);
  for (int x = 0; x < w; ++x) {
    uint64_t s = 0;
    for (int y = 0; y < h; ++y) {
      s += px[y * w + x];
      // Columns must run left to right, because the entry at x - 1 already has to hold the whole
      // rectangle to the left. For rows 1 2 and 3 4, column 0 becomes 1, 4; column 1 has running
      // sums 2, 6 and becomes 3, 10.
      t[y * w + x] = x == 0 ? s : s + t[y * w + x - 1];
    }
  }
  return t;
}

TEST(IntegralImage, GivesEveryRectangleSum) {
  const int w = 23, h = 17;
  const Bytes px = random_bytes(w * h, 12);
  std::unique_ptr<uint64_t, decltype(&std::free)> t(CreateIntegralImage(w, h, px.data()), std::free);
  ASSERT_TRUE(t);
  // Index -1 stands for an empty rectangle with sum 0, so rectangles touching the top or left edge
  // need no separate case.
  auto at = [&](int x, int y) -> uint64_t { return x < 0 || y < 0 ? 0 : t.get()[y * w + x]; };
  for (int y1 = 0; y1 < h; ++y1)
    for (int y2 = y1; y2 < h; ++y2)
      for (int x1 = 0; x1 < w; ++x1)
        for (int x2 = x1; x2 < w; ++x2) {
          uint64_t direct = 0;
          for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) direct += px[y * w + x];
          // The corner above and to the left is subtracted twice and so added back once. With the
          // table 1 3 / 4 10, the single pixel (1, 1) is 10 - 4 - 3 + 1 = 4. Unsigned wrap-around
          // in between does no harm, since the final result is exact modulo 2^64.
          const uint64_t from_table = at(x2, y2) - at(x1 - 1, y2) - at(x2, y1 - 1) + at(x1 - 1, y1 - 1);
          ASSERT_EQ(from_table, direct) << x1 << "," << y1 << " " << x2 << "," << y2;
        }
}

TEST(IntegralImage, MatchesTheColumnDefinitionAndNeeds64Bits) {
  // One pixel, one column and one row leave no left or upper neighbour in one or both directions;
  // the last size is a general case.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 40}, std::pair{40, 1}, std::pair{321, 243}}) {
    const Bytes px = random_bytes(static_cast<size_t>(w) * h, uint64_t(w) * 31 + h);
    std::unique_ptr<uint64_t, decltype(&std::free)> t(CreateIntegralImage(w, h, px.data()), std::free);
    ASSERT_TRUE(t);
    const std::vector<uint64_t> ref = integral_reference(w, h, px.data());
    EXPECT_EQ(0, std::memcmp(ref.data(), t.get(), ref.size() * sizeof(uint64_t))) << w << "x" << h;
  }
  const int w = 4200, h = 4100;  // 255 x 17.2 M pixels passes 2^32
  const Bytes white(static_cast<size_t>(w) * h, 255);
  std::unique_ptr<uint64_t, decltype(&std::free)> t(CreateIntegralImage(w, h, white.data()), std::free);
  ASSERT_TRUE(t);
  // The product starts from a 64-bit 255, so it is not cut to 32 bits: the total is 4391100000,
  // above 4294967296.
  EXPECT_EQ(t.get()[static_cast<size_t>(w) * h - 1], uint64_t{255} * w * h);
  EXPECT_EQ(CreateIntegralImage(0, 5, white.data()), nullptr);
  EXPECT_EQ(CreateIntegralImage(5, 5, nullptr), nullptr);
}

// Direct window sums, without a table.
Bytes threshold_reference(int w, int h, const uint8_t* px, int t, int s) {
  Bytes out(static_cast<size_t>(w) * h);
  // The half size comes from the width alone and is used vertically too, so the window is square
  // before clamping, even on a non-square image.
  const int half = w / s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x1 = std::max(x - half, 0), x2 = std::min(x + half, w - 1);
      const int y1 = std::max(y - half, 0), y2 = std::min(y + half, h - 1);
      int64_t sum = 0;
      // The first row and column of the window are left out, as happens when table entries at x1
      // and y1, not one before them, are subtracted. For w = 40, s = 8 and x = 20, x1 = 15 and x2
      // = 25, so columns 16 to 25 are summed: 10 columns, matching x2 - x1.
      for (int yy = y1 + 1; yy <= y2; ++yy)
        for (int xx = x1 + 1; xx <= x2; ++xx) sum += px[yy * w + xx];
      const int64_t count = int64_t(x2 - x1) * (y2 - y1);
      // Both sides are multiplied out to avoid a rounded division. With t = 15 and a window mean
      // of 100, a pixel is white from 85 upwards. An empty window has count and sum 0, so 0 >= 0
      // makes the pixel white.
      out[y * w + x] = px[y * w + x] * count * 100 >= (100 - t) * sum ? 255 : 0;
    }
  return out;
}

TEST(AdaptiveThreshold, AgainstDirectWindowSums) {
  const int w = 40, h = 30;
  // Values stay below 60, so adding 150 to the block reaches at most 209 and cannot wrap.
  Bytes px = random_bytes(w * h, 3, 60);
  for (int y = 10; y < 20; ++y)
    for (int x = 5; x < 25; ++x) px[y * w + x] = static_cast<uint8_t>(px[y * w + x] + 150);
  std::unique_ptr<uint64_t, decltype(&std::free)> table(CreateIntegralImage(w, h, px.data()), std::free);
  // A negative t raises the bar above the mean (-20 asks for 120 %), while t = 100 makes the right
  // side 0 and every pixel white.
  for (int t : {0, 15, 50, -20, 100}) {
    // s = 1 gives a half size of 40, so clamping reaches every edge; s = 41 exceeds the width and
    // gives an empty window.
    for (int s : {1, 4, 8, 13, 41}) {
      const Bytes want = threshold_reference(w, h, px.data(), t, s);
      Bytes own(w * h, 7), given(w * h, 7);
      // The null table makes the function do without a prepared one; the result must equal that of
      // the next call, which supplies it.
      AdaptiveThreshold(w, h, px.data(), nullptr, own.data(), t, s);
      AdaptiveThreshold(w, h, px.data(), table.get(), given.data(), t, s);
      EXPECT_EQ(own, want) << t << " " << s;
      EXPECT_EQ(given, want) << t << " " << s;
    }
  }
}

TEST(AdaptiveThreshold, MeanRuleAndRefusedDivisors) {
  // t = 0: white exactly when at least the window mean. A dark dot in a flat
  // field is black, the field around it white.
  const int w = 16, h = 16;
  Bytes px(w * h, 100);
  px[8 * w + 8] = 40;
  Bytes out(w * h);
  AdaptiveThreshold(w, h, px.data(), nullptr, out.data(), 0, 4);
  // The half size is 4, so the dot's window holds 64 pixels including the dot itself: 63 * 100 +
  // 40 = 6340, a mean of about 99. The dot's 40 lies well below.
  EXPECT_EQ(out[8 * w + 8], 0);
  EXPECT_EQ(out[2 * w + 2], 255);
  // t = 50 forgives a pixel 40 % below the mean... of a window holding mostly 100.
  AdaptiveThreshold(w, h, px.data(), nullptr, out.data(), 70, 4);
  // The same window now compares 40 * 64 * 100 = 256000 with (100 - 70) * 6340 = 190200, so the
  // dot passes.
  EXPECT_EQ(out[8 * w + 8], 255);
  // half = 0: every pixel white.
  AdaptiveThreshold(w, h, px.data(), nullptr, out.data(), 0, 100);
  EXPECT_EQ(std::count(out.begin(), out.end(), 255), w * h);
  // Divisors that have no window, or would index outside the table, change nothing.
  for (int s : {0, -1, -16}) {
    Bytes keep(w * h, 9);
    AdaptiveThreshold(w, h, px.data(), nullptr, keep.data(), 0, s);
    EXPECT_EQ(std::count(keep.begin(), keep.end(), 9), w * h) << s;
  }
}

// ---- Flip and inversion ----

TEST(FlipAndReverse, Rows) {
  uint8_t two[6] = {1, 2, 3, 4, 5, 6};
  // The order of the rows is reversed; the pixels within a row keep their order.
  HorzFlip(two, 3, 2);
  EXPECT_EQ(Bytes(two, two + 6), (Bytes{4, 5, 6, 1, 2, 3}));
  uint8_t three[6] = {1, 2, 3, 4, 5, 6};
  // With an odd number of rows the middle one, 3 4, must stay in place.
  HorzFlip(three, 2, 3);
  EXPECT_EQ(Bytes(three, three + 6), (Bytes{5, 6, 3, 4, 1, 2}));
  // Rows wider than 1024 bytes.
  const int w = 3000, h = 5;
  const Bytes px = random_bytes(w * h, 4);
  auto img = exact(px);
  HorzFlip(img.get(), w, h);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(img.get() + y * w, px.data() + (h - 1 - y) * w, w)) << y;
  // A second flip undoes the first, so the buffer must match the original byte for byte.
  HorzFlip(img.get(), w, h);
  EXPECT_EQ(0, std::memcmp(img.get(), px.data(), px.size()));

  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  ReverseImage(all.data(), 16, 16);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(all[i], 255 - i);
}

// ---- Morphology ----

// The straightforward forms: a zero-filled copy, nine tests per pixel.
Bytes erode_reference(const Bytes& in, int w, int h) {
  Bytes out(in.size(), 0);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      // The two tests differ: the centre must be exactly 255, but a neighbour only blocks it when
      // exactly 0. Results go to a separate buffer, so an in-place filter must also decide from
      // the original neighbours, not from ones it has already overwritten.
      bool keep = in[y * w + x] == 255;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && in[(y + dy) * w + x + dx] == 0) keep = false;
      out[y * w + x] = keep ? 255 : 0;
    }
  return out;
}

Bytes dilate_reference(const Bytes& in, int w, int h) {
  Bytes out(in.size(), 0);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      // The reverse of the erosion tests: any non-zero centre stays on, but only a neighbour of
      // exactly 255 can switch a black centre on.
      bool on = in[y * w + x] != 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && in[(y + dy) * w + x + dx] == 255) on = true;
      out[y * w + x] = on ? 255 : 0;
    }
  return out;
}

TEST(Morphology, WorkedExamples) {
  const int w = 6, h = 5;
  Bytes white(w * h, 255);
  ImageErosion(white.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      EXPECT_EQ(white[y * w + x], border ? 0 : 255);
    }
  Bytes dot(w * h, 0);
  // The dot at (3, 2) is placed so that its whole 3 x 3 surroundings lie in the interior; nearer
  // the edge, part of the square would be cut off by the zero border.
  dot[2 * w + 3] = 255;
  ImageDilation(dot.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(dot[y * w + x], (std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1) ? 255 : 0) << x << "," << y;
  // The thresholds are asymmetric: a grey centre does not survive erosion but
  // survives dilation; a grey neighbour does not spread.
  Bytes grey(9, 255);
  grey[4] = 200;
  ImageErosion(grey.data(), 3, 3);
  EXPECT_EQ(grey[4], 0);
  Bytes grey2(9, 0);
  grey2[4] = 1;
  ImageDilation(grey2.data(), 3, 3);
  EXPECT_EQ(grey2[4], 255);
  Bytes grey3(9, 0);
  grey3[0] = 200;
  ImageDilation(grey3.data(), 3, 3);
  EXPECT_EQ(grey3[4], 0);
  // No neighbour is 0 here, so the centre is removed solely because 1 is not 255.
  Bytes grey4(9, 1);
  ImageErosion(grey4.data(), 3, 3);
  EXPECT_EQ(grey4[4], 0);
  // Too thin for an interior: everything becomes 0.
  Bytes thin(10, 255);
  ImageDilation(thin.data(), 5, 2);
  EXPECT_EQ(std::count(thin.begin(), thin.end(), 0), 10);
}

TEST(Morphology, AgreeWithTheStraightforwardForm) {
  for (auto [w, h] : {std::pair{3, 3}, std::pair{1, 7}, std::pair{17, 9}, std::pair{64, 33},
                      std::pair{333, 71}}) {
    for (int variant = 0; variant < 3; ++variant) {
      const size_t n = static_cast<size_t>(w) * h;
      const Bytes px = variant == 0 ? random_binary(n, w * 7 + h, 80)
                       : variant == 1 ? random_binary(n, w * 5 + h, 20)
                                      : random_bytes(n, w + h, 4) /* 0..3: grey values */;
      Bytes grey = px;
      // Variant 2 maps 0, 1, 2, 3 to 0, 60, 120, 255, so greys mix with full black and white and
      // both thresholds are exercised.
      for (auto& v : grey)
        if (variant == 2) v = v == 3 ? 255 : v * 60;
      auto e = exact(grey);
      ImageErosion(e.get(), w, h);
      EXPECT_EQ(Bytes(e.get(), e.get() + n), erode_reference(grey, w, h)) << w << "x" << h << " " << variant;
      // Dilation needs a fresh copy, because erosion has overwritten the first one.
      auto d = exact(grey);
      ImageDilation(d.get(), w, h);
      EXPECT_EQ(Bytes(d.get(), d.get() + n), dilate_reference(grey, w, h)) << w << "x" << h << " " << variant;
    }
  }
}

// Inverting turns erosion's conditions, centre 255 and no neighbour 0, into centre 0 and no
// neighbour 255, which is exactly when dilation gives black. Inverting the result therefore yields
// the dilation.
TEST(Morphology, ErosionAndDilationAreDualUnderInversion) {
  const int w = 50, h = 40;
  for (uint32_t percent : {10u, 50u, 90u}) {
    const Bytes px = random_binary(w * h, percent, percent);
    Bytes dil = px;
    ImageDilation(dil.data(), w, h);
    Bytes inv = px;
    ReverseImage(inv.data(), w, h);
    ImageErosion(inv.data(), w, h);
    ReverseImage(inv.data(), w, h);
    // Only the interior can agree: both filters write 0 on the border, and the final inversion
    // turns that into 255 on one side.
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) ASSERT_EQ(dil[y * w + x], inv[y * w + x]) << x << "," << y;
    // And the other way round.
    Bytes ero = px;
    ImageErosion(ero.data(), w, h);
    Bytes inv2 = px;
    ReverseImage(inv2.data(), w, h);
    ImageDilation(inv2.data(), w, h);
    ReverseImage(inv2.data(), w, h);
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) ASSERT_EQ(ero[y * w + x], inv2[y * w + x]) << x << "," << y;
  }
}

// ---- Subsampling and stretching ----

TEST(Subsample, TakesEveryFthPixel) {
  Bytes px(5 * 4);
  for (int i = 0; i < 20; ++i) px[i] = static_cast<uint8_t>(i);
  std::unique_ptr<uint8_t, decltype(&std::free)> s(CreateByteImageForScale(px.data(), 5, 4, 2), std::free);
  ASSERT_TRUE(s);
  // The size rounds down to 5 / 2 = 2 by 4 / 2 = 2, so column 4 is dropped and columns 0 and 2 of
  // rows 0 and 2 remain.
  EXPECT_EQ(Bytes(s.get(), s.get() + 4), (Bytes{0, 2, 10, 12}));
  std::unique_ptr<uint8_t, decltype(&std::free)> one(CreateByteImageForScale(px.data(), 5, 4, 1), std::free);
  EXPECT_EQ(0, std::memcmp(one.get(), px.data(), 20));
  EXPECT_EQ(CreateByteImageForScale(px.data(), 5, 4, 0), nullptr);
  EXPECT_EQ(CreateByteImageForScale(px.data(), 5, 4, -2), nullptr);
  EXPECT_EQ(CreateByteImageForScale(px.data(), 5, 4, 6), nullptr);  // no pixels
}

TEST(Stretch, HalfColumnSamplesAndRowPicks) {
  // 2 columns stretched to 2: columns 0 and 0.5.
  const uint8_t px[8] = {10, 21, 100, 201, 0, 0, 50, 60};
  uint8_t out[4] = {};
  // The corners are inclusive, but the axes scale differently: columns step over x2 - x1 = 1, rows
  // over y2 - y1 + 1 = 4. The return value is the number of output pixels.
  EXPECT_EQ(ImageStretch(px, 2, 4, 0, 0, 1, 3, 2, 2, out), 4);
  // Rows y1 + (j * 4) / 2: 0 and 2.
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], (10 * 8 + 21 * 8 + 8) / 16);  // 16: halves round up
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  // Shrinking a 6 x 1 row to 3: p = (i * 5 * 16) / 3 = 0, 26, 53 sixteenths.
  const uint8_t row[6] = {0, 16, 32, 48, 64, 80};
  uint8_t o3[3];
  ASSERT_EQ(ImageStretch(row, 6, 1, 0, 0, 5, 0, 3, 1, o3), 3);
  EXPECT_EQ(o3[0], 0);
  // The row rises by 16 per column, so the interpolated value equals the position in sixteenths:
  // 26 here and 53 next.
  EXPECT_EQ(o3[1], (16 * 6 + 32 * 10 + 8) / 16);
  EXPECT_EQ(o3[2], (48 * 11 + 64 * 5 + 8) / 16);
}

TEST(Stretch, ReadsStayInsideTheSource) {
  const int w = 10, h = 6;
  const Bytes px = random_bytes(w * h, 9);
  auto src = exact(px);
  // A region reaching past the right edge and below the last row.
  const int ow = 20, oh = 12;
  Bytes out(ow * oh, 0xEE);
  EXPECT_EQ(ImageStretch(src.get(), w, h, 5, 3, 14, 8, ow, oh, out.data()), ow * oh);
  for (int j = 0; j < oh; ++j) {
    const int r = 3 + j * 6 / oh;
    for (int i = 0; i < ow; ++i) {
      const int p = i * 9 * 16 / ow, ix = p / 16, fx = p % 16, c = 5 + ix;
      // The right neighbour only matters when the fraction is non-zero. At i = 9, p = 64 gives
      // column 9 with fx = 0, which is still inside; at i = 10, p = 72 gives column 9 with fx = 8,
      // which would need column 10, so 0 is expected.
      const bool inside = r < h && c < w && (fx == 0 || c + 1 < w);
      const uint8_t want = inside ? static_cast<uint8_t>((px[r * w + c] * (16 - fx) +
                                                          (fx ? px[r * w + c + 1] : 0) * fx + 8) / 16)
                                  : 0;
      EXPECT_EQ(out[j * ow + i], want) << i << "," << j;
    }
  }
  // A region left of and above the source.
  Bytes o2(16, 0xEE);
  ImageStretch(src.get(), w, h, -8, -5, 1, 0, 4, 4, o2.data());
  EXPECT_EQ(o2[0], 0);
  // Last row of the source, stepping by whole columns, reaches the last pixel
  // with fx = 0 and never reads past it.
  uint8_t last[10];
  // x2 is w and not w - 1, since the step is (x2 - x1) * 16 / w: this makes it exactly 16
  // sixteenths and keeps the fraction at 0.
  ImageStretch(src.get(), w, h, 0, h - 1, w, h - 1, w, 1, last);
  EXPECT_EQ(0, std::memcmp(last, px.data() + (h - 1) * w, w));
  EXPECT_EQ(ImageStretch(src.get(), w, h, 0, 0, 5, 5, 0, 3, o2.data()), 0);
}

// ---- Drawing ----

TEST(Drawing, CosineTable) {
  // The 17 entries cover a quarter turn in steps of 5.625 degrees, both ends included, scaled so
  // that 65536 stands for 1.
  for (int k = 0; k <= 16; ++k)
    EXPECT_EQ(cos65536[k], std::lround(65536.0 * std::cos(k * 90.0 / 16.0 * M_PI / 180.0))) << k;
}

// Collects the (x, y) positions holding v. As a set, the result does not depend on drawing order
// or on pixels drawn twice.
std::set<std::pair<int, int>> marked(const Bytes& px, int w, uint8_t v) {
  std::set<std::pair<int, int>> s;
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i] == v) s.insert({int(i % w), int(i / w)});
  return s;
}

TEST(Drawing, CirclePoints) {
  const int w = 41, h = 41;
  Bytes px(w * h, 0);
  const Point c{20, 20};
  DrawCircle(px.data(), w, h, &c, 10, 200);
  const auto pts = marked(px, w, 200);
  EXPECT_TRUE(pts.count({30, 20}));
  EXPECT_TRUE(pts.count({10, 20}));
  EXPECT_FALSE(pts.count({20, 30}));  // straight below: k = 16 is not drawn
  EXPECT_FALSE(pts.count({20, 10}));
  EXPECT_TRUE(pts.count({27, 27}));   // k = 8: 46341 * 10 / 65536 = 7
  EXPECT_TRUE(pts.count({13, 13}));
  EXPECT_TRUE(pts.count({20, 29}));   // k = 15: c = 0 (0.98 truncated), s = 9
  EXPECT_TRUE(pts.count({21, 29}));   // k = 14: c = 1, s = 9
  for (auto [x, y] : pts) {
    const double r = std::hypot(x - 20, y - 20);
    // Both offsets are truncated towards the centre, each losing less than one pixel, so a point
    // may fall short of radius 10 by less than 1.42 but never exceed it.
    EXPECT_GE(r, 8.4);
    EXPECT_LE(r, 10.0);
  }
  // A centre off the image: only the points inside are drawn.
  Bytes small(10 * 10, 0);
  auto img = exact(small);
  const Point off{-3, 5};
  DrawCircle(img.get(), 10, 10, &off, 6, 9);
  const auto inside = marked(Bytes(img.get(), img.get() + 100), 10, 9);
  EXPECT_TRUE(inside.count({3, 5}));  // k = 0, the right-hand point
  for (auto [x, y] : inside) EXPECT_LE(x, 3);
  DrawCircle(img.get(), 10, 10, nullptr, 6, 9);
}

TEST(Drawing, RectangleClampedToTheImage) {
  const int w = 10, h = 10;
  auto img = exact(Bytes(w * h, 0));
  DrawRect(img.get(), w, h, -5, -5, 2, 2);
  const Bytes px(img.get(), img.get() + w * h);
  const std::set<std::pair<int, int>> want = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1},
                                              {0, 2}, {1, 2}, {2, 2}};
  EXPECT_EQ(marked(px, w, 128), want);
  auto img2 = exact(Bytes(w * h, 0));
  DrawRect(img2.get(), w, h, 3, 4, 30, 6);
  const auto pts = marked(Bytes(img2.get(), img2.get() + w * h), w, 128);
  EXPECT_TRUE(pts.count({9, 5}));   // right edge along the last column
  EXPECT_TRUE(pts.count({3, 5}));
  EXPECT_FALSE(pts.count({5, 5}));
  // After clamping, the rectangle spans columns 3 to 9 and rows 4 to 6: two full rows of 7, plus
  // the two side pixels of row 5.
  EXPECT_EQ(pts.size(), 7u * 2 + 2u);
  auto img3 = exact(Bytes(w * h, 0));
  // Clamping alone would shrink this to the corner pixel (9, 9), so a rectangle with no overlap
  // has to draw nothing.
  DrawRect(img3.get(), w, h, 20, 20, 30, 30);  // wholly outside
  EXPECT_TRUE(marked(Bytes(img3.get(), img3.get() + w * h), w, 128).empty());
}

TEST(Drawing, LineEndsAndClipping) {
  const int w = 10, h = 10;
  // The end point is not drawn, so a line from 0 to 3 marks three pixels and one with equal ends
  // marks none. A line whose ends are both outside still marks the part that crosses the image.
  struct Case {
    int x1, y1, x2, y2;
    std::set<std::pair<int, int>> pts;
  } cases[] = {
      {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},  // y = 0, .5, 1, 1.5 rounded
      {5, 5, 5, 5, {}},
      {3, 7, 3, 4, {{3, 7}, {3, 6}, {3, 5}}},
      {-5, 2, 15, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}}},
      {-20, -20, -10, -10, {}},
  };
  for (const Case& c : cases) {
    auto img = exact(Bytes(w * h, 0));
    DrawLine(img.get(), w, h, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(marked(Bytes(img.get(), img.get() + w * h), w, 128), c.pts)
        << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
  // 9.6 rounds to 10, outside a 10-wide image: not drawn.
  auto img = exact(Bytes(w * h, 0));
  DrawLine(img.get(), w, h, 9, 0, 11, 2);  // x = 9, 10: only (9, 0)
  // Drawn unchecked, (10, 1) would land at index 20, which is pixel (0, 2), so a missing column
  // test would show up as an extra point.
  EXPECT_EQ(marked(Bytes(img.get(), img.get() + w * h), w, 128), (std::set<std::pair<int, int>>{{9, 0}}));
}

}  // namespace
