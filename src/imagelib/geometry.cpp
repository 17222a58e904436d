// Points, sizes, rectangles, rotations and the fixed-point transforms.
//
// Everything is 32-bit integer arithmetic that wraps on overflow (through the
// helpers of imagelib/fixed.h); only the distances and the set-up of a
// rotation from an angle use doubles.
#include <cmath>
#include <cstddef>

#include "imagelib/fixed.h"
#include "qmfv.h"

using qmfv::fx::kOne;
using qmfv::fx::kOneU;
using qmfv::fx::round1024;
using qmfv::fx::trunc_i32;
using qmfv::fx::wadd;
using qmfv::fx::wdiv;
using qmfv::fx::wmul;
using qmfv::fx::wneg;
using qmfv::fx::wsub;

// The records are part of the C interface and are passed by value, so their
// layout is fixed: 32-bit fields, no padding.
static_assert(sizeof(Point) == 8 && offsetof(Point, x) == 0 && offsetof(Point, y) == 4);
static_assert(sizeof(Size) == 8 && offsetof(Size, width) == 0 && offsetof(Size, height) == 4);
static_assert(sizeof(Rect) == 16 && offsetof(Rect, x) == 0 && offsetof(Rect, y) == 4 &&
              offsetof(Rect, width) == 8 && offsetof(Rect, height) == 12);
static_assert(sizeof(Rotation) == 16 && offsetof(Rotation, sin) == 0 &&
              offsetof(Rotation, cos) == 4 && offsetof(Rotation, cx) == 8 &&
              offsetof(Rotation, cy) == 12);
static_assert(sizeof(Shift) == 8 && offsetof(Shift, dx) == 0 && offsetof(Shift, dy) == 4);
static_assert(sizeof(Scale) == 8 && offsetof(Scale, sx) == 0 && offsetof(Scale, sy) == 4);
static_assert(sizeof(Window) == 24 && offsetof(Window, sin) == 0 && offsetof(Window, cos) == 4 &&
              offsetof(Window, cx) == 8 && offsetof(Window, cy) == 12 &&
              offsetof(Window, halfWidth) == 16 && offsetof(Window, halfHeight) == 20);
// A Size has the layout of the first eight bytes of a typed image.
static_assert(offsetof(ByteImage, width) == offsetof(Size, width) &&
              offsetof(ByteImage, height) == offsetof(Size, height));

namespace {

// These two casts keep the bits, so a size of 2^31 or more turns negative in the signed tests
// below, and a negative coordinate can be added to an unsigned size modulo 2^32.
constexpr int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }
constexpr uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// The squares and their sum wrap in 32 bits, so the result can be negative: offsets of 50000 and 0
// give 2500000000, which reads as -1794967296. The callers take the square root of that as NaN.
int32_t dist2(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int32_t dx = wsub(x1, x2);
  const int32_t dy = wsub(y1, y2);
  return wadd(wmul(dx, dx), wmul(dy, dy));
}

// The flags of the two axes are independent and may both be set. With w or h at zero or below, no
// coordinate passes on that axis.
int32_t check_point(int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t flags = 0;
  if (x < 0 || x >= w) flags |= QMFV_POINT_X_OUT;
  if (y < 0 || y >= h) flags |= QMFV_POINT_Y_OUT;
  return flags;
}

// The rectangle test; `edge_inclusive` selects rcCheckRect's left/top test
// (x > W) over rsCheckRect's (x >= W).
int32_t check_rect(const Rect& r, int32_t w, int32_t h, bool edge_inclusive) {
  int32_t flags = 0;
  // At x == w = 100 with a width of 1, both variants report the right side, since the last column
  // is 100; only the exclusive one adds the left flag.
  if (r.x < 0 || (edge_inclusive ? r.x > w : r.x >= w)) flags |= QMFV_RECT_LEFT;
  if (r.y < 0 || (edge_inclusive ? r.y > h : r.y >= h)) flags |= QMFV_RECT_TOP;
  // The last column is x + width - 1, so x = 90 with a width of 10 still fits w = 100. The zero
  // width needs its own test: at x = 0 its last column would be -1 and would pass.
  if (r.width == 0 || wsub(wadd(r.x, s32(r.width)), 1) >= w) flags |= QMFV_RECT_RIGHT;
  if (r.height == 0 || wsub(wadd(r.y, s32(r.height)), 1) >= h) flags |= QMFV_RECT_BOTTOM;
  return flags;
}

