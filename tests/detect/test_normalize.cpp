// Finger normalisation: the row mapping, the square roots and the cut.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "detect/detector.h"
#include "finger_fixture.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using fixture::Band;
using fixture::DetectorPtr;

TEST(EllipseNormal, RowZeroIsTheUpperEdgeAndTheMiddleIsTheAxis) {
  for (int t : {1, 37, 100, 180}) {
    for (int h : {1, 39, 128, 256}) EXPECT_EQ(ellipseNormal(0, t, h), 0.0) << t << " " << h;
    for (int h : {2, 40, 128, 256}) EXPECT_NEAR(ellipseNormal(h / 2, t, h), t / 2.0, 1e-4 * t) << t << " " << h;
  }
  // Row `height` would reach the lower edge.
  EXPECT_NEAR(ellipseNormal(256, 100, 256), 100.0, 1e-3);
  EXPECT_EQ(ellipseNormal(5, 100, 0), 0.0);
  EXPECT_EQ(ellipseNormal(5, 100, -3), 0.0);
}

TEST(EllipseNormal, StepsAreSmallAtTheEdgesAndLargeAtTheAxis) {
  // T = 100 over 256 rows: about 0.05 source rows per output row at the
  // edges, about 0.58 at the middle; symmetric about the axis.
  const double top = ellipseNormal(1, 100, 256) - ellipseNormal(0, 100, 256);
  const double mid = ellipseNormal(129, 100, 256) - ellipseNormal(128, 100, 256);
  const double bottom = ellipseNormal(256, 100, 256) - ellipseNormal(255, 100, 256);
  EXPECT_NEAR(top, 0.05, 0.01);
  EXPECT_NEAR(mid, 0.58, 0.01);
  EXPECT_NEAR(bottom, top, 1e-3);
  for (int j = 1; j <= 256; ++j) EXPECT_GT(ellipseNormal(j, 100, 256), ellipseNormal(j - 1, 100, 256));
}

TEST(EllipseNormal, CosineSeriesIsAccurateOverTheSweep) {
  for (double x = 0.0; x < 3.2; x += 0.01)
    EXPECT_NEAR(qmfv::cos_series(static_cast<float>(x)), std::cos(static_cast<float>(x)), 2e-6) << x;
  EXPECT_NEAR(qmfv::cos_series(-2.0f), std::cos(2.0f), 2e-6);
  EXPECT_NEAR(qmfv::cos_series(7.0f), std::cos(7.0f), 2e-5);  // reduced by 2 pi
  // Extreme rows give finite results, no endless reduction.
  EXPECT_TRUE(std::isfinite(ellipseNormal(std::numeric_limits<int>::max(), 100, 1)));
}

TEST(SquareRoots, NewtonAndBitLevelEstimates) {
  EXPECT_EQ(sqrt_(2.0f), std::sqrt(2.0f));
  EXPECT_EQ(sqrt_(0.0f), 0.0f);
  for (float x : {0.25f, 1.0f, 4.0f, 1.0144f, 1.0225f, 9.0f, 100.0f, 12345.0f})
    EXPECT_NEAR(sqrt_(x), std::sqrt(x), 2e-6 * std::sqrt(x)) << x;
  EXPECT_NEAR(InvSqrt(4.0f), 0.4992f, 1e-4);
  EXPECT_NEAR(SquareRootFloat(4.0f), 1.99999f, 1e-5);
  EXPECT_LT(SquareRootFloat(4.0f), 2.0f);
  for (float x : {0.5f, 2.0f, 10.0f, 1000.0f}) {
    EXPECT_NEAR(SquareRootFloat(x), std::sqrt(x), 1e-4 * std::sqrt(x)) << x;
    EXPECT_NEAR(InvSqrt(x), 1 / std::sqrt(x), 2e-3 / std::sqrt(x)) << x;
  }
}

class Normalize : public qmfvtest::TempDirTest {};

// A sensor image whose pixel value is its row (or its column).
std::vector<uint8_t> rows_image() {
  std::vector<uint8_t> px(320 * 240);
  for (int y = 0; y < 240; ++y) std::memset(px.data() + y * 320, y, 320);
  return px;
}
std::vector<uint8_t> columns_image() {
  std::vector<uint8_t> px(320 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) px[y * 320 + x] = static_cast<uint8_t>(x * 255 / 319);
  return px;
}

