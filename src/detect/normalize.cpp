// Finger normalisation: cuts the detected finger out of the sensor image,
// turns it level and spreads its thickness over the output rows as the arcs
// of a cylinder seen from the side.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "detect/detector.h"
#include "qmfv.h"
#include "util/debugio.h"

namespace qmfv {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

float cos_series(float x) {
  x = std::fabs(x);
  const float two_pi = static_cast<float>(2 * kPi);
  if (x >= two_pi) x = std::fmod(x, two_pi);
  const float x2 = x * x;
  float term = 1.0f;
  float sum = 1.0f;
  for (int k = 1; k <= 14; ++k) {
    term = -term * x2 / static_cast<float>((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

namespace {

// Where output row j of `rows` falls between the upper finger edge (0) and
// the lower one (`thickness`).
float ellipse_offset(int row, int thickness, int rows) {
  const float alpha = static_cast<float>(0.055f * kPi);
  const float h = alpha / 2;
  const float radius = (2.0f * static_cast<float>(thickness)) / (2.0f * cos_series(h));
  const float phi = static_cast<float>((kPi - h) - (kPi - alpha) * row / rows);
  const float c0 = cos_series(static_cast<float>(kPi - h));
  return (cos_series(phi) - c0) * radius / 2;
}

struct RowTap {
  int row;     // upper source row in the rotated band
  int weight;  // weight of the row below it, out of 256
};

// The geometry of one normalisation, computed from the region record.
struct Cut {
  int band_start = 0;
  int band_rows = 0;
  double thickness = 0;
  double angle = 0;
};

bool plan_cut(const FingerDetector& d, const FingerRegion& rg, Cut& cut) {
  const int W = d.image_width, H = d.image_height;
  const float a1 = rg.top_intercept, b1 = rg.top_slope;
  const float a2 = rg.bottom_intercept, b2 = rg.bottom_slope;
  if (!std::isfinite(a1) || !std::isfinite(b1) || !std::isfinite(a2) || !std::isfinite(b2))
    return false;
  if (rg.region_left < 0 || rg.region_width <= 0 || rg.region_width > W - rg.region_left)
    return false;
  const int cx = rg.region_width / 2 + rg.region_left;
  const float a_mid = (a1 + a2) / 2;
  const float b_mid = (b1 + b2) / 2;
  const double cy = static_cast<double>(b_mid) * cx + static_cast<double>(a_mid);
  const double d_top = std::fabs(static_cast<double>(a1) + static_cast<double>(b1) * cx - cy) /
                       static_cast<double>(sqrt_(b1 * b1 + 1));
  const double d_bottom = std::fabs(static_cast<double>(a2) + static_cast<double>(b2) * cx - cy) /
                          static_cast<double>(sqrt_(b2 * b2 + 1));
  cut.thickness = d_top + d_bottom;
  cut.angle = -std::atan(static_cast<double>(b_mid));
  // The axis must cross the image, and the thickness must be a row count.
  if (!std::isfinite(cy) || !(cy > -1) || !(cy < H + 1)) return false;
  if (!std::isfinite(cut.thickness) || cut.thickness > 4.0 * H) return false;

  const int t = static_cast<int>(std::trunc(cy));
  if (H / 2 - cy > 0) {
    // Axis in the upper half: rows 0 to 2t, centred on the axis row.
    cut.band_start = 0;
    cut.band_rows = 2 * t + 1;
  } else {
    int k = H - t;
    cut.band_start = std::max(0, H - 2 - 2 * k);
    if (2 * k + 1 > H) k = (H - 1) / 2;
    cut.band_rows = 2 * k + 1;
  }
  return cut.band_rows >= 1 && cut.band_start + cut.band_rows <= H;
}

int normalize(const FingerDetector& d, const uint8_t* image, const FingerRegion& rg, uint8_t* out,
              int ow, int oh) {
  const size_t out_size = static_cast<size_t>(ow) * static_cast<size_t>(oh);
  auto fail = [&](int code) {
    std::memset(out, 0, out_size);
    return code;
  };
  Cut cut;
  if (!plan_cut(d, rg, cut)) return fail(-5);

  std::vector<int> col;
  std::vector<RowTap> taps;
  try {
    col.resize(static_cast<size_t>(ow));
    taps.resize(static_cast<size_t>(oh));
  } catch (...) {
    return fail(-4);
  }
  int rw = 0, rh = 0;
  uint8_t* rot = CreateRotateImage2d(image + static_cast<size_t>(cut.band_start) * d.image_width,
                                     d.image_width, cut.band_rows, &rw, &rh, cut.angle);
  if (rot == nullptr) return fail(-4);
  debug_write_bitmap(rot, rw, rh, "template/det1.bmp");

  // Source rows: the finger starts at top0 in the rotated band; every row and
  // the one below it must lie inside the band.
  const int thickness = static_cast<int>(std::trunc(cut.thickness));
  const int top0 = static_cast<int>(std::trunc((rh - cut.thickness) / 2));
  bool inside = true;
  for (int j = 0; j < oh && inside; ++j) {
    const double e = ellipseNormal(j, thickness, oh);
    const int ei = static_cast<int>(static_cast<float>(e));
    taps[j].weight = static_cast<int>(256 * (e - ei));
    taps[j].row = top0 + ei;
    inside = taps[j].row >= 0 && taps[j].row + 1 < rh;
  }
  // Source columns: the nearest lower column, centred in the rotated band.
  const int64_t rwidth = rg.region_width;
  for (int i = 0; i < ow && inside; ++i) {
    const float q = static_cast<float>(rwidth * i) / static_cast<float>(ow);
    col[i] = static_cast<int>(q) + (rw - rg.region_width) / 2;
    inside = col[i] >= 0 && col[i] < rw;
  }
  if (!inside) {
    std::free(rot);
    return fail(-5);
  }

  for (int j = 0; j < oh; ++j) {
    const uint8_t* r0 = rot + static_cast<size_t>(taps[j].row) * rw;
    const uint8_t* r1 = r0 + rw;
    const int wy = taps[j].weight;
    uint8_t* o = out + static_cast<size_t>(j) * ow;
    for (int i = 0; i < ow; ++i)
      o[i] = static_cast<uint8_t>((r0[col[i]] * (256 - wy) + r1[col[i]] * wy) / 256);
  }
  std::free(rot);
  debug_write_bitmap(out, ow, oh, "template/det4.bmp");
  return 0;
}

}  // namespace
}  // namespace qmfv

extern "C" {

int DNormImage2(const FingerDetector* detector, const unsigned char* image,
                const FingerRegion* region, unsigned char* out, int outWidth, int outHeight) {
  if (detector == nullptr || image == nullptr || region == nullptr || out == nullptr ||
      outWidth <= 0 || outHeight <= 0)
    return -3;
  return qmfv::normalize(*detector, image, *region, out, outWidth, outHeight);
}

int DNormImage(const FingerDetector* detector, const unsigned char* image,
               const FingerRegion* region, unsigned char* out) {
  if (detector == nullptr) return -3;
  return DNormImage2(detector, image, region, out, detector->norm_width, detector->norm_height);
}

double ellipseNormal(int row, int thickness, int height) {
  if (height <= 0) return 0.0;
  return static_cast<double>(qmfv::ellipse_offset(row, thickness, height));
}

float sqrt_(float x) {
  if (x == 0.0f) return 0.0f;
  float g = x / 2;
  for (int i = 0; i < 17; ++i) {
    const double next = (x / g + g) * 0.5;
    if (std::fabs(next - g) < 1e-7) break;
    g = static_cast<float>(next);
  }
  return g;
}

namespace {

// The bit-level estimate of 1 / sqrt(x), refined `steps` times.
float inv_sqrt_estimate(float x, int steps) {
  int32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t guess = 0x5f3759dfu - static_cast<uint32_t>(bits >> 1);
  float y;
  std::memcpy(&y, &guess, sizeof y);
  const float half = 0.5f * x;
  for (int i = 0; i < steps; ++i) y = y * (1.5f - half * y * y);
  return y;
}

}  // namespace

float SquareRootFloat(float x) { return x * inv_sqrt_estimate(x, 2); }

float InvSqrt(float x) { return inv_sqrt_estimate(x, 1); }

}  // extern "C"
