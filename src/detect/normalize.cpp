// Finger normalisation: cuts the detected finger out of the sensor image,
// turns it level and spreads its thickness over the output rows as the arcs
// of a cylinder seen from the side.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "detect/detector.h"
#include "imgproc/imgproc.h"
#include "qmfv.h"
#include "util/debugio.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// the lower one (`thickness`). The constants of one thickness are computed
// once for all rows.
class EllipseRows {
 public:
  explicit EllipseRows(int thickness)
      : alpha_(static_cast<float>(0.055f * kPi)),
        h_(alpha_ / 2),
        radius_((2.0f * static_cast<float>(thickness)) / (2.0f * cos_series(h_))),
        c0_(cos_series(static_cast<float>(kPi - h_))) {}

  float offset(int row, int rows) const {
    const float phi = static_cast<float>((kPi - h_) - (kPi - alpha_) * row / rows);
    return (cos_series(phi) - c0_) * radius_ / 2;
  }

 private:
  float alpha_, h_, radius_, c0_;
};

// out[x] = (a[x] * (256 - wy) + b[x] * wy) / 256 for 0 <= wy <= 255, sixteen
// pixels at a time in 16-bit lanes (the sum is at most 255 * 256).
void blend_rows(const uint8_t* a, const uint8_t* b, int wy, int n, uint8_t* out) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - wy));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(wy));
  auto half = [&](__m128i a16, __m128i b16) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a16, wa), _mm_mullo_epi16(b16, wb)), 8);
  };
  for (; x + 16 <= n; x += 16) {
    const __m128i a8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i lo = half(_mm_unpacklo_epi8(a8, zero), _mm_unpacklo_epi8(b8, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(a8, zero), _mm_unpackhi_epi8(b8, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < n; ++x) out[x] = static_cast<uint8_t>((a[x] * (256 - wy) + b[x] * wy) / 256);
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
  const EllipseRows ellipse(thickness);
  for (int j = 0; j < oh && inside; ++j) {
    const double e = static_cast<double>(ellipse.offset(j, oh));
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

  // Each output row blends its two source rows over the columns it samples
  // (the blend of a column does not depend on which output pixels take it),
  // then picks its columns from the blended row.
  const int lo = std::min(col[0], col[ow - 1]);
  const int hi = std::max(col[0], col[ow - 1]);
  uint8_t* blended = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(hi - lo + 1)));
  if (blended == nullptr) {
    std::free(rot);
    return fail(-4);
  }
  for (int j = 0; j < oh; ++j) {
    const uint8_t* r0 = rot + static_cast<size_t>(taps[j].row) * rw + lo;
    blend_rows(r0, r0 + rw, taps[j].weight, hi - lo + 1, blended);
    uint8_t* o = out + static_cast<size_t>(j) * ow;
    for (int i = 0; i < ow; ++i) o[i] = blended[col[i] - lo];
  }
  std::free(blended);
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
  return static_cast<double>(qmfv::EllipseRows(thickness).offset(row, height));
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