FingerRegion level_region(float top, float bottom) {
  FingerRegion r{};
  r.region_left = 10;
  r.region_width = 300;
  r.top_intercept = top;
  r.bottom_intercept = bottom;
  return r;
}

TEST_F(Normalize, LevelFingerSamplesRowsFromTheUpperEdge) {
  // Edges at rows 70 and 170: angle 0, axis row 120, thickness 100. The band
  // is rows 0 to 238 (k = 120 reduced to 119), copied unrotated; output row
  // 0 samples row trunc((239 - 100) / 2) = 69, output row j row
  // 69 + trunc(ellipseNormal(j, 100, height)) (the row image makes the
  // interpolated value the upper of the two rows).
  DetectorPtr d(DInit(320, 240, 128, 128));
  const std::vector<uint8_t> img = rows_image();
  const FingerRegion rg = level_region(70, 170);
  for (int size : {128, 256}) {
    std::vector<uint8_t> out(size * size, 7);
    ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, out.data(), size, size), 0);
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; i += 17)
        ASSERT_EQ(out[j * size + i], 69 + static_cast<int>(ellipseNormal(j, 100, size))) << j << " " << i;
    EXPECT_EQ(out[0], 69);
    EXPECT_EQ(out[(size - 1) * size], 168);
  }
}

TEST_F(Normalize, ColumnsAreTheNearestLowerSourceColumns) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  const std::vector<uint8_t> img = columns_image();
  const FingerRegion rg = level_region(70, 170);
  for (int w : {50, 128, 256, 301}) {
    std::vector<uint8_t> out(w * 39);
    ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, out.data(), w, 39), 0);
    for (int i = 0; i < w; ++i) {
      const int x = (300 * i) / w + 10;  // columns 10 to 309 spread over the width
      ASSERT_EQ(out[20 * w + i], x * 255 / 319) << w << " " << i;
    }
  }
}

TEST_F(Normalize, BandIsCentredOnTheAxisRow) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  const std::vector<uint8_t> img = rows_image();
  std::vector<uint8_t> out(64 * 64);
  // Axis in the upper half (row 60, thickness 80): band rows 0 to 120,
  // finger from row trunc((121 - 80) / 2) = 20 of it, which is row 20.
  FingerRegion up = level_region(20, 100);
  ASSERT_EQ(DNormImage2(d.get(), img.data(), &up, out.data(), 64, 64), 0);
  EXPECT_EQ(out[0], 20);
  // Axis in the lower half (row 150): k = 90, band rows 58 to 238, finger
  // from row 50 of the band: sensor row 108.
  FingerRegion down = level_region(110, 190);
  ASSERT_EQ(DNormImage2(d.get(), img.data(), &down, out.data(), 64, 64), 0);
  EXPECT_EQ(out[0], 108);
}

TEST_F(Normalize, ShorthandUsesTheDetectorsSize) {
  DetectorPtr d(DInit(320, 240, 96, 40));
  std::vector<uint8_t> img = fixture::paint(Band{});
  const FingerRegion rg = level_region(78, 162);
  std::vector<uint8_t> a(96 * 40), b(96 * 40);
  ASSERT_EQ(DNormImage(d.get(), img.data(), &rg, a.data()), 0);
  ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, b.data(), 96, 40), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(DNormImage(nullptr, img.data(), &rg, a.data()), -3);
}

// Mean of each output row, and the centre of the brightness in a column range.
std::vector<double> row_profile(const std::vector<uint8_t>& out, int w, int h, int x0, int x1) {
  std::vector<double> p(h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = x0; x < x1; ++x) p[y] += out[y * w + x];
    p[y] /= (x1 - x0);
  }
  return p;
}

double centroid(const std::vector<double>& p) {
  double s = 0, m = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    s += p[i];
    m += p[i] * i;
  }
  return m / s;
}

// The straightened finger fills the frame, centred and level: the bright
// axis lies in the middle rows, the row profile is symmetric, and the left
// and right halves agree.
void expect_straightened(const std::vector<uint8_t>& out, int size, const std::string& what) {
  const std::vector<double> all = row_profile(out, size, size, 0, size);
  const std::vector<double> left = row_profile(out, size, size, 0, size / 2);
  const std::vector<double> right = row_profile(out, size, size, size / 2, size);
  EXPECT_NEAR(centroid(all), (size - 1) / 2.0, 0.04 * size) << what;
  EXPECT_NEAR(centroid(left), centroid(right), 0.04 * size) << what;
  double asym = 0, level = 0;
  for (int y = 0; y < size; ++y) {
    asym += std::fabs(all[y] - all[size - 1 - y]);
    level += all[y];
  }
  EXPECT_LT(asym / level, 0.12) << what;
}

