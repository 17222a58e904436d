// Whole-image warps: rotation about a centre, rescaling of one rectangle onto
// another, and the window transform. All are backward mappings: each
// destination pixel computes its source position in 10-bit fixed point and
// reads the source there bilinearly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imagelib/fixed.h"
#include "imagelib/interpolate.h"
#include "imagelib/typed_image.h"
#include "qmfv.h"

namespace {

using qmfv::bilinear;
using qmfv::bilinear_in_image;
using qmfv::fx::kOne;
using qmfv::fx::kOneU;
using qmfv::fx::round1024;
using qmfv::fx::wadd;
using qmfv::fx::wdiv;
using qmfv::fx::wmul;
using qmfv::fx::wsub;

constexpr int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }
constexpr uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

template <class Img>
Size size_of(const Img& im) {
  return Size{im.width, im.height};
}

// The bilinear read of a source image; an image with data and a width and
// height from 1 to 2^31 - 1 takes the fast path of the inner loops.
template <class Img>
struct SourceReader {
  const qmfv::pixel_t<Img>* data;
  int32_t w, h;
  bool fast;
  explicit SourceReader(const Img& im)
      : data(im.data), w(s32(im.width)), h(s32(im.height)), fast(data != nullptr && w > 0 && h > 0) {}
  qmfv::pixel_t<Img> operator()(int32_t x, int32_t y, bool* in) const {
    return fast ? bilinear_in_image(w, h, data, x, y, in) : bilinear(w, h, data, x, y, in);
  }
};

// Rotation: destination (x, y) reads the source at ccDRfxp(x, y). Along a row
// the position steps by (cos, -sin); in wrapping 32-bit arithmetic the sum of
// the steps equals the products of ccDRfxp exactly, so the walk is bit-exact
// with computing every position from scratch.
// Rotation: destination (x, y) reads the source at ccDRfxp(x, y). Along a row
// the position steps by (cos, -sin); in wrapping 32-bit arithmetic the sum of
// the steps equals the products of ccDRfxp exactly, so the walk is bit-exact
// with computing every position from scratch.
// Accumulator of the integer bilinear sums: 32 bits hold every sum of byte
// pixels, wider pixels need 64.
template <class T>
using bilinear_sum_t = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

// The integer bilinear value from the four pixels and fractions, as
// ((1024 - fy) x top + fy x bottom) / 2^20 with top and bottom the horizontal
// sums: the same integer as the sum of the four weighted pixels. Four equal
// pixels p give p for any fractions, and four zeros give 0.
template <class T, class Sum>
inline T integer_bilinear(Sum q00, Sum q10, Sum q01, Sum q11, Sum fx, Sum fy) {
  const Sum top = (kOne - fx) * q00 + fx * q10;
  const Sum bottom = (kOne - fx) * q01 + fx * q11;
  const Sum v = (kOne - fy) * top + fy * bottom;
  if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(v >> 20);  // never negative
  } else {
    return static_cast<T>(v / 1048576);
  }
}

// Rotation of integer pixels from a source with pixels, by chunks of a
// destination row: a first pass walks the positions and gathers the four
// pixels of each (the base pixel four times in the last row or column, zeros
// outside, which the sum turns into exactly the base pixel and 0), a second
// pass of fixed length forms the sums, which the compiler can vectorise.
// Pixel for pixel the same value as the bilinear read.
template <class Img>
void rotate_integer_rows(Img out, const Img& source, const Rotation& r) {
  using T = qmfv::pixel_t<Img>;
  using Sum = bilinear_sum_t<T>;
  constexpr uint32_t kChunk = 64;
  Sum q00[kChunk] = {}, q10[kChunk] = {}, q01[kChunk] = {}, q11[kChunk] = {};
  Sum fx[kChunk] = {}, fy[kChunk] = {};
  T line[kChunk];
  const int32_t w = s32(source.width), h = s32(source.height);
  for (uint32_t y = 0; y < source.height; ++y) {
    int32_t sx = 0, sy = 0;
    ccDRfxp(&sx, &sy, 0, s32(y), &r);
    T* row = out.data + static_cast<size_t>(y) * source.width;
    for (uint32_t x0 = 0; x0 < source.width; x0 += kChunk) {
      const uint32_t n = source.width - x0 < kChunk ? source.width - x0 : kChunk;
      for (uint32_t k = 0; k < n; ++k) {
        const int32_t ix = sx >> 10, iy = sy >> 10;
        if (u32(ix) < u32(w - 1) && u32(iy) < u32(h - 1)) {
          const T* p = source.data + static_cast<ptrdiff_t>(iy) * w + ix;
          q00[k] = p[0];
          q10[k] = p[1];
          q01[k] = p[w];
          q11[k] = p[w + 1];
          fx[k] = sx & 1023;
          fy[k] = sy & 1023;
        } else {
          const Sum base = qmfv::inside_image(ix, iy, w, h) ? Sum(qmfv::pixel_at(source.data, w, ix, iy))
                                                          : Sum{0};
          q00[k] = q10[k] = q01[k] = q11[k] = base;
        }
        sx = wadd(sx, r.cos);
        sy = wsub(sy, r.sin);
      }
      for (uint32_t k = 0; k < kChunk; ++k)
        line[k] = integer_bilinear<T>(q00[k], q10[k], q01[k], q11[k], fx[k], fy[k]);
      std::memcpy(row + x0, line, n * sizeof(T));
    }
  }
}

