// Exact turns, shears, rotation by any angle (three shears) and halving of
// 8-bit grey images. Every Create... result comes from malloc.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagelib/small_image.h"
#include "qmfv.h"
#include "util/diag.h"

namespace qmfv {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool image_ok(const unsigned char* src, int width, int height) {
  return src != nullptr && width > 0 && height > 0;
}

unsigned char* alloc_image(int width, int height, bool zeroed) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  return static_cast<unsigned char*>(zeroed ? std::calloc(n, 1) : std::malloc(n));
}

unsigned char* transpose(const unsigned char* src, int w, int h) {
  unsigned char* out = alloc_image(h, w, false);
  if (out == nullptr) return nullptr;
  // out is h wide and w high: out(x, y) = src(y, x).
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = src + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(x) * h + y] = row[x];
  }
  return out;
}

unsigned char* vflip(const unsigned char* src, int w, int h) {
  unsigned char* out = alloc_image(w, h, false);
  if (out == nullptr) return nullptr;
  for (int y = 0; y < h; ++y)
    std::memcpy(out + static_cast<size_t>(y) * w, src + static_cast<size_t>(h - 1 - y) * w,
                static_cast<size_t>(w));
  return out;
}

unsigned char* hflip(const unsigned char* src, int w, int h) {
  unsigned char* out = alloc_image(w, h, false);
  if (out == nullptr) return nullptr;
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = src + static_cast<size_t>(y) * w;
    unsigned char* o = out + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) o[x] = in[w - 1 - x];
  }
  return out;
}

// The growth of a shear: floor((length - 0.5) * shear), or false when it
// would not give a representable image.
bool shear_offset(int length, int other, double shear, int* off) {
  const double o = std::floor((length - 0.5) * shear);
  if (!std::isfinite(o)) return false;
  if (std::fabs(o) > static_cast<double>(std::numeric_limits<int>::max() - other - 1)) return false;
  *off = static_cast<int>(o);
  return true;
}

// One run of shear output: out[i] = trunc((p - p*f) + c) for i = 0..n-1,
// where p = cur[i] and the carry c = prev[i]*f is the share of the pixel
// before it. This is the pixel-by-pixel carry rule written without the
// loop-carried dependency, so that it runs four (SSE2) pixels at a time; the
// float operations are the same, in the same order, and give the same bits.
// The results lie in 0..255; the saturating packs only narrow them.
// kPerPixel: f is an array (one fraction per column) instead of a scalar.
template <bool kPerPixel>
void shear_span(const unsigned char* cur, const unsigned char* prev, const float* fs, float f,
                int n, unsigned char* out) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128 fv = _mm_set1_ps(f);
  // Four pixels: (a - a*f) + b*f, truncated.
  auto four = [](__m128i c32, __m128i p32, __m128 fk) {
    const __m128 a = _mm_cvtepi32_ps(c32);
    const __m128 b = _mm_cvtepi32_ps(p32);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_sub_ps(a, _mm_mul_ps(a, fk)), _mm_mul_ps(b, fk)));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i p8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i clo = _mm_unpacklo_epi8(c8, zero), chi = _mm_unpackhi_epi8(c8, zero);
    const __m128i plo = _mm_unpacklo_epi8(p8, zero), phi = _mm_unpackhi_epi8(p8, zero);
    const __m128 f0 = kPerPixel ? _mm_loadu_ps(fs + i) : fv;
    const __m128 f1 = kPerPixel ? _mm_loadu_ps(fs + i + 4) : fv;
    const __m128 f2 = kPerPixel ? _mm_loadu_ps(fs + i + 8) : fv;
    const __m128 f3 = kPerPixel ? _mm_loadu_ps(fs + i + 12) : fv;
    const __m128i r0 = four(_mm_unpacklo_epi16(clo, zero), _mm_unpacklo_epi16(plo, zero), f0);
    const __m128i r1 = four(_mm_unpackhi_epi16(clo, zero), _mm_unpackhi_epi16(plo, zero), f1);
    const __m128i r2 = four(_mm_unpacklo_epi16(chi, zero), _mm_unpacklo_epi16(phi, zero), f2);
    const __m128i r3 = four(_mm_unpackhi_epi16(chi, zero), _mm_unpackhi_epi16(phi, zero), f3);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