int32_t round_half_away_1024(double t) { return qmfv::fx::round_half_away(kOne * t); }

// Unsigned ratio (num x 1024) / den; 0 for a zero divisor.
uint32_t ratio(uint32_t num, uint32_t den) { return den == 0 ? 0 : (num * kOneU) / den; }

// (x - origin) x ratio, then R(): the offset of a point rescaled by a ratio.
int32_t rescaled_offset(int32_t x, int32_t origin, uint32_t r) {
  // The product is taken unsigned, modulo 2^32, and read back as signed, which keeps negative
  // offsets right: -3 at a ratio of 2048 gives -6144, rounded to -6.
  return round1024(s32(u32(wsub(x, origin)) * r));
}

// Inverse scaling of ccBScfxp/ccBScfxp2: num / (factor >> 5), 0 when the
// divisor is 0.
int32_t div_by_factor32(int32_t num, int32_t factor) {
  // The low five bits of the factor are dropped, so 1055 divides like 1024 (both give 32), and
  // factors 0 to 31 take the zero-divisor branch.
  const int32_t d = factor >> 5;
  return d == 0 ? 0 : wdiv(num, d);
}

int32_t inverse_scale(int32_t x, int32_t factor) {
  if (factor == 0) return 0;
  const int32_t t = wmul(x, kOne);
  // The bias follows the sign of t because the division truncates toward zero. It is 512 whatever
  // the factor: 10 at a factor of 2048 gives (10240 + 512) / 2048 = 5.
  return wdiv(t < 0 ? wsub(t, 512) : wadd(t, 512), factor);
}

Rect empty_at(const Rect& r) { return Rect{r.x, r.y, 0, 0}; }

}  // namespace

