// Sobel gradients, the integral image and the adaptive threshold, row
// mirroring, inversion, integer subsampling and the crop-and-stretch
// resampler.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qmfv.h"
#include "util/wrap32.h"

namespace {

bool usable(const void* p, int32_t width, int32_t height) {
  return p != nullptr && width > 0 && height > 0;
}

// Both sizes must already be known to be positive. Casting before multiplying matters: 50000 x
// 50000 exceeds INT32_MAX.
size_t count_of(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// The Sobel gradient; `vertical` selects GradientY. Border values are 0.
void sobel(int32_t w, int32_t h, const uint8_t* src, int32_t* dst, bool vertical) {
  if (!usable(src, w, h) || dst == nullptr) return;
  const size_t sw = static_cast<size_t>(w);
  // The loops below skip the outermost rows and columns, so this supplies their zeros. An image
  // under 3 pixels wide or high stays all zero.
  std::memset(dst, 0, count_of(w, h) * sizeof(int32_t));
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* u = src + (y - 1) * sw;
    const uint8_t* c = u + sw;
    const uint8_t* d = c + sw;
    int32_t* out = dst + y * sw;
    for (int32_t x = 1; x + 1 < w; ++x) {
      // The vertical form is the row above minus the row below, the horizontal one right minus
      // left, so results lie within -1020 to 1020. A left column of 0 beside a right column of 255
      // gives 255 + 510 + 255 = 1020.
      out[x] = vertical ? (u[x - 1] - d[x - 1]) + 2 * (u[x] - d[x]) + (u[x + 1] - d[x + 1])
                        : (u[x + 1] - u[x - 1]) + 2 * (c[x + 1] - c[x - 1]) + (d[x + 1] - d[x - 1]);
    }
  }
}

}  // namespace

extern "C" {

QMFV_API void GradientX(int32_t width, int32_t height, const uint8_t* src, int32_t* dst) {
  sobel(width, height, src, dst, false);
}

QMFV_API void GradientY(int32_t width, int32_t height, const uint8_t* src, int32_t* dst) {
  sobel(width, height, src, dst, true);
}

// Each entry includes its own row and column: the rows 1 2 and 3 4 become 1 3 and 4 10. The table
// comes from malloc and the caller must release it with free; null means bad input or a failed
// allocation.
QMFV_API uint64_t* CreateIntegralImage(int32_t width, int32_t height, const uint8_t* src) {
  if (!usable(src, width, height)) return nullptr;
  auto* table = static_cast<uint64_t*>(std::malloc(count_of(width, height) * sizeof(uint64_t)));
  if (table == nullptr) return nullptr;
  // Row by row: entry (x, y) = entry (x, y - 1) + the sum of row y up to x.
  // The same sums as the column-by-column definition, in memory order.
  const size_t w = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + y * w;
    uint64_t* out = table + y * w;
    const uint64_t* above = y > 0 ? out - w : nullptr;
    uint64_t run = 0;
    for (size_t x = 0; x < w; ++x) {
      run += row[x];
      out[x] = above ? above[x] + run : run;
    }
  }
  return table;
}