TEST_F(Normalize, TiltedSyntheticFingerComesOutLevel) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  for (double slope : {-0.05, 0.0, 0.04}) {
    Band b;
    b.top = 70 - slope * 160;
    b.bottom = 170 - slope * 160;
    b.top_slope = b.bottom_slope = slope;
    std::vector<uint8_t> img = fixture::paint(b);
    FingerRegion rg{};
    ASSERT_EQ(fixture::detect(d.get(), img, rg), 0) << slope;
    EXPECT_NEAR(rg.top_slope, slope, 0.01);
    EXPECT_NEAR(rg.bottom_slope, slope, 0.01);
    for (int size : {128, 256}) {
      std::vector<uint8_t> out(size * size);
      ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, out.data(), size, size), 0);
      expect_straightened(out, size, "slope " + std::to_string(slope));
    }
  }
}

// Where the finger's edges show in a cut made 20 % thicker on each side:
// the mean number of background rows above and below the finger, and the
// same difference (above minus below) in the left and in the right part.
struct Margins {
  double top = 0, bottom = 0, left_diff = 0, right_diff = 0;
};

Margins widened_margins(const FingerDetector* d, const std::vector<uint8_t>& img, FingerRegion rg) {
  const float t = (rg.bottom_intercept + rg.bottom_slope * 160) - (rg.top_intercept + rg.top_slope * 160);
  rg.top_intercept -= 0.2f * t;
  rg.bottom_intercept += 0.2f * t;
  const int n = 256;
  std::vector<uint8_t> out(n * n);
  EXPECT_EQ(DNormImage2(d, img.data(), &rg, out.data(), n, n), 0);
  Margins m;
  double diff[2] = {0, 0};
  int count[2] = {0, 0};
  // Columns 10 % to 80 % of the length: the fingertip end may taper away.
  for (int i = n / 10; i < n * 8 / 10; ++i) {
    int above = 0, below = 0;
    while (above < n && out[above * n + i] < 35) ++above;
    while (below < n && out[(n - 1 - below) * n + i] < 35) ++below;
    m.top += above;
    m.bottom += below;
    const int part = i < n * 45 / 100 ? 0 : 1;
    diff[part] += above - below;
    ++count[part];
  }
  m.top /= count[0] + count[1];
  m.bottom /= count[0] + count[1];
  m.left_diff = diff[0] / count[0];
  m.right_diff = diff[1] / count[1];
  return m;
}

TEST_F(Normalize, RealCapturesComeOutStraightened) {
  QMFV_SKIP_WITHOUT_REAL_FINGERS();
  DetectorPtr d(DInit(320, 240, 128, 128));
  int accepted = 0;
  for (int finger = 1; finger <= 2; ++finger)
    for (int capture = 1; capture <= 10; ++capture) {
      std::vector<uint8_t> px;
      unsigned w = 0, h = 0;
      ASSERT_TRUE(qmfvtest::load_real_capture(finger, capture, px, w, h));
      FingerRegion rg{};
      if (fixture::detect(d.get(), px, rg) != 0) continue;
      ++accepted;
      const std::string what = "finger " + std::to_string(finger) + " capture " + std::to_string(capture);
      // The finger fills the frame: hardly any background in the cut.
      std::vector<uint8_t> out(256 * 256);
      ASSERT_EQ(DNormImage2(d.get(), px.data(), &rg, out.data(), 256, 256), 0);
      int dark = 0;
      for (uint8_t v : out) dark += v < 30;
      EXPECT_LT(dark, 0.04 * out.size()) << what;
      // Widened, both edges show, about equally far from the frame, and
      // equally so at both ends (level). Real fingers taper, so the bound
      // is loose: 8 % of the frame.
      const Margins m = widened_margins(d.get(), px, rg);
      EXPECT_GT(m.top, 10) << what;
      EXPECT_GT(m.bottom, 10) << what;
      EXPECT_NEAR(m.top, m.bottom, 20) << what;
      EXPECT_NEAR(m.left_diff, m.right_diff, 20) << what;
    }
  EXPECT_EQ(accepted, 16);
}

