// Two-point geometric normalisation: the square region beside two points,
// turned so that the line between them runs horizontally, scaled into an
// output image by the window transform.
#include <cmath>

#include "imagelib/fixed.h"
#include "qmfv.h"

extern "C" {

QMFV_API ByteImage GeometricNormalizationWithTransforms(ByteImage src, int32_t outWidth,
                                                        int32_t outHeight, Point p1, Point p2,
                                                        int32_t angleOffset, Window* window,
                                                        Rect* rect) {
  using namespace qmfv::fx;
  // The half sizes divide below; an output of fewer than 2 columns or rows
  // has no scale.
  if (outWidth < 2 || outHeight < 2) return ByteImage{0, 0, nullptr};
  const int32_t hw = outWidth / 2, hh = outHeight / 2;
  const int32_t dx = wsub(p2.x, p1.x), dy = wsub(p2.y, p1.y);
  const int32_t d2 = wadd(wmul(dx, dx), wmul(dy, dy));
  const double d = std::sqrt(static_cast<double>(static_cast<float>(d2)));
  const int32_t t = round_half_away(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) *
                                    180.0 / 3.141592653589793);
  const int32_t cx = wadd(wsub(wadd(p1.x, p2.x), dy), 1) / 2;
  const int32_t cy = wadd(wadd(wadd(p1.y, p2.y), dx), 1) / 2;
  const int32_t half_w = round_half_away((d / hw + 2.0 * d - 1.0) * 0.5);
  const int32_t half_h = round_half_away((d / hh + 2.0 * d - 1.0) * 0.5);

  const Rotation r = cInitRotation(wsub(angleOffset, t), cx, cy);
  const Window win{r.sin, r.cos, r.cx, r.cy, static_cast<uint32_t>(half_w),
                   static_cast<uint32_t>(half_h)};
  const Rect out_rect = cRectFromSize(0, 0, static_cast<uint32_t>(outWidth),
                                      static_cast<uint32_t>(outHeight));
  if (window != nullptr) *window = win;
  if (rect != nullptr) *rect = out_rect;
  const ByteImage out = CAllocByteImage(static_cast<uint32_t>(outWidth),
                                        static_cast<uint32_t>(outHeight));
  // On allocation failure `out` is the empty image, which the rectangle does
  // not fit: the transform writes nothing and the empty image is returned.
  (void)TransformByteImage(out, src, out_rect, win);
  return out;
}

QMFV_API ByteImage GeometricNormalization(ByteImage src, int32_t outWidth, int32_t outHeight,
                                          Point p1, Point p2, int32_t angleOffset) {
  return GeometricNormalizationWithTransforms(src, outWidth, outHeight, p1, p2, angleOffset,
                                              nullptr, nullptr);
}

}  // extern "C"
