// Whole-image warps: rotation about a centre, rescaling of one rectangle onto
// another, and the window transform. All are backward mappings: each
// destination pixel computes its source position in 10-bit fixed point and
// reads the source there bilinearly.
#include <cstddef>
#include <cstdint>

#include "imagelib/fixed.h"
#include "imagelib/interpolate.h"
#include "imagelib/typed_image.h"
#include "qmfv.h"

namespace {

using qmfv::bilinear;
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

// Rotation: destination (x, y) reads the source at ccDRfxp(x, y). Along a row
// the position steps by (cos, -sin); in wrapping 32-bit arithmetic the sum of
// the steps equals the products of ccDRfxp exactly, so the walk is bit-exact
// with computing every position from scratch.
template <class Img>
Img rotate_image(Img destination, Img source, const Rotation& r) {
  Img out = qmfv::image_align(destination, source);
  if (out.data == nullptr) return out;
  const int32_t w = s32(source.width);
  const int32_t h = s32(source.height);
  const uint32_t pw = source.width;
  for (uint32_t y = 0; y < source.height; ++y) {
    int32_t sx = 0, sy = 0;
    ccDRfxp(&sx, &sy, 0, s32(y), &r);
    auto* row = out.data + static_cast<size_t>(y) * pw;
    for (uint32_t x = 0; x < pw; ++x) {
      bool in;
      row[x] = bilinear(w, h, source.data, sx, sy, &in);
      sx = wadd(sx, r.cos);
      sy = wsub(sy, r.sin);
    }
  }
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

template <class Img>
int32_t rescale_image(Img destination, Img source, Rect dst_rect, Rect src_rect) {
  Rect a, b;
  if (!prepare_rects(destination, source, dst_rect, src_rect, &a, &b)) return -1;
  const uint32_t rx = (b.width * 1024u) / a.width;
  const uint32_t ry = (b.height * 1024u) / a.height;
  const int32_t w = s32(source.width);
  const int32_t h = s32(source.height);
  uint32_t sy = u32(b.y) * 1024u;
  for (uint32_t j = 0; j < a.height; ++j, sy += ry) {
    auto* row = destination.data + static_cast<size_t>(u32(a.y) + j) * destination.width + u32(a.x);
    uint32_t sx = u32(b.x) * 1024u;
    for (uint32_t i = 0; i < a.width; ++i, sx += rx) {
      bool in;
      row[i] = bilinear(w, h, source.data, s32(sx), s32(sy), &in);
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
  const uint32_t rx = (b.width * 1024u) / a.width;
  const uint32_t ry = (b.height * 1024u) / a.height;
  const int32_t w = s32(source.width);
  const int32_t h = s32(source.height);
  for (uint32_t j = 0; j < a.height; ++j) {
    const int32_t uy = s32(u32(b.y) * 1024u + ry * j);
    const size_t row = static_cast<size_t>(u32(a.y) + j) * destination.width + u32(a.x);
    for (uint32_t i = 0; i < a.width; ++i) {
      const int32_t ux = s32(u32(b.x) * 1024u + rx * i);
      int32_t sx, sy;
      ccDRfxp2(&sx, &sy, ux, uy, &rot);
      bool in;
      destination.data[row + i] = bilinear(w, h, source.data, sx, sy, &in);
      if (mask != nullptr) mask[row + i] = in ? 1 : 0;
    }
  }
  return 0;
}

// Signed ratio (num x 1024) / den of the point mappings; 0 for a zero
// divisor (a rectangle without pixels).
int32_t point_ratio(uint32_t num, uint32_t den) {
  if (den == 0) return 0;
  return wdiv(s32(num * 1024u), s32(den));
}

}  // namespace

extern "C" {

#define QMFV_DEFINE_WARPS(W, T)                                                         \
  W##Image Rotate##W##Image(W##Image destination, W##Image source, Rotation rotation) { \
    return rotate_image(destination, source, rotation);                                 \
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
  const int32_t ux = wadd(wmul(wsub(p.x, a.x), rx), wmul(b.x, 1024));
  const int32_t uy = wadd(wmul(wsub(p.y, a.y), ry), wmul(b.y, 1024));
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
  return Point{wadd(a.x, round1024(FxpMult(wsub(fx, wmul(b.x, 1024)), rx))),
               wadd(a.y, round1024(FxpMult(wsub(fy, wmul(b.y, 1024)), ry)))};
}

}  // extern "C"