extern "C" {

// ---- Distances ----

QMFV_API int32_t cDist2D(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Adding 0.5 before truncation rounds to the nearest integer: (0, 0) to (1, 1) gives 1. A NaN
  // from a wrapped negative sum becomes INT32_MIN.
  return trunc_i32(std::sqrt(static_cast<double>(dist2(x1, y1, x2, y2))) + 0.5);
}
QMFV_API int32_t pDist2D(Point p1, Point p2) { return cDist2D(p1.x, p1.y, p2.x, p2.y); }

QMFV_API int32_t cDist2Dfxp(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Truncated, not rounded as in cDist2D: (0, 0) to (1, 1) is 1448.15 and gives 1448.
  return trunc_i32(kOne * std::sqrt(static_cast<double>(dist2(x1, y1, x2, y2))));
}
QMFV_API int32_t pDist2Dfxp(Point p1, Point p2) { return cDist2Dfxp(p1.x, p1.y, p2.x, p2.y); }

QMFV_API double cDist2Dd(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return std::sqrt(static_cast<double>(dist2(x1, y1, x2, y2)));
}
QMFV_API double pDist2Dd(Point p1, Point p2) { return cDist2Dd(p1.x, p1.y, p2.x, p2.y); }

// ---- Rectangle constructors ----

QMFV_API Rect cRectFromBounds(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Both corners belong to the rectangle, hence the + 1: 10 to 19 is 10 wide. x2 = x1 - 1 gives
  // width 0, and an x2 further left wraps to a huge unsigned width.
  return Rect{x1, y1, u32(wadd(wsub(x2, x1), 1)), u32(wadd(wsub(y2, y1), 1))};
}
QMFV_API Rect pRectFromBounds(Point topLeft, Point bottomRight) {
  return cRectFromBounds(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

QMFV_API Rect cRectFromSize(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return Rect{x, y, width, height};
}
QMFV_API Rect pRectFromSize(Point origin, Size size) {
  return cRectFromSize(origin.x, origin.y, size.width, size.height);
}

QMFV_API Rect cRectFromCenter(int32_t cx, int32_t cy, uint32_t halfWidth, uint32_t halfHeight) {
  // The centre pixel is counted once, so the sides are odd: centre 10 with half width 3 covers 7
  // to 13, width 7.
  return Rect{wsub(cx, s32(halfWidth)), wsub(cy, s32(halfHeight)), 2u * halfWidth + 1u,
              2u * halfHeight + 1u};
}
QMFV_API Rect pRectFromCenter(Point center, uint32_t halfWidth, uint32_t halfHeight) {
  return cRectFromCenter(center.x, center.y, halfWidth, halfHeight);
}

// ---- Inside tests ----

QMFV_API int32_t ccCheckPoint(int32_t x, int32_t y, int32_t width, int32_t height) {
  return check_point(x, y, width, height);
}
QMFV_API int32_t psCheckPoint(Point p, Size size) {
  return check_point(p.x, p.y, s32(size.width), s32(size.height));
}
QMFV_API int32_t pcCheckPoint(Point p, int32_t width, int32_t height) {
  return check_point(p.x, p.y, width, height);
}
QMFV_API int32_t csCheckPoint(int32_t x, int32_t y, Size size) {
  return check_point(x, y, s32(size.width), s32(size.height));
}

QMFV_API int32_t rsCheckRect(Rect rect, Size size) {
  return check_rect(rect, s32(size.width), s32(size.height), false);
}
QMFV_API int32_t rcCheckRect(Rect rect, int32_t width, int32_t height) {
  return check_rect(rect, width, height, true);
}

// ---- Rotations ----

QMFV_API Rotation cInitRotation(int32_t angle, int32_t cx, int32_t cy) {
  // The angle is in whole degrees; 90 gives sin 1024 and cos 0.
  const double a = static_cast<double>(angle) * 3.141592653589793 / 180.0;
  return Rotation{round_half_away_1024(std::sin(a)), round_half_away_1024(std::cos(a)), cx, cy};
}
QMFV_API Rotation pInitRotation(int32_t angle, Point center) {
  return cInitRotation(angle, center.x, center.y);
}

QMFV_API void ccDR(int32_t* x, int32_t* y, const Rotation* r) {
  // Both offsets are taken before the writes, because the new y still needs the old x. With sin
  // 1024, cos 0 and centre (0, 0), (10, 0) goes to (0, -10).
  const int32_t dx = wsub(*x, r->cx);
  const int32_t dy = wsub(*y, r->cy);
  *x = wadd(round1024(wadd(wmul(dx, r->cos), wmul(dy, r->sin))), r->cx);
  *y = wadd(round1024(wsub(wmul(dy, r->cos), wmul(dx, r->sin))), r->cy);
}

// The opposite turn to ccDR: the sine terms change sign, so (10, 0) at 90 degrees goes to (0, 10).
// Going there and back can differ by the rounding of the two steps.
QMFV_API void ccBR(int32_t* x, int32_t* y, const Rotation* r) {
  const int32_t dx = wsub(*x, r->cx);
  const int32_t dy = wsub(*y, r->cy);
  *x = wadd(round1024(wsub(wmul(dx, r->cos), wmul(dy, r->sin))), r->cx);
  *y = wadd(round1024(wadd(wmul(dy, r->cos), wmul(dx, r->sin))), r->cy);
}

QMFV_API void cRotatePoint(int32_t* x, int32_t* y, Rotation rotation) { ccBR(x, y, &rotation); }
QMFV_API Point pRotatePoint(Point p, Rotation rotation) {
  ccBR(&p.x, &p.y, &rotation);
  return p;
}

// Takes whole pixels and gives fixed point. An offset times a sine or cosine already carries the
// factor 1024, so only the centre is scaled and no rounding is lost.
QMFV_API void ccDRfxp(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Rotation* r) {
  const int32_t dx = wsub(ix, r->cx);
  const int32_t dy = wsub(iy, r->cy);
  *x = wadd(wmul(r->cx, kOne), wadd(wmul(dx, r->cos), wmul(dy, r->sin)));
  *y = wadd(wmul(r->cy, kOne), wsub(wmul(dy, r->cos), wmul(dx, r->sin)));
}

QMFV_API void ccBRfxp(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Rotation* r) {
  const int32_t dx = wsub(ix, r->cx);
  const int32_t dy = wsub(iy, r->cy);
  *x = wadd(wmul(r->cx, kOne), wsub(wmul(dx, r->cos), wmul(dy, r->sin)));
  *y = wadd(wmul(r->cy, kOne), wadd(wmul(dy, r->cos), wmul(dx, r->sin)));
}

// Here the input is fixed point too, so a plain product would carry 1024 twice; FxpMult takes one
// factor out again.
QMFV_API void ccDRfxp2(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Rotation* r) {
  const int32_t cx = wmul(r->cx, kOne);
  const int32_t cy = wmul(r->cy, kOne);
  const int32_t dx = wsub(ix, cx);
  const int32_t dy = wsub(iy, cy);
  *x = wadd(cx, wadd(FxpMult(dx, r->cos), FxpMult(dy, r->sin)));
  *y = wadd(cy, wsub(FxpMult(dy, r->cos), FxpMult(dx, r->sin)));
}

QMFV_API void ccDRfxp2a(int32_t* x, int32_t* y, int32_t ix, int32_t iy, Rotation rotation) {
  ccDRfxp2(x, y, ix, iy, &rotation);
}

QMFV_API void ccBRfxp2(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Rotation* r) {
  const int32_t cx = wmul(r->cx, kOne);
  const int32_t cy = wmul(r->cy, kOne);
  const int32_t dx = wsub(ix, cx);
  const int32_t dy = wsub(iy, cy);
  *x = wadd(cx, wsub(FxpMult(dx, r->cos), FxpMult(dy, r->sin)));
  *y = wadd(cy, wadd(FxpMult(dy, r->cos), FxpMult(dx, r->sin)));
}

// ---- Shifts ----

QMFV_API void ccDSh(int32_t* x, int32_t* y, const Shift* s) {
  *x = wadd(*x, s->dx);
  *y = wadd(*y, s->dy);
}
QMFV_API void ccBSh(int32_t* x, int32_t* y, const Shift* s) {
  *x = wsub(*x, s->dx);
  *y = wsub(*y, s->dy);
}
// Whole pixels in, fixed point out: 3 shifted by 2 gives 5120. ccDShfxp2 gets the same 5120 from
// an input of 3072, scaling only the shift.
QMFV_API void ccDShfxp(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Shift* s) {
  *x = wmul(wadd(ix, s->dx), kOne);
  *y = wmul(wadd(iy, s->dy), kOne);
}
QMFV_API void ccBShfxp(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Shift* s) {
  *x = wmul(wsub(ix, s->dx), kOne);
  *y = wmul(wsub(iy, s->dy), kOne);
}
QMFV_API void ccDShfxp2(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Shift* s) {
  *x = wadd(wmul(s->dx, kOne), ix);
  *y = wadd(wmul(s->dy, kOne), iy);
}
QMFV_API void ccBShfxp2(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Shift* s) {
  *x = wsub(ix, wmul(s->dx, kOne));
  *y = wsub(iy, wmul(s->dy, kOne));
}

// ---- Scalings ----

QMFV_API void ccDSc(int32_t* x, int32_t* y, const Scale* s) {
  *x = round1024(wmul(s->sx, *x));
  *y = round1024(wmul(s->sy, *y));
}
QMFV_API void ccBSc(int32_t* x, int32_t* y, const Scale* s) {
  *x = inverse_scale(*x, s->sx);
  *y = inverse_scale(*y, s->sy);
}
QMFV_API void ccDScfxp(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Scale* s) {
  *x = wmul(s->sx, ix);
  *y = wmul(s->sy, iy);
}
// The full numerator would be ix x 2^20; splitting 32 off into the divisor leaves ix x 2^15, which
// does not wrap while |ix| is below 65536. For ix = 10 and factor 2048: 327680 / 64 = 5120, that
// is 5.0.
QMFV_API void ccBScfxp(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Scale* s) {
  *x = div_by_factor32(wmul(ix, 32768), s->sx);
  *y = div_by_factor32(wmul(iy, 32768), s->sy);
}
QMFV_API void ccDScfxp2(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Scale* s) {
  *x = FxpMult(ix, s->sx);
  *y = FxpMult(iy, s->sy);
}
// The input already carries 1024, so only the 32 that matches the reduced divisor is multiplied
// in: 10240 at factor 2048 gives 327680 / 64 = 5120.
QMFV_API void ccBScfxp2(int32_t* x, int32_t* y, int32_t ix, int32_t iy, const Scale* s) {
  *x = div_by_factor32(wmul(ix, 32), s->sx);
  *y = div_by_factor32(wmul(iy, 32), s->sy);
}

// ---- Fixed-point product ----

QMFV_API int32_t FxpMult(int32_t a, int32_t b) {
  // Works on magnitudes and puts the sign back, so the result truncates toward zero. The unsigned
  // negation also handles INT32_MIN.
  const bool neg = (a < 0) != (b < 0);
  const uint32_t ma = a < 0 ? 0u - u32(a) : u32(a);
  const uint32_t mb = b < 0 ? 0u - u32(b) : u32(b);
  const uint32_t ah = ma >> 10, al = ma & 1023u;
  const uint32_t bh = mb >> 10, bl = mb & 1023u;
  // Splitting each magnitude into a whole part and 10 fraction bits avoids a 64-bit product. 1536
  // x 2560 (1.5 x 2.5) gives 2048 + 1024 + 512 + 256 = 3840, or 3.75. The x 32 and >> 5 around the
  // cross terms keep their low 27 bits, so removing the pair changes results once such a term
  // reaches 2^27.
  const uint32_t m = (ah * 32u) * (bh * 32u) + ((al * bh * 32u) >> 5) + ((bl * ah * 32u) >> 5) +
                     ((bl * al) >> 10);
  return neg ? s32(0u - m) : s32(m);
}

// ---- Rescaling between rectangles ----

QMFV_API int32_t rrInitRatios(uint32_t* ratioX, uint32_t* ratioY, Rect a, Rect b) {
  *ratioX = ratio(b.width, a.width);
  *ratioY = ratio(b.height, a.height);
  // Both ratios are written even on failure; the one with a zero divisor is 0.
  return (a.width == 0 || a.height == 0) ? -1 : 0;
}

// Maps a point from b's frame into a's. With a at 0 and 200 wide, b at 10 and 100 wide, x = 30
// gives 20 x 2048 / 1024 = 40. A zero side of b sends that coordinate to a's origin.
QMFV_API int32_t cRescalePoint(int32_t* x, int32_t* y, Rect a, Rect b) {
  *x = wadd(a.x, rescaled_offset(*x, b.x, ratio(a.width, b.width)));
  *y = wadd(a.y, rescaled_offset(*y, b.y, ratio(a.height, b.height)));
  return 0;
}
QMFV_API Point pRescalePoint(Point p, Rect a, Rect b) {
  cRescalePoint(&p.x, &p.y, a, b);
  return p;
}

// Clips b to the width x height image in place and cuts the matching share off a. With a at 0, 200
// wide, b at -10, 100 wide, and an image 80 wide, the left cut leaves a at 20, 180 wide, and b at
// 0, 90 wide; the right cut then leaves widths 160 and 80.
QMFV_API int32_t rrcBoundRects(Rect* a, Rect* b, int32_t width, int32_t height) {
  if (b->width == 0 || b->height == 0) {
    *a = empty_at(*a);
    *b = empty_at(*b);
    return QMFV_RECT_LEFT | QMFV_RECT_TOP | QMFV_RECT_RIGHT | QMFV_RECT_BOTTOM;
  }
  // Taken before the cuts below, which change the widths and heights these ratios come from.
  const uint32_t rx = ratio(a->width, b->width);
  const uint32_t ry = ratio(a->height, b->height);
  int32_t flags = 0;
  if (b->x < 0) {
    const int32_t d = round1024(s32(u32(wneg(b->x)) * rx));
    a->x = wadd(a->x, d);
    a->width -= u32(d);
    // Adding the negative x modulo 2^32 takes the hidden columns off the width, so it must come
    // before x is set to 0.
    b->width += u32(b->x);
    b->x = 0;
    flags |= QMFV_RECT_LEFT;
  }
  if (b->y < 0) {
    const int32_t d = round1024(s32(u32(wneg(b->y)) * ry));
    a->y = wadd(a->y, d);
    a->height -= u32(d);
    b->height += u32(b->y);
    b->y = 0;
    flags |= QMFV_RECT_TOP;
  }
  // Uses the origin and width left by the left cut. The width of a is recomputed from the clipped
  // b, replacing the earlier value, while its origin stays.
  if (wsub(wadd(b->x, s32(b->width)), 1) >= width) {
    b->width = u32(wsub(width, b->x));
    a->width = (rx * b->width + 512u) >> 10;
    flags |= QMFV_RECT_RIGHT;
  }
  if (wsub(wadd(b->y, s32(b->height)), 1) >= height) {
    b->height = u32(wsub(height, b->y));
    a->height = (ry * b->height + 512u) >> 10;
    flags |= QMFV_RECT_BOTTOM;
  }
  // Nothing left to map: a side without pixels, or one so large it wrapped.
  if (s32(a->width) <= 0 || s32(a->height) <= 0 || s32(b->width) <= 0 || s32(b->height) <= 0) {
    *a = empty_at(*a);
    *b = empty_at(*b);
  }
  // The flags still name the sides that were cut when both rectangles end up empty.
  return flags;
}

QMFV_API int32_t rrInitRect4Rescale(Rect* outA, Rect* outB, Size sizeA, Size sizeB, Rect a,
                                    Rect b) {
  *outA = a;
  // a must lie wholly inside its own image; otherwise outA holds a unchanged and outB is not
  // written.
  if (rcCheckRect(a, s32(sizeA.width), s32(sizeA.height)) != 0) return -1;
  *outB = b;
  // The flags are dropped, so a caller learns of clipping, or of an empty result, only from the
  // rectangles; the return value is 0 either way.
  rrcBoundRects(outA, outB, s32(sizeB.width), s32(sizeB.height));
  return 0;
}

QMFV_API int32_t rrwInitRect4Rescale(Rect* outA, Rect* outB, Size sizeA, Size sizeB, Rect a,
                                     Window window) {
  // Only the window's centre and half sides count here; its sin and cos are not used.
  return rrInitRect4Rescale(outA, outB, sizeA, sizeB, a,
                            cRectFromCenter(window.cx, window.cy, window.halfWidth,
                                            window.halfHeight));
}

// Neither checks nor clips, so outB may reach outside an image.
QMFV_API int32_t rrwInitRect4RescalePoint(Rect* outA, Rect* outB, Rect a, Window window) {
  *outA = a;
  *outB = cRectFromCenter(window.cx, window.cy, window.halfWidth, window.halfHeight);
  return 0;
}

}  // extern "C"