// A pixel becomes 255 when it reaches (100 - t) percent of the mean of its window, else 0. To
// avoid a division, pixel x count x 100 is compared with (100 - t) x sum. With t = 15, count 4 and
// sum 400 the bound is 34000: pixel 80 gives 32000 and turns 0, pixel 90 gives 36000 and turns
// 255. A table passed in must have the layout CreateIntegralImage produces.
QMFV_API void AdaptiveThreshold(int32_t width, int32_t height, const uint8_t* src,
                                const uint64_t* integral, uint8_t* dst, int32_t t, int32_t s) {
  if (!usable(src, width, height) || dst == nullptr || s < 1) return;
  uint64_t* own = nullptr;
  if (integral == nullptr) {
    own = CreateIntegralImage(width, height, src);
    if (own == nullptr) return;
    integral = own;
  }
  // The same half size, taken from the width, serves both directions. It is 0 when s exceeds the
  // width; every count and sum is then 0 and every pixel becomes 255.
  const int32_t half = width / s;
  const int64_t keep = qmfv::wsub(100, t);  // (100 - t), 32-bit
  const size_t w = static_cast<size_t>(width);
  // Columns x with x - half >= 0 and x + half <= width - 1 share one window
  // width; the clamped columns at both ends are handled one by one.
  const int32_t mid_lo = std::min(half, width);
  // With width 10 and s = 3, half is 3 and the middle columns are 3 to 6. With s = 1, half equals
  // the width, and the maximum keeps the middle range empty instead of running backwards.
  const int32_t mid_hi = std::max(mid_lo, width - half);  // first clamped column on the right
  for (int32_t y = 0; y < height; ++y) {
    const int32_t y1 = std::max(y - half, 0), y2 = std::min(y + half, height - 1);
    const uint64_t* r1 = integral + y1 * w;
    const uint64_t* r2 = integral + y2 * w;
    const uint8_t* in = src + y * w;
    uint8_t* out = dst + y * w;
    const int32_t rows = y2 - y1;
    auto one = [&](int32_t x, int32_t x1, int32_t x2) {
      // Subtracting the entries at x1 and y1 removes that column and row from the sum, so the
      // window holds columns x1 + 1 to x2 and rows y1 + 1 to y2. The count must match this, hence
      // no + 1.
      const int32_t count = qmfv::wmul(x2 - x1, rows);
      const int64_t sum = static_cast<int64_t>(r2[x2] - r1[x2] - r2[x1] + r1[x1]);
      const int64_t lhs = static_cast<int64_t>(qmfv::wmul(in[x], count)) * 100;
      out[x] = lhs >= keep * sum ? 255 : 0;
    };
    for (int32_t x = 0; x < mid_lo; ++x) one(x, 0, std::min(x + half, width - 1));
    const int64_t count = int64_t{2} * half * rows;
    // Larger counts go to the general path, whose 32-bit product may wrap; the table would give a
    // different result there.
    if (mid_hi > mid_lo && count <= INT32_MAX / 255) {
      // pixel x count cannot wrap: one product per pixel, from a row table.
      int64_t lhs[256];
      // Rebuilt for each row because the window loses rows near the top and bottom, which changes
      // count.
      for (int v = 0; v < 256; ++v) lhs[v] = v * count * 100;
      // Middle column x = half + k: window columns k + 1 .. k + 2 half.
      const uint64_t* lo1 = r1;
      const uint64_t* lo2 = r2;
      const uint64_t* hi1 = r1 + 2 * half;
      const uint64_t* hi2 = r2 + 2 * half;
      const uint8_t* px = in + half;
      uint8_t* o = out + half;
      const int32_t n = mid_hi - mid_lo;  // here mid_lo == half
      for (int32_t k = 0; k < n; ++k) {
        const int64_t sum = static_cast<int64_t>(hi2[k] - hi1[k] - lo2[k] + lo1[k]);
        o[k] = lhs[px[k]] >= keep * sum ? 255 : 0;
      }
    } else {
      for (int32_t x = mid_lo; x < mid_hi; ++x) one(x, x - half, x + half);
    }
    for (int32_t x = mid_hi; x < width; ++x) one(x, std::max(x - half, 0), width - 1);
  }
  // Null when the caller supplied the table, which stays the caller's to release.
  std::free(own);
}

// Swaps whole rows, first with last and so on inwards, so the picture turns upside down while
// columns stay in place. The middle row of an odd height is left alone.
QMFV_API void HorzFlip(uint8_t* pixels, int32_t width, int32_t height) {
  if (!usable(pixels, width, height)) return;
  const size_t w = static_cast<size_t>(width);
  for (int32_t i = 0; i < height / 2; ++i) {
    uint8_t* a = pixels + i * w;
    std::swap_ranges(a, a + w, pixels + (height - 1 - i) * w);
  }
}