#endif
  for (; i < n; ++i) {
    const float fi = kPerPixel ? fs[i] : f;
    const float a = static_cast<float>(cur[i]);
    const float b = static_cast<float>(prev[i]);
    const int v = static_cast<int>((a - a * fi) + b * fi);
    out[i] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

unsigned char* shear_x(const unsigned char* src, int w, int h, int* out_w, double shear) {
  int off = 0;
  if (!shear_offset(h, w, shear, &off)) return nullptr;
  const int ow = w + std::abs(off) + 1;
  const int base = off < 0 ? -off : 0;
  unsigned char* out = alloc_image(ow, h, true);
  // The row with a 0 before it and after it: pixel i of the output run is
  // made of row[i] and row[i - 1], and the run is one pixel longer than the
  // row (the last pixel is the carry of the last source pixel).
  unsigned char* row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) + 2));
  if (out == nullptr || row == nullptr) {
    std::free(out);
    std::free(row);
    return nullptr;
  }
  row[0] = 0;
  row[w + 1] = 0;
  for (int y = 0; y < h; ++y) {
    const double s = (y + 0.5) * shear;
    const int n = static_cast<int>(std::floor(s));
    const float f = static_cast<float>(s - n);
    std::memcpy(row + 1, src + static_cast<size_t>(y) * w, static_cast<size_t>(w));
    shear_span<false>(row + 1, row, nullptr, f, w + 1, out + static_cast<size_t>(y) * ow + base + n);
  }
  std::free(row);
  *out_w = ow;
  return out;
}

// Columns are sheared independently; the loop runs over source rows so that
// memory is visited in order: each row of results (one per column, made of
// the pixel and the one above it) is then stored at its column's offset.
unsigned char* shear_y(const unsigned char* src, int w, int h, int* out_h, double shear) {
  int off = 0;
  if (!shear_offset(w, h, shear, &off)) return nullptr;
  const int oh = h + std::abs(off) + 1;
  const int base = off < 0 ? -off : 0;
  const size_t ws = static_cast<size_t>(w);
  unsigned char* out = alloc_image(w, oh, true);
  size_t* dest = static_cast<size_t*>(std::malloc(sizeof(size_t) * ws));
  float* frac = static_cast<float*>(std::malloc(sizeof(float) * ws));
  unsigned char* zeros = static_cast<unsigned char*>(std::calloc(ws, 1));
  unsigned char* vals = static_cast<unsigned char*>(std::malloc(ws));
  if (out == nullptr || dest == nullptr || frac == nullptr || zeros == nullptr || vals == nullptr) {
    std::free(out);
    std::free(dest);
    std::free(frac);
    std::free(zeros);
    std::free(vals);
    return nullptr;
  }
  for (int x = 0; x < w; ++x) {
    const double s = (x + 0.5) * shear;
    const int n = static_cast<int>(std::floor(s));
    dest[x] = static_cast<size_t>(base + n) * ws + static_cast<size_t>(x);
    frac[x] = static_cast<float>(s - n);
  }
  for (int y = 0; y <= h; ++y) {
    const unsigned char* cur = y < h ? src + static_cast<size_t>(y) * ws : zeros;
    const unsigned char* prev = y > 0 ? src + static_cast<size_t>(y - 1) * ws : zeros;
    shear_span<true>(cur, prev, frac, 0.0f, w, vals);
    unsigned char* o = out + static_cast<size_t>(y) * ws;
    for (int x = 0; x < w; ++x) o[dest[x]] = vals[x];
  }
  std::free(dest);
  std::free(frac);
  std::free(zeros);
  std::free(vals);
  *out_h = oh;
  return out;
}

// Rotation by a residual angle strictly inside (-pi/2, pi/2) as three shears.
unsigned char* shear_rotate(const unsigned char* src, int w, int h, int* out_w, int* out_h,
                            double theta) {
  if (theta <= -kPi / 2 || theta >= kPi / 2) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagImgproc,
               "VRotateImage: Internal error in RotateImage\n");
    return nullptr;
  }
  const double a = -std::tan(theta / 2);
  const double b = std::sin(theta);
  int w1 = 0, h2 = 0, w3 = 0;
  unsigned char* s1 = shear_x(src, w, h, &w1, a);
  if (s1 == nullptr) return nullptr;
  unsigned char* s2 = shear_y(s1, w1, h, &h2, b);
  std::free(s1);
  if (s2 == nullptr) return nullptr;
  unsigned char* s3 = shear_x(s2, w1, h2, &w3, a);
  std::free(s2);
  if (s3 == nullptr) return nullptr;
  *out_w = w3;
  *out_h = h2;
  return s3;
}

unsigned char* copy_image(const unsigned char* src, int w, int h) {
  unsigned char* out = alloc_image(w, h, false);
  if (out != nullptr) std::memcpy(out, src, static_cast<size_t>(w) * static_cast<size_t>(h));
  return out;
}

// The exact turns: two exact operations in turn, releasing the intermediate.
enum class Turn { QuarterLeft, Half, QuarterRight };

unsigned char* exact_turn(const unsigned char* src, int w, int h, Turn turn) {
  unsigned char* t = turn == Turn::Half ? vflip(src, w, h) : transpose(src, w, h);
  if (t == nullptr) return nullptr;
  unsigned char* out;
  switch (turn) {
    case Turn::QuarterLeft: out = vflip(t, h, w); break;   // top edge to the left
    case Turn::Half: out = hflip(t, w, h); break;
    default: out = hflip(t, h, w); break;                  // top edge to the right
  }
  std::free(t);
  return out;
}

