// The finger detector: accepts or refuses a sensor image and fits the
// finger's upper and lower edges as two straight lines.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detect/detector.h"
#include "imgproc/imgproc.h"
#include "imgproc/linefit.h"
#include "qmfv.h"
#include "util/debugio.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(sizeof(FingerRegion) == 28, "the finger region record is 28 bytes");
static_assert(offsetof(FingerRegion, edge_score) == 0);
static_assert(offsetof(FingerRegion, region_left) == 4);
static_assert(offsetof(FingerRegion, region_width) == 8);
static_assert(offsetof(FingerRegion, top_intercept) == 12);
static_assert(offsetof(FingerRegion, top_slope) == 16);
static_assert(offsetof(FingerRegion, bottom_intercept) == 20);
static_assert(offsetof(FingerRegion, bottom_slope) == 24);

namespace qmfv {

WindowStats central_stats(const FingerDetector& d, const uint8_t* image) {
  WindowStats st{};
  int64_t sum = 0;
  const int w = d.image_width;
  for (int y = 90; y <= d.image_height - 91; ++y) {
    const uint8_t* row = image + static_cast<size_t>(w) * y;
    for (int x = 40; x <= w - 41; ++x) {
      ++st.hist[row[x]];
      sum += row[x];
      ++st.total;
    }
  }
  st.mean = st.total > 0 ? static_cast<int32_t>(sum / st.total) : 0;
  return st;
}

int brightness_test(const WindowStats& st) {
  int low = 0;
  int sum = 0;
  for (int v = 0; v <= 254; ++v) {
    sum += st.hist[v];
    if (sum > st.total / 12) {
      low = v;
      break;
    }
  }
  int high = 255;
  sum = 0;
  for (int v = 255; v >= 1; --v) {
    sum += st.hist[v];
    if (sum > st.total / 6) {
      high = v;
      break;
    }
  }
  if (high >= 245) {
    detector_say("\t\t\ttoo bright: %d\n", high);
    return -410;
  }
  if (low <= 10) {
    detector_say("\t\t\ttoo dark: %d\n", low);
    return -411;
  }
  const int c = high - low;
  if (c <= 20) {
    detector_say("\t\t\tinsufficient contrast: %d\n", c);
    return -412;
  }
  if (c >= 171) {
    detector_say("\t\t\tcontrast too strong, not like fingervein: %d\n", c);
    return -413;
  }
  return 0;
}

int side_sum(const FingerDetector& d, const uint8_t* image) {
  // The row profile runs over the columns 0 to height - 2: the column bound
  // is the image height, not its width, which is how the sensor's border rows
  // have always been measured. Only the ten top and ten bottom rows are used.
  const int w = d.image_width, h = d.image_height;
  uint8_t top[10], bottom[10];
  hist_v(image, w, 10, 0, h - 1, top);
  hist_v(image + static_cast<size_t>(w) * (h - 10), w, 10, 0, h - 1, bottom);
  int sum = 0;
  for (int y = 0; y < 10; ++y) sum += top[y] + bottom[y];
  return sum;
}

LineFitOutcome line_fit_score(const int* x, const int* y, const int* strengths, int n,
                              float* intercept, float* slope) {
  if (n <= 2 || strengths == nullptr || x == nullptr || y == nullptr)
    return line_fit(x, y, n, intercept, slope);
  std::vector<int> order, kx, ky;
  try {
    order.resize(static_cast<size_t>(n));
    kx.resize(static_cast<size_t>(n));
    ky.resize(static_cast<size_t>(n));
  } catch (...) {
    return line_fit(x, y, n, intercept, slope);  // out of memory: fit every point
  }
  for (int i = 0; i < n; ++i) order[i] = i;
  auto strength = [&](int i) { return strengths[2 * static_cast<size_t>(i)]; };
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return strength(a) > strength(b); });
  int k = 2;
  while (k < n - 1 && strength(order[k]) <= 1.6 * strength(order[k + 1])) ++k;
  for (int i = 0; i < k; ++i) {
    kx[i] = x[order[i]];
    ky[i] = y[order[i]];
  }
  return line_fit(kx.data(), ky.data(), k, intercept, slope);
}