// The normalisation written straightforwardly from its building blocks,
// pixel by pixel: the oracle for the library's row-wise form. Returns false
// when the cut would read outside the rotated band.
bool reference_normalise(const std::vector<uint8_t>& img, int w, int h, const FingerRegion& rg,
                         int ow, int oh, std::vector<uint8_t>& out) {
  const int cx = rg.region_width / 2 + rg.region_left;
  const float a_mid = (rg.top_intercept + rg.bottom_intercept) / 2;
  const float b_mid = (rg.top_slope + rg.bottom_slope) / 2;
  const double cy = static_cast<double>(b_mid) * cx + a_mid;
  const double d_top = std::fabs(double(rg.top_intercept) + double(rg.top_slope) * cx - cy) /
                       sqrt_(rg.top_slope * rg.top_slope + 1);
  const double d_bottom = std::fabs(double(rg.bottom_intercept) + double(rg.bottom_slope) * cx - cy) /
                          sqrt_(rg.bottom_slope * rg.bottom_slope + 1);
  const double t = d_top + d_bottom;
  int start, rows;
  if (h / 2 - cy > 0) {
    start = 0;
    rows = 2 * static_cast<int>(cy) + 1;
  } else {
    int k = h - static_cast<int>(cy);
    start = std::max(0, h - 2 - 2 * k);
    if (2 * k + 1 > h) k = (h - 1) / 2;
    rows = 2 * k + 1;
  }
  int rw = 0, rh = 0;
  unsigned char* r = CreateRotateImage2d(img.data() + start * w, w, rows, &rw, &rh, -std::atan(double(b_mid)));
  if (r == nullptr) return false;
  const int top0 = static_cast<int>((rh - t) / 2);
  out.assign(static_cast<size_t>(ow) * oh, 0);
  bool ok = true;
  for (int j = 0; j < oh && ok; ++j) {
    const double e = ellipseNormal(j, static_cast<int>(t), oh);
    const int ei = static_cast<int>(static_cast<float>(e));
    const int wy = static_cast<int>(256 * (e - ei));
    const int row = top0 + ei;
    if (row < 0 || row + 1 >= rh) ok = false;
    for (int i = 0; i < ow && ok; ++i) {
      const int x = static_cast<int>(float(rg.region_width * i) / float(ow)) + (rw - rg.region_width) / 2;
      if (x < 0 || x >= rw) {
        ok = false;
        break;
      }
      out[j * ow + i] = static_cast<uint8_t>((r[row * rw + x] * (256 - wy) + r[(row + 1) * rw + x] * wy) / 256);
    }
  }
  std::free(r);
  return ok;
}

TEST_F(Normalize, MatchesThePixelByPixelCut) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  std::vector<std::vector<uint8_t>> images;
  std::vector<FingerRegion> regions;
  for (double slope : {-0.06, 0.0, 0.03, 0.08}) {
    Band b;
    b.top = 62 - slope * 160;
    b.bottom = 178 - slope * 160;
    b.top_slope = slope;
    b.bottom_slope = slope * 0.5;
    b.seed = static_cast<uint64_t>(100 + 100 * slope);
    std::vector<uint8_t> img = fixture::paint(b);
    FingerRegion rg{};
    if (fixture::detect(d.get(), img, rg) != 0) continue;
    images.push_back(img);
    regions.push_back(rg);
  }
  for (int finger = 1; finger <= 2 && !qmfvtest::real_fingers_dir().empty(); ++finger)
    for (int capture = 1; capture <= 10; capture += 3) {
      std::vector<uint8_t> px;
      unsigned w = 0, h = 0;
      ASSERT_TRUE(qmfvtest::load_real_capture(finger, capture, px, w, h));
      FingerRegion rg{};
      if (fixture::detect(d.get(), px, rg) != 0) continue;
      images.push_back(px);
      regions.push_back(rg);
    }
  ASSERT_GE(images.size(), 3u);
  for (size_t k = 0; k < images.size(); ++k)
    for (auto [ow, oh] : {std::pair{256, 256}, std::pair{128, 128}, std::pair{50, 39}, std::pair{333, 17}}) {
      std::vector<uint8_t> want, got(static_cast<size_t>(ow) * oh);
      ASSERT_TRUE(reference_normalise(images[k], 320, 240, regions[k], ow, oh, want));
      ASSERT_EQ(DNormImage2(d.get(), images[k].data(), &regions[k], got.data(), ow, oh), 0);
      EXPECT_EQ(got, want) << "image " << k << ", " << ow << " x " << oh;
    }
}

