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

// The bilinear value of the four pixels from p (p[0], p[1], p[width],
// p[width + 1]) at fractions fx, fy in 0..1023, weights summing to 2^20.
// Integer pixels: the exact weighted sum divided by 2^20, truncated toward
// zero. It is formed as (1024 - fy) x top + fy x bottom with top and bottom
// the horizontal sums: the same integer as the sum of the four weighted
// pixels, with fewer products. Floating pixels: the sum is formed in the
// element's own type in the fixed order p00, p10, p01, then p11 in front.
template <class T>
inline T bilinear_quad(const T* p, ptrdiff_t width, int32_t fx, int32_t fy) {
  const T p00 = p[0], p10 = p[1], p01 = p[width], p11 = p[width + 1];
  if constexpr (std::is_floating_point_v<T>) {
    const int32_t w00 = (fx::kOne - fx) * (fx::kOne - fy);
    const int32_t w10 = fx * (fx::kOne - fy);
    const int32_t w01 = (fx::kOne - fx) * fy;
    const int32_t w11 = fx * fy;
    T s = p00 * static_cast<T>(w00);
    s = s + p10 * static_cast<T>(w10);
    s = s + p01 * static_cast<T>(w01);
    s = p11 * static_cast<T>(w11) + s;
    return s / static_cast<T>(1048576);
  } else if constexpr (sizeof(T) == 1 && std::is_unsigned_v<T>) {
    // At most 2^20 x 255: 32 bits, never negative, so the shift is the division.
    const uint32_t gx = static_cast<uint32_t>(fx), gy = static_cast<uint32_t>(fy);
    const uint32_t top = (fx::kOneU - gx) * p00 + gx * p10;
    const uint32_t bottom = (fx::kOneU - gx) * p01 + gx * p11;
    return static_cast<T>(((fx::kOneU - gy) * top + gy * bottom) >> 20);
  } else if constexpr (sizeof(T) == 1) {
    const int32_t top = (fx::kOne - fx) * p00 + fx * p10;
    const int32_t bottom = (fx::kOne - fx) * p01 + fx * p11;
    return static_cast<T>(((fx::kOne - fy) * top + fy * bottom) / 1048576);
  } else {
    const int64_t top = int64_t{fx::kOne - fx} * p00 + int64_t{fx} * p10;
    const int64_t bottom = int64_t{fx::kOne - fx} * p01 + int64_t{fx} * p11;
    return static_cast<T>((int64_t{fx::kOne - fy} * top + int64_t{fy} * bottom) / 1048576);
  }
}

// Bilinear read at (x, y), fixed point with 10 fraction bits. Sets *inside to
// whether the base pixel (floor of the position) lies in the image; outside
// gives 0. A base pixel in the last column or row is returned as it is.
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
  return bilinear_quad(p, width, x & 1023, y & 1023);
}

// The bilinear read of a warp's inner loop, for an image already known to
// have pixels (width, height >= 1, data not null): the same value as
// bilinear(), with the common case (all four pixels inside) tested first by
// two unsigned comparisons.
template <class T>
inline T bilinear_in_image(int32_t width, int32_t height, const T* pixels, int32_t x, int32_t y,
                           bool* inside) {
  const int32_t ix = x >> 10;
  const int32_t iy = y >> 10;
  if (static_cast<uint32_t>(ix) < static_cast<uint32_t>(width - 1) &&
      static_cast<uint32_t>(iy) < static_cast<uint32_t>(height - 1)) {
    *inside = true;
    return bilinear_quad(pixels + static_cast<ptrdiff_t>(iy) * width + ix, width, x & 1023,
                         y & 1023);
  }
  return bilinear(width, height, pixels, x, y, inside);
}

// Nearest-pixel read: each coordinate rounded to the nearest pixel with halves
// away from zero; 0 outside the image.
template <class T>
inline T nearest(int32_t width, int32_t height, const T* pixels, int32_t x, int32_t y) {
  const int32_t ix = x > 0 ? fx::wadd(x, 512) / fx::kOne : fx::wsub(x, 512) / fx::kOne;
  const int32_t iy = y > 0 ? fx::wadd(y, 512) / fx::kOne : fx::wsub(y, 512) / fx::kOne;
  if (pixels == nullptr || !inside_image(ix, iy, width, height)) return T(0);
  return pixel_at(pixels, width, ix, iy);
}

}  // namespace qmfv