void edge_row(const uint8_t* p, ptrdiff_t step, int n, uint8_t* out) {
  int i = 0;
#if defined(__SSE2__)
  // Eight pixels at a time. The sums (at most 1020) are formed in 16 bits,
  // the rest in single precision: the sums and the numerator
  // (inner - outer) * inner * 2 (below 2^21 in magnitude) are exact; the
  // quotients are below 1041 in magnitude, where a float is off by at most
  // 6.2e-5, while a quotient that is not a whole number lies at least
  // 1 / 3020 (1 / 15 for outer / 15) from one: truncating the rounded
  // quotient gives the truncated integer quotient.
  const __m128i zero = _mm_setzero_si128();
  const __m128 two = _mm_set1_ps(2.0f), bias = _mm_set1_ps(2000.0f), fifteen = _mm_set1_ps(15.0f);
  auto row = [&](ptrdiff_t k) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i + k * step)), zero);
  };
  // Four responses from four inner and four outer sums.
  auto four = [&](__m128i in32, __m128i ou32) {
    const __m128 in = _mm_cvtepi32_ps(in32);
    const __m128 ou = _mm_cvtepi32_ps(ou32);
    const __m128 num = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(in, ou), in), two);
    const __m128i q = _mm_cvttps_epi32(_mm_div_ps(num, _mm_add_ps(ou, bias)));
    return _mm_add_epi32(_mm_cvttps_epi32(_mm_div_ps(ou, fifteen)), q);
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i c = row(0);
    const __m128i inner16 = _mm_add_epi16(_mm_add_epi16(c, c), _mm_add_epi16(row(1), row(2)));
    const __m128i outer16 = _mm_add_epi16(_mm_add_epi16(row(-1), row(-2)), _mm_add_epi16(row(-3), row(-4)));
    const __m128i r0 = four(_mm_unpacklo_epi16(inner16, zero), _mm_unpacklo_epi16(outer16, zero));
    const __m128i r1 = four(_mm_unpackhi_epi16(inner16, zero), _mm_unpackhi_epi16(outer16, zero));
    // Saturating packs clamp to 0..255.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r0, r1), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
  }
#endif
  for (; i < n; ++i) {
    const uint8_t* q = p + i;
    const int inner = 2 * q[0] + q[step] + q[2 * step];
    const int outer = q[-step] + q[-2 * step] + q[-3 * step] + q[-4 * step];
    const int r = outer / 15 + ((inner - outer) * inner * 2) / (outer + 2000);
    out[i] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
  }
}