// Rotation: destination (x, y) reads the source at ccDRfxp(x, y). Along a row
// the position steps by (cos, -sin); in wrapping 32-bit arithmetic the sum of
// the steps equals the products of ccDRfxp exactly, so the walk is bit-exact
// with computing every position from scratch.
template <class Img>
Img rotate_image(Img destination, Img source, const Rotation& r) {
  Img out = qmfv::image_align(destination, source);
  if (out.data == nullptr) return out;
  const SourceReader<Img> read(source);
  const uint32_t pw = source.width;
  for (uint32_t y = 0; y < source.height; ++y) {
    int32_t sx = 0, sy = 0;
    ccDRfxp(&sx, &sy, 0, s32(y), &r);
    auto* row = out.data + static_cast<size_t>(y) * pw;
    for (uint32_t x = 0; x < pw; ++x) {
      bool in;
      row[x] = read(sx, sy, &in);
      sx = wadd(sx, r.cos);
      sy = wsub(sy, r.sin);
    }
  }
  return out;
}

// Rotation into the source's own buffer reads from a temporary copy, so that
// no pixel is read after being overwritten (and a differing pixel count,
// which makes the alignment release the buffer, cannot free the pixels still
// to be read). If the copy cannot be made, nothing is done and the empty
// image is returned; the buffer is not released. A source without pixels
// has nothing to copy or read (its copy would hold no buffer, which must not
// be taken for a failed copy): it is rotated directly.
template <class Img>
Img rotate_maybe_in_place(Img destination, Img source, const Rotation& r) {
  // The rotation walks every row and column of the source, so a source whose
  // exact width x height does not fit 32 bits (more rows and columns than
  // its wrapped pixel count describes) is refused as the alignment to it
  // would refuse it: a separate destination is released, the empty image
  // returned.
  if (!qmfv::image_size_fits<qmfv::pixel_t<Img>>(source.width, source.height)) {
    if (destination.data != source.data) qmfv::image_free(destination);
    return qmfv::empty_image<Img>();
  }
  if (destination.data == nullptr || destination.data != source.data ||
      qmfv::pixel_count(source) == 0)
    return rotate_image(destination, source, r);
  Img copy = qmfv::image_copy(qmfv::empty_image<Img>(), source);
  if (copy.data == nullptr) return qmfv::empty_image<Img>();
  Img out = rotate_image(destination, copy, r);
  qmfv::image_free(copy);
  return out;
}

// The clipped rectangles of a rescale or transform, or false when nothing may
// be written: A not inside the destination (or the destination without
// pixels), or nothing left to sample after clipping the source rectangle.
template <class Img>
bool prepare_rects(const Img& destination, const Img& source, Rect a_in, Rect b_in, Rect* a,
                   Rect* b) {
  if (destination.data == nullptr) return false;
  if (rrInitRect4Rescale(a, b, size_of(destination), size_of(source), a_in, b_in) != 0)
    return false;
  if (a->width == 0 || a->height == 0 || b->width == 0 || b->height == 0) return false;
  // Clipping only ever shrinks A inside the A that passed the test; checked
  // again because every write below relies on it.
  return rcCheckRect(*a, s32(destination.width), s32(destination.height)) == 0;
}

