// Grey strength: in-place grey-level stretches of an 8-bit image through a
// 256-entry map, with fixed levels or levels read from the histogram.
#include "imgproc/graystretch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "qmfv.h"

namespace qmfv {

namespace {

bool image_ok(const unsigned char* img, int width, int height) {
  return img != nullptr && width > 0 && height > 0;
}

size_t pixel_count(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

void histogram(const unsigned char* img, size_t count, int64_t hist[256]) {
  std::fill(hist, hist + 256, 0);
  for (size_t i = 0; i < count; ++i) ++hist[img[i]];
}

void apply_lut(unsigned char* img, size_t count, const uint8_t lut[256]) {
  for (size_t i = 0; i < count; ++i) img[i] = lut[img[i]];
}

}  // namespace

void strength_gray_lut(int low, int high, int out_low, int out_high, uint8_t lut[256]) {
  const int64_t lo = std::max(out_low, 0);
  const int64_t hi = std::min(out_high, 255);
  for (int v = 0; v < 256; ++v) {
    int64_t m;
    if (v <= low)
      m = lo;
    else if (v < high)
      m = lo + ((hi - lo) * (static_cast<int64_t>(v) - low)) /
                   (static_cast<int64_t>(high) - low);
    else
      m = hi;
    // Output levels beyond the byte range (outLow above 255, outHigh below 0)
    // are clamped instead of wrapping.
    lut[v] = static_cast<uint8_t>(std::clamp<int64_t>(m, 0, 255));
  }
}

}  // namespace qmfv

extern "C" {

void imageStrenthGray(unsigned char* img, int width, int height, int low, int high, int outLow,
                      int outHigh) {
  if (!qmfv::image_ok(img, width, height)) return;
  uint8_t lut[256];
  qmfv::strength_gray_lut(low, high, outLow, outHigh, lut);
  qmfv::apply_lut(img, qmfv::pixel_count(width, height), lut);
}

void imageStrenthGrayAuto(unsigned char* img, int width, int height, int darkDivisor,
                          int brightDivisor) {
  if (!qmfv::image_ok(img, width, height) || darkDivisor == 0 || brightDivisor == 0) return;
  const size_t count = qmfv::pixel_count(width, height);
  int64_t hist[256];
  qmfv::histogram(img, count, hist);
  const int64_t total = static_cast<int64_t>(count);

  int high = 255;
  int64_t sum = 0;
  for (int v = 255; v >= 40; --v) {
    sum += hist[v];
    if (sum > total / brightDivisor) break;
    high = v;
  }
  int low = 0;
  sum = 0;
  for (int v = 0; v <= 192; ++v) {
    sum += hist[v];
    if (sum > total / darkDivisor) break;
    low = v;
  }
  uint8_t lut[256];
  qmfv::strength_gray_lut(low, high, 0, 255, lut);
  qmfv::apply_lut(img, count, lut);
}

void imageSegAutoThreshold(unsigned char* img, int width, int height, int divisor) {
  if (!qmfv::image_ok(img, width, height) || divisor == 0) return;
  const size_t count = qmfv::pixel_count(width, height);
  int64_t hist[256];
  qmfv::histogram(img, count, hist);
  const int64_t total = static_cast<int64_t>(count);
  int t = 0;
  int64_t sum = 0;
  for (int v = 0; v <= 254; ++v) {
    sum += hist[v];
    if (sum > total / divisor) break;
    t = v;
  }
  uint8_t lut[256];
  qmfv::strength_gray_lut(t, t + 1, 0, 255, lut);
  qmfv::apply_lut(img, count, lut);
}

}  // extern "C"