namespace {

// One strip's edges.
struct StripEdges {
  int top = 0;
  int bottom = 0;
  int strength_top = 0;
  int strength_bottom = 0;
};

// Edge response of the strip's columns, written into the edge image: a
// dark-to-bright step toward the middle of the image gives a strong value.
// In the upper half the pixel and the two below it are the inside and the
// four above it the outside; in the lower half the other way round.
void edge_response(const FingerDetector& d, const uint8_t* img, uint8_t* edge, int x0, int x1) {
  const int w = d.image_width, h = d.image_height;
  const int half = h / 2;
  for (int y = 4; y <= h - 5; ++y) {
    const ptrdiff_t step = y < half ? w : -w;
    const size_t at = static_cast<size_t>(w) * y + x0;
    edge_row(img + at, step, x1 - x0, edge + at);
  }
}

// The edge search of one strip (columns x0 to x1 - 1). Returns the top
// strength (0 to 255) and the edges when the strip passes, else -401, -402 or
// -403 with its message printed.
int strip_search(const FingerDetector& d, const uint8_t* img, uint8_t* edge, int x0, int x1,
                 StripEdges& se, const char* debug_name) {
  const int w = d.image_width, h = d.image_height;
  int top = se.top, bottom = se.bottom;
  const int mid = (top + bottom) / 2;
  detector_say("%s[%d]: %d-%d:%d,%d\n", "seg_fv_by_hist", 198, w, h, x0, x1);

  edge_response(d, img, edge, x0, x1);
  uint8_t profile[kDetectMaxHeight];
  hist_v(edge, w, h, x0, x1, profile);
  smooth_data(profile, h, 2);
  // Every position below comes from walks inside the profile; the accessor
  // keeps a read inside it whatever the record's thresholds.
  auto at = [&](int i) -> int { return (i >= 0 && i < h) ? profile[i] : 0; };

  int new_top = find_max(profile, h, top + 1, mid) + 1;
  int new_bottom = find_max(profile, h, bottom - 1, mid) - 1;
  const int min_h = d.detect_threshold_min_height;
  if (new_bottom - new_top < min_h) {
    if (at(new_top) >= at(new_bottom))
      new_bottom = find_max(profile, h, bottom - 1, new_top + min_h + 3);
    else
      new_top = find_max(profile, h, top + 1, new_bottom - min_h - 3);
  }
  int span = new_bottom - new_top;
  se.strength_top = at(new_top);
  se.strength_bottom = at(new_bottom);
  new_top += span / 13 - 1;
  new_bottom -= span / 13 - 1;

  if (debug_enabled()) {
    try {
      std::vector<uint8_t> picture((static_cast<size_t>(w) + 128) * static_cast<size_t>(h));
      if (build_hist_picture(edge, profile, w, h, new_top, new_bottom, picture.data()))
        debug_write_bitmap(picture.data(), w + 128, h, debug_name);
    } catch (...) {
      // out of memory: the debug picture is skipped
    }
  }

  const int threshold = d.detect_threshold_edge;
  if (at(new_top) < threshold && at(new_bottom) < threshold) {
    detector_say("\tnot clear, %d(%d) and %d(%d) must great than %d(detect_threshold_edge)\n",
                 at(new_top), new_top, at(new_bottom), new_bottom, threshold);
    return -401;
  }
  span = new_bottom - new_top;
  if (span < min_h) {
    detector_say("\tToo narrow, from %d to %d should great than %d(detect_threshold_min_height)\n",
                 new_top, new_bottom, min_h);
    return -403;
  }
  if (span > d.detect_threshold_max_height) {
    detector_say("\tToo wide, from %d to %d should less than %d(detect_threshold_max_height)\n",
                 new_top, new_bottom, d.detect_threshold_max_height);
    return -402;
  }
  se.top = new_top;
  se.bottom = new_bottom;
  detector_say("%s[%d]: %d-%d\n", "seg_fv_by_hist", 234, se.strength_top, se.strength_bottom);
  return se.strength_top;
}

// Truncates a float toward zero into an int, saturating outside the int range.
int32_t trunc_to_int(float v) {
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483648.0f)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

int fit_edges(const FingerDetector& d, const int* xs, const int* tops, const int* bottoms,
              const int* strengths, int count, FingerRegion* region) {
  float a1 = 0, b1 = 0, a2 = 0, b2 = 0;
  LineFitOutcome top = line_fit_score(xs, tops, strengths, count, &a1, &b1);
  LineFitOutcome bottom = line_fit_score(xs, bottoms, strengths + 1, count, &a2, &b2);
  float c_top = top.coefficient, c_bottom = bottom.coefficient;

  if (std::fabs(static_cast<double>(b1 - b2)) > 0.1) {
    c_top = std::fabs(c_top);
    c_bottom = std::fabs(c_bottom);
    // The top edge is refitted when the bottom one is straighter. A level
    // edge has no defined correlation, and an undefined value never compared
    // greater: with a level edge on either side the bottom edge is refitted.
    const bool refit_top = !top.level && !bottom.level && c_bottom > c_top;
    if (refit_top) {
      top = line_fit_robust(xs, tops, count, &a1, &b1, b2);
      c_top = std::fabs(top.coefficient);
    } else {
      bottom = line_fit_robust(xs, bottoms, count, &a2, &b2, b1);
      c_bottom = std::fabs(bottom.coefficient);
    }
  }
  region->top_intercept = a1;
  region->top_slope = b1;
  region->bottom_intercept = a2;
  region->bottom_slope = b2;

  const float diff = b1 - b2;
  if (std::fabs(static_cast<double>(diff)) > 0.12) {
    detector_say("\terror: border is not clear: %g\n", static_cast<double>(diff));
    return -405;
  }
  region->edge_score = trunc_to_int((c_top + c_bottom) * 100.0f / 2.0f);
  region->region_left = d.detect_left;
  region->region_width = d.detect_span_x;
  return 0;
}

int detect(const FingerDetector& d, uint8_t* image, FingerRegion* region, int black) {
  const int w = d.image_width, h = d.image_height;
  const WindowStats st = central_stats(d, image);
  if (const int code = brightness_test(st); code != 0) return code;

  int side = side_sum(d, image);
  if (black > 0) side = std::max(0, side - 20 * black);
  if (side > d.detect_threshold_side) {
    detector_say("\t\t\tno fv: side=%d\n", side);
    return -414;
  }

  const size_t npix = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint8_t* edge = static_cast<uint8_t*>(std::malloc(npix));
  if (edge == nullptr) return -4;
  debug_write_bitmap(image, w, h, "template/det.bmp");

  if (st.mean <= 99) {
    detector_say("low strength=%d\n", st.mean);
    imageStrenthGrayAuto(image, w, h, 180, 40);
  }
  std::memset(edge, 0, npix);

  constexpr int kStrips = 6;
  int xs[kStrips], tops[kStrips], bottoms[kStrips];
  int strengths[2 * kStrips];  // pairs: top strength, bottom strength
  int count = 0;
  int last_result = 0;    // result of the last strip that did not count (0 if none)
  int last_failure = 0;   // its last negative code (0 if none)
  char name[] = "template/hi-1.bmp";
  for (int s = 0; s < kStrips; ++s) {
    const int x0 = d.detect_left + (d.detect_span_x * s) / kStrips;
    const int x1 = x0 + d.detect_span_x / kStrips;
    StripEdges se;
    se.top = d.detect_top;
    se.bottom = d.detect_top + d.detect_span_y;
    name[12] = static_cast<char>('1' + s);
    const int r = strip_search(d, image, edge, x0, x1, se, name);
    detector_say("%s[%d]: %d\n", "DDetect", 471, r);
    if (r >= 1) {
      xs[count] = (x0 + x1 + 1) / 2;
      tops[count] = se.top;
      bottoms[count] = se.bottom;
      strengths[2 * count] = se.strength_top;
      strengths[2 * count + 1] = se.strength_bottom;
      ++count;
    } else {
      last_result = r;
      if (r < 0) last_failure = r;
    }
  }
  std::free(edge);
  detector_say("%s[%d]: ret=%d,count=%d\n", "DDetect", 482, last_result, count);

  if (count < 2) {
    // Fewer than two edges found: report the last strip failure. A strip
    // that passes with a top strength of 0 does not count but is no failure
    // either, so it never turns a refusal into 0; when no strip failed at
    // all, the edges were not clear.
    return last_failure != 0 ? last_failure : -401;
  }

  return fit_edges(d, xs, tops, bottoms, strengths, count, region);
}

}  // namespace qmfv

