// Sub-pixel reads of a typed pixel buffer at 10-bit fixed-point positions:
// the generic bodies of the exported interpolation families, also used
// inline by the image warps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imagelib/fixed.h"

namespace qmfv {

// Element (x, y) of a row-major buffer of the given width; the index is
// formed in 64 bits so that no product of in-range coordinates wraps.
template <class T>
inline T pixel_at(const T* pixels, int32_t width, int32_t x, int32_t y) {
  return pixels[static_cast<ptrdiff_t>(y) * width + x];
}

// True when (x, y) is a pixel of a width x height image (the inside test of
// the point checks: 0 <= x < width and 0 <= y < height, signed).
inline bool inside_image(int32_t x, int32_t y, int32_t width, int32_t height) {
  return x >= 0 && x < width && y >= 0 && y < height;
}

// Bilinear read at (x, y), fixed point with 10 fraction bits. Sets *inside to
// whether the base pixel (floor of the position) lies in the image; outside
// gives 0. A base pixel in the last column or row is returned as it is.
// Integer pixels: the weighted sum of the four neighbours (weights summing to
// 2^20) divided by 2^20, truncated toward zero. Floating pixels: the sum is
// formed in the element's own type in a fixed order.
template <class T>
inline T bilinear(int32_t width, int32_t height, const T* pixels, int32_t x, int32_t y,
                  bool* inside) {
  const int32_t ix = x >> 10;
  const int32_t iy = y >> 10;
  if (pixels == nullptr || !inside_image(ix, iy, width, height)) {
    *inside = false;
    return T(0);
  }
  *inside = true;
  const T* p = pixels + static_cast<ptrdiff_t>(iy) * width + ix;
  if (ix + 1 >= width || iy + 1 >= height) return *p;
  const int32_t fx = x - ix * 1024;  // 0..1023
  const int32_t fy = y - iy * 1024;
  const int32_t w00 = (1024 - fx) * (1024 - fy);
  const int32_t w10 = fx * (1024 - fy);
  const int32_t w01 = (1024 - fx) * fy;
  const int32_t w11 = fx * fy;
  const T p00 = p[0], p10 = p[1], p01 = p[width], p11 = p[width + 1];
  if constexpr (std::is_floating_point_v<T>) {
    T s = p00 * static_cast<T>(w00);
    s = s + p10 * static_cast<T>(w10);
    s = s + p01 * static_cast<T>(w01);
    s = p11 * static_cast<T>(w11) + s;
    return s / static_cast<T>(1048576);
  } else if constexpr (sizeof(T) == 1) {
    // At most 2^20 x 255 per term: the sum fits in 32 bits.
    const int32_t s = w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11;
    return static_cast<T>(s / 1048576);
  } else {
    const int64_t s = int64_t{w00} * p00 + int64_t{w10} * p10 + int64_t{w01} * p01 +
                      int64_t{w11} * p11;
    return static_cast<T>(s / 1048576);
  }
}

// Nearest-pixel read: each coordinate rounded to the nearest pixel with halves
// away from zero; 0 outside the image.
template <class T>
inline T nearest(int32_t width, int32_t height, const T* pixels, int32_t x, int32_t y) {
  const int32_t ix = x > 0 ? fx::wadd(x, 512) / 1024 : fx::wsub(x, 512) / 1024;
  const int32_t iy = y > 0 ? fx::wadd(y, 512) / 1024 : fx::wsub(y, 512) / 1024;
  if (pixels == nullptr || !inside_image(ix, iy, width, height)) return T(0);
  return pixel_at(pixels, width, ix, iy);
}

}  // namespace qmfv