// Rescale of integer pixels. Along a destination row the source row and its
// fraction fy stay the same, and for integer pixels the bilinear sum is
// exactly (1024 - fy) x top + fy x bottom, with top and bottom the horizontal
// sums of the two source rows. So the columns' positions are worked out once
// per chunk of columns, the horizontal sums once per source row (reused by
// every destination row that reads the same rows when enlarging), and each
// pixel costs one vertical step. The cases of the bilinear read carry over
// column by column: outside the source gives 0, the last source row or
// column gives the base pixel. The vertical step runs over a whole chunk
// (a fixed length, which the compiler vectorises); the tail beyond the
// chunk's columns holds stale sums and is not stored. The result is the same
// integer, pixel for pixel, as the bilinear read at each position; the arrays
// live on the stack (the warps never allocate).
template <class Img>
void rescale_integer_rows(Img destination, const Img& source, const Rect& a, uint32_t bx,
                          uint32_t by, uint32_t rx, uint32_t ry) {
  using T = qmfv::pixel_t<Img>;
  using Sum = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  enum : uint8_t { kOutside, kBase, kInterior };
  constexpr uint32_t kChunk = 64;
  int32_t ix[kChunk], fx[kChunk];
  uint8_t kind[kChunk];
  Sum top[kChunk] = {}, bottom[kChunk] = {};
  const int32_t w = s32(source.width), h = s32(source.height);
  for (uint32_t i0 = 0; i0 < a.width; i0 += kChunk) {
    const uint32_t n = a.width - i0 < kChunk ? a.width - i0 : kChunk;
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t sx = s32(bx + rx * (i0 + k));
      ix[k] = sx >> 10;
      fx[k] = sx & 1023;
      kind[k] = (ix[k] < 0 || ix[k] >= w) ? kOutside : (ix[k] + 1 >= w ? kBase : kInterior);
    }
    int64_t cached_row = -1;  // the source row whose sums are in top and bottom
    for (uint32_t j = 0; j < a.height; ++j) {
      const int32_t sy = s32(by + ry * j);
      const int32_t iy = sy >> 10;
      const Sum fy = sy & 1023;
      T* out = destination.data + static_cast<size_t>(u32(a.y) + j) * destination.width +
               u32(a.x) + i0;
      if (iy < 0 || iy >= h) {
        for (uint32_t k = 0; k < n; ++k) out[k] = T(0);
        continue;
      }
      const T* r0 = source.data + static_cast<ptrdiff_t>(iy) * w;
      if (iy + 1 >= h) {
        for (uint32_t k = 0; k < n; ++k) out[k] = kind[k] == kOutside ? T(0) : r0[ix[k]];
        continue;
      }
      if (iy != cached_row) {
        // A base-pixel column gets top = bottom = 1024 p, and an outside one
        // 0, so that the vertical step below yields p and 0 exactly and the
        // loop needs no branch.
        const T* r1 = r0 + w;
        for (uint32_t k = 0; k < n; ++k) {
          if (kind[k] == kInterior) {
            const Sum g = fx[k], c = kOne - g;
            top[k] = c * r0[ix[k]] + g * r0[ix[k] + 1];
            bottom[k] = c * r1[ix[k]] + g * r1[ix[k] + 1];
          } else {
            top[k] = bottom[k] = kind[k] == kBase ? Sum{kOne} * r0[ix[k]] : Sum{0};
          }
        }
        cached_row = iy;
      }
      const Sum gy = kOne - fy;
      T line[kChunk];
      for (uint32_t k = 0; k < kChunk; ++k) {
        const Sum v = gy * top[k] + fy * bottom[k];
        if constexpr (std::is_unsigned_v<T>) {
          line[k] = static_cast<T>(v >> 20);  // never negative
        } else {
          line[k] = static_cast<T>(v / 1048576);
        }
      }
      std::memcpy(out, line, n * sizeof(T));
    }
  }
}

template <class Img>
int32_t rescale_image(Img destination, Img source, Rect dst_rect, Rect src_rect) {
  Rect a, b;
  if (!prepare_rects(destination, source, dst_rect, src_rect, &a, &b)) return -1;
  const uint32_t rx = (b.width * kOneU) / a.width;
  const uint32_t ry = (b.height * kOneU) / a.height;
  const uint32_t bx = u32(b.x) * kOneU, by = u32(b.y) * kOneU;
  const SourceReader<Img> read(source);
  if constexpr (std::is_integral_v<qmfv::pixel_t<Img>>) {
    if (read.fast) {
      rescale_integer_rows(destination, source, a, bx, by, rx, ry);
      return 0;
    }
  }
  // Floating pixels keep the bilinear read per pixel: their sums are rounded
  // in a fixed order that a separable form would change.
  uint32_t sy = by;
  for (uint32_t j = 0; j < a.height; ++j, sy += ry) {
    auto* row = destination.data + static_cast<size_t>(u32(a.y) + j) * destination.width + u32(a.x);
    uint32_t sx = bx;
    for (uint32_t i = 0; i < a.width; ++i, sx += rx) {
      bool in;
      row[i] = read(s32(sx), s32(sy), &in);
    }
  }
  return 0;
}

