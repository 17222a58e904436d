// Typed image records: the one generic body of every family, instantiated per
// pixel type (and per pair of types) by src/imagelib/typed_image.cpp. Other
// subsystems use these templates directly on the records of qmfv.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qmfv.h"

namespace qmfv {

// Element type of a record (uint8_t for ByteImage, ...).
template <class Img>
using pixel_t = std::remove_pointer_t<decltype(Img::data)>;

template <class Img>
constexpr Img empty_image() {
  return Img{0, 0, nullptr};
}

// Pixel count of a record: width x height as a 32-bit product (wrapping
// modulo 2^32). Every loop and size test over a record the caller hands in
// uses it, so a record whose exact product does not fit 32 bits never makes
// an operation run past the pixels it describes. Sizes asked for by Alloc,
// CAlloc, ReAlloc and Assign are checked against the limits first
// (image_size_fits), so the records this library makes never wrap.
template <class Img>
constexpr uint32_t pixel_count(const Img& im) {
  return im.width * im.height;
}

// True when width x height pixels of T fit the size limits: pixel count and
// byte count both at most 2^32 - 1.
template <class T>
constexpr bool image_size_fits(uint32_t width, uint32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  return pixels <= UINT32_MAX && pixels * sizeof(T) <= UINT32_MAX;
}

// Alloc and CAlloc. Zero pixels still get a real (one-element) buffer so that
// success never looks like the empty image.
template <class Img>
Img image_alloc(uint32_t width, uint32_t height, bool zeroed) {
  using T = pixel_t<Img>;
  if (!image_size_fits<T>(width, height)) return empty_image<Img>();
  size_t n = static_cast<size_t>(width) * height;
  if (n == 0) n = 1;
  void* p = zeroed ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
  if (p == nullptr) return empty_image<Img>();
  return Img{width, height, static_cast<T*>(p)};
}

template <class Img>
Img image_realloc(Img im, uint32_t width, uint32_t height) {
  using T = pixel_t<Img>;
  if (im.data == nullptr) return image_alloc<Img>(width, height, false);
  if (!image_size_fits<T>(width, height)) return empty_image<Img>();
  const uint32_t n = width * height;  // fits: checked above
  // Zero pixels keep the buffer: realloc(p, 0) may release p and return
  // null, which would read as a failure over a freed buffer.
  if (n != 0 && n != pixel_count(im)) {
    void* p = std::realloc(im.data, static_cast<size_t>(n) * sizeof(T));
    if (p == nullptr) return empty_image<Img>();
    im.data = static_cast<T*>(p);
  }
  return Img{width, height, im.data};
}

template <class Img>
void image_free(Img im) {
  std::free(im.data);
}

template <class Img>
Img image_assign(pixel_t<Img>* pixels, uint32_t width, uint32_t height) {
  if (!image_size_fits<pixel_t<Img>>(width, height)) return empty_image<Img>();
  return Img{width, height, pixels};
}

template <class Img>
void image_fill(Img im, pixel_t<Img> value) {
  if (im.data == nullptr) return;
  const uint32_t n = pixel_count(im);
  for (uint32_t i = 0; i < n; ++i) im.data[i] = value;
}

template <class Img, class Ref>
Img image_align(Img im, const Ref& reference) {
  if (pixel_count(im) == pixel_count(reference)) {
    im.width = reference.width;
    im.height = reference.height;
    return im;
  }
  image_free(im);
  return image_alloc<Img>(reference.width, reference.height, true);
}

// One pixel converted from U to T: the plain conversion of the element types,
// with floating values truncated through a 32-bit (64-bit for uint32_t
// destinations) signed intermediate whose low bits are kept; NaN and values
// outside the intermediate's range give its most negative value.
template <class T, class U>
inline T convert_pixel(U v) {
  if constexpr (std::is_floating_point_v<U> && std::is_integral_v<T>) {
    const double d = static_cast<double>(v);
    if constexpr (std::is_same_v<T, uint32_t>) {
      // [-2^63, 2^63) is the range of int64_t; NaN fails both tests.
      const int64_t i = (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                            ? static_cast<int64_t>(d)
                            : INT64_MIN;
      return static_cast<T>(i);
    } else {
      const int32_t i =
          (d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : INT32_MIN;
      return static_cast<T>(i);
    }
  } else {
    return static_cast<T>(v);
  }
}

template <class Dst, class Src>
Dst image_copy(Dst destination, const Src& source) {
  using T = pixel_t<Dst>;
  using U = pixel_t<Src>;
  const uint32_t n = pixel_count(source);
  if (source.data == nullptr && n != 0) return destination;
  Dst out = image_align(destination, source);
  if (out.data == nullptr || n == 0) return out;
  if constexpr (std::is_same_v<T, U>) {
    if (out.data != source.data) std::memmove(out.data, source.data, size_t{n} * sizeof(T));
  } else {
    for (uint32_t i = 0; i < n; ++i) out.data[i] = convert_pixel<T, U>(source.data[i]);
  }
  return out;
}

}  // namespace qmfv