extern "C" {

FingerDetector* DInit(int width, int height, int normWidth, int normHeight) {
  if (width < qmfv::kDetectMinWidth || width > qmfv::kDetectMaxWidth ||
      height < qmfv::kDetectMinHeight || height > qmfv::kDetectMaxHeight || normWidth < 1 ||
      normHeight < 1)
    return nullptr;
  FingerDetector* d = static_cast<FingerDetector*>(std::calloc(1, sizeof(FingerDetector)));
  if (d == nullptr) return nullptr;
  d->image_height = height;
  d->image_width = width;
  d->norm_height = normHeight;
  d->norm_width = normWidth;
  d->detect_left = 10;
  d->detect_span_x = width - 20;
  d->detect_top = 17;
  d->detect_span_y = height - 34;
  d->detect_threshold_edge = 10;
  d->detect_threshold_max_height = (3 * height) / 4;
  d->detect_threshold_min_height = height / 3;
  d->video_count = 0;
  d->detect_threshold_side = 210;
  return d;
}

int DFinal(FingerDetector* detector) {
  std::free(detector);
  return 0;
}

int DSetParam(FingerDetector* detector, int code, int value) {
  (void)detector;
  (void)code;
  (void)value;
  return 0;
}

int DGetParam(FingerDetector* detector, int code, int* value) {
  (void)detector;
  (void)code;
  (void)value;
  return 0;
}

int DDetect(const FingerDetector* detector, unsigned char* image, FingerRegion* region) {
  if (detector == nullptr || image == nullptr || region == nullptr) return -3;
  return qmfv::detect(*detector, image, region);
}

float LineFitScore(const int* x, const int* y, const int* strengths, int n, float* intercept,
                   float* slope) {
  return qmfv::line_fit_score(x, y, strengths, n, intercept, slope).coefficient;
}

int DVideoDetect(FingerDetector* detector, const unsigned char* image, int restart) {
  if (detector == nullptr || image == nullptr) return 0;
  return qmfv::video_detect(*detector, image, restart, 0);
}

}  // extern "C"

namespace qmfv {

int video_detect(FingerDetector& d, const uint8_t* image, int restart, int black) {
  const WindowStats st = central_stats(d, image);
  bool ok = brightness_test(st) == 0;
  if (restart != 0) d.video_count = 0;
  if (ok) {
    int side = side_sum(d, image);
    if (black > 0) side = std::max(0, side - 20 * black);
    if (side > d.detect_threshold_side) ok = false;
  }

  std::memmove(d.video_means + 1, d.video_means, sizeof(d.video_means) - sizeof(d.video_means[0]));
  const int m = st.mean;
  d.video_means[0] = m;
  const int p = d.video_means[1];

  if (m > 40 && std::abs(m - p) * 100 / m > 29) {
    d.video_count = 1;  // a finger has just been placed or removed
    return 0;
  }
  if (m >= 64 && m <= 169 && d.video_count != 0) {
    if (d.video_count < INT32_MAX) ++d.video_count;  // saturates instead of wrapping
    if (!ok) return 0;
    if (d.video_count > 19) return 1;
    if (std::abs(m - p) * 100 / m < 20) return 1;
    return 0;
  }
  if (m > 170 || !ok) d.video_count = 0;
  return 0;
}

}  // namespace qmfv