unsigned char* rotate(const unsigned char* src, int w, int h, int* out_w, int* out_h,
                      double angle) {
  if (!std::isfinite(angle)) return nullptr;
  double theta = std::fmod(angle, 2 * kPi);
  if (theta > kPi)
    theta -= 2 * kPi;
  else if (theta <= -kPi)
    theta += 2 * kPi;

  unsigned char* turned = nullptr;
  bool turn = true;
  int tw = w, th = h;
  if (theta >= -kPi / 4 && theta <= kPi / 4) {
    turn = false;
  } else if (theta > kPi / 4 && theta <= 3 * kPi / 4) {
    turned = exact_turn(src, w, h, Turn::QuarterLeft);
    tw = h;
    th = w;
    theta -= kPi / 2;
  } else if (theta >= 3 * kPi / 4 || theta <= -3 * kPi / 4) {
    turned = exact_turn(src, w, h, Turn::Half);
    theta = theta > 0 ? theta - kPi : theta + kPi;
  } else {
    turned = exact_turn(src, w, h, Turn::QuarterRight);
    tw = h;
    th = w;
    theta += kPi / 2;
  }
  if (turn && turned == nullptr) return nullptr;
  const unsigned char* base = turn ? turned : src;

  unsigned char* out;
  if (std::fabs(theta) <= 0.01) {
    if (turn) {
      out = turned;  // the exact turn is the result
      turned = nullptr;
    } else {
      out = copy_image(base, tw, th);
    }
    if (out != nullptr) {
      *out_w = tw;
      *out_h = th;
    }
  } else {
    out = shear_rotate(base, tw, th, out_w, out_h, theta);
  }
  std::free(turned);
  return out;
}

void clear_dims(int* a, int* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

}  // namespace
}  // namespace qmfv

extern "C" {

unsigned char* CreateTransposeImage(const unsigned char* src, int width, int height) {
  if (!qmfv::image_ok(src, width, height)) return nullptr;
  return qmfv::transpose(src, width, height);
}

unsigned char* CreateVFlipImage(const unsigned char* src, int width, int height) {
  if (!qmfv::image_ok(src, width, height)) return nullptr;
  return qmfv::vflip(src, width, height);
}

unsigned char* CreateHFlipImage(const unsigned char* src, int width, int height) {
  if (!qmfv::image_ok(src, width, height)) return nullptr;
  return qmfv::hflip(src, width, height);
}

unsigned char* CreateShearXImage(const unsigned char* src, int width, int height, int* outWidth,
                                 double shear) {
  qmfv::clear_dims(outWidth, nullptr);
  if (!qmfv::image_ok(src, width, height) || outWidth == nullptr) return nullptr;
  return qmfv::shear_x(src, width, height, outWidth, shear);
}

unsigned char* CreateShearYImage(const unsigned char* src, int width, int height, int* outHeight,
                                 double shear) {
  qmfv::clear_dims(outHeight, nullptr);
  if (!qmfv::image_ok(src, width, height) || outHeight == nullptr) return nullptr;
  return qmfv::shear_y(src, width, height, outHeight, shear);
}

unsigned char* CreateRotateImage2d(const unsigned char* src, int width, int height, int* outWidth,
                                   int* outHeight, double angle) {
  qmfv::clear_dims(outWidth, outHeight);
  if (!qmfv::image_ok(src, width, height) || outWidth == nullptr || outHeight == nullptr)
    return nullptr;
  unsigned char* out = qmfv::rotate(src, width, height, outWidth, outHeight, angle);
  if (out == nullptr) qmfv::clear_dims(outWidth, outHeight);
  return out;
}

void ScaleImageHalf(const unsigned char* src, int width, int height, unsigned char* dst) {
  if (src == nullptr || dst == nullptr || width < 2 || height < 2) return;
  const int ow = width / 2, oh = height / 2;
  for (int j = 0; j < oh; ++j) {
    const unsigned char* r0 = src + static_cast<size_t>(2 * j) * width;
    const unsigned char* r1 = r0 + width;
    unsigned char* o = dst + static_cast<size_t>(j) * ow;
    for (int i = 0; i < ow; ++i)
      o[i] = static_cast<unsigned char>((r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1] + 2) / 4);
  }
}

// The same halving on small image records; the message keeps the LBP
// family's diagnostics channel, where the function is declared.
QMFV_API int32_t image_scale2(const SmallImage* src, SmallImage* dst) {
  if (!qmfv::small_image_valid(src) || !qmfv::small_image_valid(dst)) return -1;
  if (dst->width != src->width / 2 || dst->height != src->height / 2) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "new image size must to be 1/2\n");
    return -1;
  }
  ScaleImageHalf(src->data, src->width, src->height, dst->data);
  return 0;
}

}  // extern "C"