QMFV_API void ReverseImage(uint8_t* pixels, int32_t width, int32_t height) {
  if (!usable(pixels, width, height)) return;
  const size_t n = count_of(width, height);
  for (size_t i = 0; i < n; ++i) pixels[i] = static_cast<uint8_t>(255 - pixels[i]);
}

// Keeps the top left pixel of each f x f block, without averaging. Remainders are dropped: width
// 10 with f = 3 reads columns 0, 3 and 6. The caller frees the result; it is null when f exceeds
// either side.
QMFV_API uint8_t* CreateByteImageForScale(const uint8_t* src, int32_t width, int32_t height,
                                          int32_t f) {
  if (!usable(src, width, height) || f < 1) return nullptr;
  const int32_t ow = width / f, oh = height / f;
  if (ow < 1 || oh < 1) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(count_of(ow, oh)));
  if (out == nullptr) return nullptr;
  const size_t w = static_cast<size_t>(width);
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* row = src + static_cast<size_t>(y) * f * w;
    uint8_t* o = out + static_cast<size_t>(y) * ow;
    for (int32_t x = 0; x < ow; ++x) o[x] = row[static_cast<size_t>(x) * f];
  }
  return out;
}

// Picks the nearest row at or above the exact position but blends neighbouring columns in
// sixteenths. Positions outside the source give 0. Returns the output pixel count, or 0 when the
// arguments are rejected.
QMFV_API int32_t ImageStretch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t x1,
                              int32_t y1, int32_t x2, int32_t y2, int32_t outWidth,
                              int32_t outHeight, uint8_t* dst) {
  if (!usable(src, srcWidth, srcHeight) || dst == nullptr || outWidth < 1 || outHeight < 1)
    return 0;
  using qmfv::wadd;
  using qmfv::wmul;
  using qmfv::wsub;
  // The row span includes y2, while the column span below is the plain difference. Rows 10 to 19
  // onto 5 output rows read 10, 12, 14, 16 and 18.
  const int32_t sy = wadd(wsub(y2, y1), 1);
  const int32_t sx = wsub(x2, x1);
  const size_t w = static_cast<size_t>(srcWidth);
  for (int32_t j = 0; j < outHeight; ++j) {
    uint8_t* out = dst + static_cast<size_t>(j) * outWidth;
    const int32_t r = wadd(y1, wmul(j, sy) / outHeight);
    if (r < 0 || r >= srcHeight) {
      std::memset(out, 0, static_cast<size_t>(outWidth));
      continue;
    }
    const uint8_t* row = src + static_cast<size_t>(r) * w;
    for (int32_t i = 0; i < outWidth; ++i) {
      // Position in sixteenths of a pixel from x1: a span of 10 onto 4 columns gives 0, 40, 80,
      // 120, and 40 means 2 whole pixels plus 8/16.
      const int32_t p = wmul(wmul(i, sx), 16) / outWidth;
      const int32_t ix = p / 16, fx = p - 16 * ix;
      const int64_t c = int64_t{x1} + ix;
      // The last source column is usable only with a zero fraction, since blending needs the pixel
      // to its right.
      const bool inside = ix < srcWidth && c >= 0 && c < srcWidth && (fx == 0 || c + 1 < srcWidth);
      if (!inside) {
        out[i] = 0;
        continue;
      }
      const int32_t right = fx == 0 ? 0 : row[c + 1];
      // The weights add up to 16 and the 8 rounds to nearest: 100 and 200 at fraction 8 give 2408
      // / 16 = 150.
      out[i] = static_cast<uint8_t>((row[c] * (16 - fx) + right * fx + 8) / 16);
    }
  }
  return wmul(outWidth, outHeight);
}

}  // extern "C"