TEST_F(Normalize, BadArgumentsAndRegionsOutsideTheImage) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  const std::vector<uint8_t> img = rows_image();
  const FingerRegion good = level_region(70, 170);
  std::vector<uint8_t> out(64 * 64, 9);
  EXPECT_EQ(DNormImage2(nullptr, img.data(), &good, out.data(), 64, 64), -3);
  EXPECT_EQ(DNormImage2(d.get(), nullptr, &good, out.data(), 64, 64), -3);
  EXPECT_EQ(DNormImage2(d.get(), img.data(), nullptr, out.data(), 64, 64), -3);
  EXPECT_EQ(DNormImage2(d.get(), img.data(), &good, nullptr, 64, 64), -3);
  EXPECT_EQ(DNormImage2(d.get(), img.data(), &good, out.data(), 0, 64), -3);
  EXPECT_EQ(DNormImage2(d.get(), img.data(), &good, out.data(), 64, -1), -3);
  EXPECT_EQ(out, std::vector<uint8_t>(64 * 64, 9));  // nothing written

  struct Case {
    const char* what;
    FingerRegion r;
  };
  auto with = [&](auto change) {
    FingerRegion r = good;
    change(r);
    return r;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"NaN slope", with([&](FingerRegion& r) { r.top_slope = nan; })},
      {"infinite intercept", with([&](FingerRegion& r) { r.bottom_intercept = inf; })},
      {"huge slope", with([&](FingerRegion& r) { r.top_slope = r.bottom_slope = 1e30f; })},
      {"left of the image", with([&](FingerRegion& r) { r.region_left = -1; })},
      {"no columns", with([&](FingerRegion& r) { r.region_width = 0; })},
      {"past the last column", with([&](FingerRegion& r) { r.region_width = 311; })},
      {"axis above the image", with([&](FingerRegion& r) { r.top_intercept = r.bottom_intercept = -40; })},
      {"axis below the image", with([&](FingerRegion& r) { r.top_intercept = r.bottom_intercept = 400; })},
      {"finger thicker than the band", with([&](FingerRegion& r) { r.top_intercept = -60, r.bottom_intercept = 300; })},
  };
  // Edges at rows 1 and 239 still fit the band (rows 0 to 238).
  const FingerRegion border = with([&](FingerRegion& r) { r.top_intercept = 1, r.bottom_intercept = 239; });
  EXPECT_EQ(DNormImage2(d.get(), img.data(), &border, out.data(), 64, 64), 0);
  EXPECT_EQ(out[0], 0);
  for (const Case& c : cases) {
    out.assign(64 * 64, 9);
    EXPECT_EQ(DNormImage2(d.get(), img.data(), &c.r, out.data(), 64, 64), -5) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(64 * 64, 0)) << c.what;
  }
}

TEST_F(Normalize, DebugPicturesOfTheCut) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  ASSERT_EQ(mkdir("template", 0755), 0);
  const std::vector<uint8_t> img = rows_image();
  const FingerRegion rg = level_region(70, 170);
  std::vector<uint8_t> out(256 * 256);
  ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, out.data(), 256, 256), 0);
  unsigned w = 0, h = 0;
  EXPECT_EQ(LoadBitmapFile("template/det1.bmp", nullptr, &w, &h), -1);
  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", dir().c_str());
  ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, out.data(), 256, 256), 0);
  EXPECT_EQ(LoadBitmapFile("template/det1.bmp", nullptr, &w, &h), 320 * 239);
  std::vector<uint8_t> pic(256 * 256);
  ASSERT_EQ(LoadBitmapFile("template/det4.bmp", pic.data(), &w, &h), 256 * 256);
  EXPECT_EQ(pic, out);
  // A second call overwrites both.
  ASSERT_EQ(DNormImage2(d.get(), img.data(), &rg, out.data(), 128, 64), 0);
  EXPECT_EQ(LoadBitmapFile("template/det4.bmp", nullptr, &w, &h), 128 * 64);
}

}  // namespace