// Window transform; with a mask, the mask byte of each written pixel
// receives 1 when its source position had a source pixel, else 0.
template <class Img>
int32_t transform_image(Img destination, Img source, Rect dst_rect, const Window& window,
                        uint8_t* mask) {
  Rect a, b;
  const Rect window_rect =
      cRectFromCenter(window.cx, window.cy, window.halfWidth, window.halfHeight);
  if (!prepare_rects(destination, source, dst_rect, window_rect, &a, &b)) return -1;
  const Rotation rot{window.sin, window.cos, window.cx, window.cy};
  const uint32_t rx = (b.width * kOneU) / a.width;
  const uint32_t ry = (b.height * kOneU) / a.height;
  const SourceReader<Img> read(source);
  for (uint32_t j = 0; j < a.height; ++j) {
    const int32_t uy = s32(u32(b.y) * kOneU + ry * j);
    const size_t row = static_cast<size_t>(u32(a.y) + j) * destination.width + u32(a.x);
    for (uint32_t i = 0; i < a.width; ++i) {
      const int32_t ux = s32(u32(b.x) * kOneU + rx * i);
      int32_t sx, sy;
      ccDRfxp2(&sx, &sy, ux, uy, &rot);
      bool in;
      destination.data[row + i] = read(sx, sy, &in);
      if (mask != nullptr) mask[row + i] = in ? 1 : 0;
    }
  }
  return 0;
}

// Signed ratio (num x 1024) / den of the point mappings; 0 for a zero
// divisor (a rectangle without pixels).
int32_t point_ratio(uint32_t num, uint32_t den) {
  if (den == 0) return 0;
  return wdiv(s32(num * kOneU), s32(den));
}

}  // namespace

extern "C" {

#define QMFV_DEFINE_WARPS(W, T)                                                         \
  W##Image Rotate##W##Image(W##Image destination, W##Image source, Rotation rotation) { \
    return rotate_maybe_in_place(destination, source, rotation);                        \
  }                                                                                     \
  int32_t Rescale##W##Image(W##Image destination, W##Image source, Rect destinationRect, \
                            Rect sourceRect) {                                          \
    return rescale_image(destination, source, destinationRect, sourceRect);             \
  }
QMFV_PIXEL_TYPES(QMFV_DEFINE_WARPS)
#undef QMFV_DEFINE_WARPS

int32_t TransformByteImage(ByteImage destination, ByteImage source, Rect destinationRect,
                           Window window) {
  return transform_image(destination, source, destinationRect, window, nullptr);
}

int32_t TransformDoubleImage(DoubleImage destination, DoubleImage source, Rect destinationRect,
                             Window window) {
  return transform_image(destination, source, destinationRect, window, nullptr);
}

int32_t TransformByteImageMask(ByteImage destination, ByteImage source, Rect destinationRect,
                               Window window, uint8_t* mask) {
  if (mask == nullptr) return -1;
  return transform_image(destination, source, destinationRect, window, mask);
}

Point pTransformPointBackward(Point p, Rect destinationRect, Window window) {
  Rect a, b;
  rrwInitRect4RescalePoint(&a, &b, destinationRect, window);
  const int32_t rx = point_ratio(b.width, a.width);
  const int32_t ry = point_ratio(b.height, a.height);
  const int32_t ux = wadd(wmul(wsub(p.x, a.x), rx), wmul(b.x, kOne));
  const int32_t uy = wadd(wmul(wsub(p.y, a.y), ry), wmul(b.y, kOne));
  const Rotation rot{window.sin, window.cos, window.cx, window.cy};
  int32_t sx, sy;
  ccDRfxp2(&sx, &sy, ux, uy, &rot);
  return Point{round1024(sx), round1024(sy)};
}

Point pTransformPoint(Point p, Rect destinationRect, Window window) {
  Rect a, b;
  rrwInitRect4RescalePoint(&a, &b, destinationRect, window);
  const int32_t rx = point_ratio(a.width, b.width);
  const int32_t ry = point_ratio(a.height, b.height);
  const Rotation rot{window.sin, window.cos, window.cx, window.cy};
  int32_t fx, fy;
  ccBRfxp(&fx, &fy, p.x, p.y, &rot);
  return Point{wadd(a.x, round1024(FxpMult(wsub(fx, wmul(b.x, kOne)), rx))),
               wadd(a.y, round1024(FxpMult(wsub(fy, wmul(b.y, kOne)), ry)))};
}

}  // extern "C"
