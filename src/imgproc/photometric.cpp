// Photometric normalisation: local mean and deviation normalisation,
// percentile contrast stretch, self-quotient image with histogram
// equalisation, clipped box blur, and the fixed-point square root and
// whole-degree cosine tables.

#include "imgproc/photometric.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imagelib/typed_image.h"
#include "qmfv.h"
#include "util/cpu.h"
#include "util/wrap32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qmfv {
namespace {

// floor(sqrt(n)) for n < 2^40, by bits, usable at compile time.
constexpr uint32_t isqrt_u64(uint64_t n) {
  // Works one bit of the root at a time: `bit` steps down through the powers of four, and a step
  // succeeds when the remainder in `n` still covers `root + bit`. What is left of `n` at the end
  // is dropped, which makes the result a floor.
  uint64_t root = 0;
  for (uint64_t bit = uint64_t{1} << 40; bit != 0; bit >>= 2) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<uint32_t>(root);
}
// The shift by 20 puts a factor of 1024 on the root, so the entry is floor(1024 sqrt(i)). For i =
// 2 that is floor(1448.15) = 1448.
constexpr uint32_t sqrt_entry(uint32_t i) { return isqrt_u64(uint64_t{i} << 20); }
// Entry 3 is 1773.6 before the floor, so this check also fails if the table is ever rounded
// instead of truncated.
static_assert(sqrt_entry(2) == 1448 && sqrt_entry(3) == 1773 && sqrt_entry(16383) == 131067);

// 1024 cos(k degrees) rounded, k = 0..180.
constexpr int32_t kCos180[181] = {
    1024, 1024, 1023, 1023, 1022, 1020, 1018, 1016, 1014, 1011,
    1008, 1005, 1002, 998, 994, 989, 984, 979, 974, 968,
    962, 956, 949, 943, 935, 928, 920, 912, 904, 896,
    887, 878, 868, 859, 849, 839, 828, 818, 807, 796,
    784, 773, 761, 749, 737, 724, 711, 698, 685, 672,
    658, 644, 630, 616, 602, 587, 573, 558, 543, 527,
    512, 496, 481, 465, 449, 433, 416, 400, 384, 367,
    350, 333, 316, 299, 282, 265, 248, 230, 213, 195,
    178, 160, 143, 125, 107, 89, 71, 54, 36, 18,
    0, -18, -36, -54, -71, -89, -107, -125, -143, -160,
    -178, -195, -213, -230, -248, -265, -282, -299, -316, -333,
    -350, -367, -384, -400, -416, -433, -449, -465, -481, -496,
    -512, -527, -543, -558, -573, -587, -602, -616, -630, -644,
    -658, -672, -685, -698, -711, -724, -737, -749, -761, -773,
    -784, -796, -807, -818, -828, -839, -849, -859, -868, -878,
    -887, -896, -904, -912, -920, -928, -935, -943, -949, -956,
    -962, -968, -974, -979, -984, -989, -994, -998, -1002, -1005,
    -1008, -1011, -1014, -1016, -1018, -1020, -1022, -1023, -1023, -1024,
    -1024,
};

}  // namespace
}  // namespace qmfv

// Each macro level emits four copies of the level below with indexes 4i to 4i + 3, so the last one
// lists entries 0 to 16383 in ascending order, each a constant expression.
#define QMFV_SQ1(i) qmfv::sqrt_entry(i)
#define QMFV_SQ4(i) QMFV_SQ1(4 * (i)), QMFV_SQ1(4 * (i) + 1), QMFV_SQ1(4 * (i) + 2), QMFV_SQ1(4 * (i) + 3)
#define QMFV_SQ16(i) QMFV_SQ4(4 * (i)), QMFV_SQ4(4 * (i) + 1), QMFV_SQ4(4 * (i) + 2), QMFV_SQ4(4 * (i) + 3)
#define QMFV_SQ64(i) QMFV_SQ16(4 * (i)), QMFV_SQ16(4 * (i) + 1), QMFV_SQ16(4 * (i) + 2), QMFV_SQ16(4 * (i) + 3)
#define QMFV_SQ256(i) QMFV_SQ64(4 * (i)), QMFV_SQ64(4 * (i) + 1), QMFV_SQ64(4 * (i) + 2), QMFV_SQ64(4 * (i) + 3)
#define QMFV_SQ1K(i) QMFV_SQ256(4 * (i)), QMFV_SQ256(4 * (i) + 1), QMFV_SQ256(4 * (i) + 2), QMFV_SQ256(4 * (i) + 3)
#define QMFV_SQ4K(i) QMFV_SQ1K(4 * (i)), QMFV_SQ1K(4 * (i) + 1), QMFV_SQ1K(4 * (i) + 2), QMFV_SQ1K(4 * (i) + 3)
#define QMFV_SQ16K QMFV_SQ4K(0), QMFV_SQ4K(1), QMFV_SQ4K(2), QMFV_SQ4K(3)

extern "C" const uint32_t sqrtfx64[16384] = {QMFV_SQ16K};

namespace qmfv {
namespace {

// The fixed-point square root behind fxsqrtfunc. The library's own callers
// use this inline copy: an exported function may be interposed, so calls to
// fxsqrtfunc itself are never inlined.
inline uint32_t fx_sqrt(int32_t x) {
  // Zero must leave here because __builtin_clz is undefined for it. Negative input, which wrapped
  // arithmetic in the normalisation can produce, also counts as 0.
  if (x <= 0) return 0;
  const uint32_t ux = static_cast<uint32_t>(x);
  const int n = 32 - __builtin_clz(ux);  // bit length
  if (n > 14) {
    // The index is brought down to 13 or 14 bits by an even shift, since dividing by 4^s halves
    // into a factor 2^s on the root. For x = 65536 (17 bits) s is 2, the index 4096, the entry
    // 65536, and the result 262144 = 1024 x 256.
    const int s = (n - 13) / 2;
    return sqrtfx64[ux >> (2 * s)] << s;
  }
  if (n == 14) return sqrtfx64[ux];
  // Small values are scaled up by 4^s instead, and the root is scaled back by 2^s: x = 1 gives s =
  // 6, index 4096, entry 65536 and result 1024.
  const int s = (13 - n) / 2;
  return sqrtfx64[ux << (2 * s)] >> s;
}

// The clipped sliding window shared by the blur and the normalisation. One
// sum per column over the band of rows in the window, then one running sum
// over the columns in the window; N counts the pixels inside. For every
// pixel, emit(x, y, S, Q, N) receives the window sums (Q, the sum of squares,
// only when Squares is set), as 32-bit values that wrap.
template <bool Squares, typename Pixel, typename Emit>
void slide(long w, long h, const Pixel* src, long r, uint32_t* col_s, uint32_t* col_q,
           Emit&& emit) {
  // The column sums must be zero on entry, as they are only ever added to and subtracted from. The
  // rows before y = 0 just fill the band, so that the first output row sees rows 0 to r.
  long band = 0;  // rows in the band
  for (long y = -r; y < h; ++y) {
    if (y + r < h) {
      const Pixel* row = src + (y + r) * w;
      for (long x = 0; x < w; ++x) {
        const uint32_t p = static_cast<uint32_t>(row[x]);
        col_s[x] += p;
        if (Squares) col_q[x] += p * p;
      }
      ++band;
    }
    if (y < 0) continue;
    // The row that has just left the window is read again to take it out of the sums. The source
    // must therefore stay unchanged until the walk is over. Unsigned wrap-around cancels exactly
    // between the addition and this subtraction.
    if (y - r - 1 >= 0) {
      const Pixel* row = src + (y - r - 1) * w;
      for (long x = 0; x < w; ++x) {
        const uint32_t p = static_cast<uint32_t>(row[x]);
        col_s[x] -= p;
        if (Squares) col_q[x] -= p * p;
      }
      --band;
    }
    uint32_t s = 0, q = 0;
    long n = 0;
    // The columns follow the same scheme as the rows. Each column brings `band` pixels, so with r
    // = 1 a corner of a large image counts 2 x 2 = 4 and an inner pixel 3 x 3 = 9.
    for (long x = -r; x < w; ++x) {
      if (x + r < w) {
        s += col_s[x + r];
        if (Squares) q += col_q[x + r];
        n += band;
      }
      if (x < 0) continue;
      if (x - r - 1 >= 0) {
        s -= col_s[x - r - 1];
        if (Squares) q -= col_q[x - r - 1];
        n -= band;
      }
      // Calls come row by row and left to right, which NormalizeForEachPixel relies on. The count
      // is at least 1 because the centre pixel is always inside the window.
      emit(x, y, s, q, static_cast<int32_t>(n));
    }
  }
}

// Radius rules of the window functions: negative counts as 0, and a radius
// beyond the image gives the same clipped windows as one just covering it.
long window_radius(int32_t radius, long w, long h) {
  long r = radius < 0 ? 0 : radius;
  // The cap also bounds the lead-in loops of slide, which start at -r.
  const long cap = w > h ? w : h;
  return r > cap ? cap : r;
}

// A destination record is usable when it has the source's size.
bool same_size(const ByteImage& a, const ByteImage& b) {
  return a.width == b.width && a.height == b.height;
}

// A null `dst` means in place: the result is built in a temporary and copied over the source
// afterwards, because slide still needs the original rows behind the current one. If an allocation
// fails, both images stay as they were.
template <typename Pixel>
void blur(int32_t width, int32_t height, const Pixel* src, Pixel* dst, int32_t radius) {
  if (!src || width <= 0 || height <= 0) return;
  const long w = width, h = height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint32_t* cols = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(w), sizeof(uint32_t)));
  Pixel* out = dst ? dst : static_cast<Pixel*>(std::malloc(n * sizeof(Pixel)));
  if (!cols || !out) {
    std::free(cols);
    if (!dst) std::free(out);
    return;
  }
  slide<false>(w, h, src, window_radius(radius, w, h), cols, nullptr,
               [&](long x, long y, uint32_t s, uint32_t, int32_t count) {
                 // The sum is read back as signed so that negative integer pixels average
                 // correctly. The division truncates toward zero: 7 / 4 gives 1 and -7 / 4 gives
                 // -1.
                 out[y * w + x] = static_cast<Pixel>(static_cast<int32_t>(s) / count);
               });
  if (!dst) {
    std::memcpy(const_cast<Pixel*>(src), out, n * sizeof(Pixel));
    std::free(out);
  }
  std::free(cols);
}

}  // namespace

uint8_t normalize_pixel(int32_t p, int32_t S, int32_t Q, int32_t N, int32_t M, int32_t D) {
  // The variance Q/N - (S/N)^2 is built from quotients and remainders, so the full S x S is never
  // formed. With S = 6, Q = 10, N = 4: mS = 1, eS = 2, mQ = 2, eQ = 2, t = 1, u = -3, and v = 1024
  // - 768 = 256, which is 0.25 x 1024.
  const int32_t mS = S / N, eS = wsub(S, wmul(mS, N));
  const int32_t mQ = Q / N, eQ = wsub(Q, wmul(mQ, N));
  const int32_t t = wmul(eS, eS) / N;
  const int32_t u = wsub(wsub(eQ, wmul(wmul(2, mS), eS)), t);
  const int32_t mU = u / N, eU = wsub(u, wmul(mU, N));
  const int32_t v = wadd(wshl(wadd(wsub(mQ, wmul(mS, mS)), mU), 10), wshl(eU, 10) / N);
  // The root carries a factor 1024 of its own and 32 from the scaled variance; the rounded shift
  // by 5 leaves sd as 1024 times the deviation.
  const int32_t sd = static_cast<int32_t>((fx_sqrt(v) + 16) >> 5);
  int32_t out;
  // A flat window has no deviation to divide by, so the pixel becomes the target mean.
  if (sd == 0) {
    out = M;
  } else {
    // The gain is 32 sqrt(D / deviation), not the plain ratio. For D = 20 and a deviation of 5, sd
    // is 5120, the quotient 4096 and g = 64, a factor of 2. A pixel 10 above the window mean, such
    // as 110 against 105 scaled by that factor for a difference of 5, ends up 10 above M.
    const int32_t g = static_cast<int32_t>((fx_sqrt(wdiv(wshl(D, 20), sd)) + 512) >> 10);
    const int32_t m = wshl(S, 10) / N;
    out = wadd(M, wadd(wmul(g, wsub(wshl(p, 10), m) >> 5), 512) >> 10);
  }
  return static_cast<uint8_t>(out < 0 ? 0 : out > 255 ? 255 : out);
}

namespace {

// The staged scalar form of normalize_row.
void normalize_row_scalar(const uint8_t* pixels, const int32_t* S, const int32_t* Q,
                          const int32_t* N, long width, int32_t M, int32_t D, int32_t* scratch,
                          uint8_t* out) {
  int32_t* v = scratch;              // variance x 1024, then the deviation sd
  int32_t* m = scratch + width;      // mean x 1024
  int32_t* g = scratch + 2 * width;  // (D << 20) / sd, then the gain
  Divider by_n(N[0]);
  for (long x = 0; x < width; ++x) {
    if (N[x] != by_n.divisor()) by_n = Divider(N[x]);
    const int32_t n = N[x], s = S[x], q = Q[x];
    const int32_t mS = by_n(s), eS = wsub(s, wmul(mS, n));
    const int32_t mQ = by_n(q), eQ = wsub(q, wmul(mQ, n));
    const int32_t t = by_n(wmul(eS, eS));
    const int32_t u = wsub(wsub(eQ, wmul(wmul(2, mS), eS)), t);
    const int32_t mU = by_n(u), eU = wsub(u, wmul(mU, n));
    v[x] = wadd(wshl(wadd(wsub(mQ, wmul(mS, mS)), mU), 10), by_n(wshl(eU, 10)));
    m[x] = by_n(wshl(s, 10));
  }
  for (long x = 0; x < width; ++x) v[x] = static_cast<int32_t>((fx_sqrt(v[x]) + 16) >> 5);
  const int32_t d20 = wshl(D, 20);
  for (long x = 0; x < width; ++x) g[x] = v[x] == 0 ? 0 : wdiv(d20, v[x]);
  for (long x = 0; x < width; ++x) g[x] = static_cast<int32_t>((fx_sqrt(g[x]) + 512) >> 10);
  for (long x = 0; x < width; ++x) {
    const int32_t o =
        v[x] == 0 ? M : wadd(M, wadd(wmul(g[x], wsub(wshl(pixels[x], 10), m[x]) >> 5), 512) >> 10);
    out[x] = static_cast<uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QMFV_NORM_AVX512 1

#define QMFV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512cd,avx512dq")))
QMFV_AVX512_CODE_BEGIN

// Divider on 16 lanes: the truncating quotient of each lane by the divisor
// whose magic number is mlo/mhi (low and high 32 bits; d > 1). The 96-bit
// product magic x |n| is formed from two 32 x 32 products per lane.
// (magic x m) >> 64 for the even lanes of m.
QMFV_AVX512 inline __m512i high_half(__m512i m, __m512i mlo, __m512i mhi) {
  const __m512i lo = _mm512_mul_epu32(m, mlo);
  const __m512i hi = _mm512_mul_epu32(m, mhi);
  return _mm512_srli_epi64(_mm512_add_epi64(hi, _mm512_srli_epi64(lo, 32)), 32);
}

QMFV_AVX512 inline __m512i div16(__m512i n, __m512i mlo, __m512i mhi) {
  const __m512i sign = _mm512_srai_epi32(n, 31);
  const __m512i mag = _mm512_sub_epi32(_mm512_xor_si512(n, sign), sign);
  const __m512i even = high_half(mag, mlo, mhi);
  const __m512i odd = high_half(_mm512_srli_epi64(mag, 32), mlo, mhi);
  const __m512i q = _mm512_mask_blend_epi32(static_cast<__mmask16>(0xAAAA), even,
                                            _mm512_slli_epi64(odd, 32));
  return _mm512_sub_epi32(_mm512_xor_si512(q, sign), sign);
}

// fx_sqrt on 16 lanes: the bit length picks the shift that brings the value
// to 14 bits, the table gives the root, shifted back by half as much.
QMFV_AVX512 inline __m512i sqrt16(__m512i x) {
  const __mmask16 pos = _mm512_cmpgt_epi32_mask(x, _mm512_setzero_si512());
  const __m512i len = _mm512_sub_epi32(_mm512_set1_epi32(32), _mm512_lzcnt_epi32(x));
  const __mmask16 big = _mm512_cmpgt_epi32_mask(len, _mm512_set1_epi32(13));
  // s = (len - 13) / 2 for len >= 14, (13 - len) / 2 below (len >= 1 here).
  const __m512i up = _mm512_srli_epi32(_mm512_sub_epi32(len, _mm512_set1_epi32(13)), 1);
  const __m512i down = _mm512_srli_epi32(_mm512_sub_epi32(_mm512_set1_epi32(13), len), 1);
  const __m512i sh = _mm512_mask_blend_epi32(big, down, up);
  const __m512i sh2 = _mm512_add_epi32(sh, sh);
  __m512i idx = _mm512_mask_blend_epi32(big, _mm512_sllv_epi32(x, sh2), _mm512_srlv_epi32(x, sh2));
  idx = _mm512_maskz_mov_epi32(pos, idx);
  const __m512i root = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), pos, idx, sqrtfx64, 4);
  const __m512i r = _mm512_mask_blend_epi32(big, _mm512_srlv_epi32(root, sh), _mm512_sllv_epi32(root, sh));
  return _mm512_maskz_mov_epi32(pos, r);
}

// Truncating d20 / v on 16 lanes with every v > 0, in double precision: the
// quotient of two 32-bit integers is exact after truncation (the rounding
// error stays below 1 / v, the distance from any non-integer quotient to
// the next integer).
QMFV_AVX512 inline __m512i div_pd16(int32_t d20, __m512i v) {
  const __m512d a = _mm512_set1_pd(static_cast<double>(d20));
  const __m512d lo = _mm512_div_pd(a, _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)));
  const __m512d hi = _mm512_div_pd(a, _mm512_cvtepi32_pd(_mm512_maskz_extracti32x8_epi32(
                                          static_cast<__mmask8>(0xFF), v, 1)));
  return _mm512_inserti32x8(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
}

// Truncating division of 16 lanes by 16 counts (each at least 1) in double
// precision, exact for the reason div_pd16 gives.
QMFV_AVX512 inline __m512i div_by_lanes(__m512i a, __m512i d) {
  const __m512d lo = _mm512_div_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(a)),
                                   _mm512_cvtepi32_pd(_mm512_castsi512_si256(d)));
  const __m512d hi = _mm512_div_pd(
      _mm512_cvtepi32_pd(_mm512_maskz_extracti32x8_epi32(static_cast<__mmask8>(0xFF), a, 1)),
      _mm512_cvtepi32_pd(_mm512_maskz_extracti32x8_epi32(static_cast<__mmask8>(0xFF), d, 1)));
  return _mm512_inserti32x8(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)),
                            _mm512_cvttpd_epi32(hi), 1);
}

// Division by one count above 1 shared by all lanes, through its magic
// number, and by a count per lane (the window edges).
struct SameCount {
  __m512i mlo, mhi;
  QMFV_AVX512 __m512i operator()(__m512i a) const { return div16(a, mlo, mhi); }
};
struct LaneCounts {
  __m512i d;
  QMFV_AVX512 __m512i operator()(__m512i a) const { return div_by_lanes(a, d); }
};

// Sixteen pixels from x with their counts vn, as normalize_pixel; div
// divides by the counts.
template <class Div>
QMFV_AVX512 inline void normalize16(const uint8_t* pixels, const int32_t* S, const int32_t* Q,
                                    __m512i vn, const Div& div, int32_t M, int32_t D,
                                    uint8_t* out) {
  const __m512i s = _mm512_loadu_si512(S), q = _mm512_loadu_si512(Q);
  const __m512i mS = div(s);
  const __m512i eS = _mm512_sub_epi32(s, _mm512_mullo_epi32(mS, vn));
  const __m512i mQ = div(q);
  const __m512i eQ = _mm512_sub_epi32(q, _mm512_mullo_epi32(mQ, vn));
  const __m512i t = div(_mm512_mullo_epi32(eS, eS));
  const __m512i u = _mm512_sub_epi32(
      _mm512_sub_epi32(eQ, _mm512_mullo_epi32(_mm512_add_epi32(mS, mS), eS)), t);
  const __m512i mU = div(u);
  const __m512i eU = _mm512_sub_epi32(u, _mm512_mullo_epi32(mU, vn));
  const __m512i var = _mm512_add_epi32(
      _mm512_slli_epi32(_mm512_add_epi32(_mm512_sub_epi32(mQ, _mm512_mullo_epi32(mS, mS)), mU), 10),
      div(_mm512_slli_epi32(eU, 10)));
  const __m512i m = div(_mm512_slli_epi32(s, 10));
  const __m512i sd = _mm512_srli_epi32(_mm512_add_epi32(sqrt16(var), _mm512_set1_epi32(16)), 5);
  const __mmask16 flat = _mm512_cmpeq_epi32_mask(sd, _mm512_setzero_si512());
  // sd 0 gives M; its lanes divide by 1 instead and are replaced below.
  const __m512i safe = _mm512_mask_mov_epi32(sd, flat, _mm512_set1_epi32(1));
  const __m512i g0 = div_pd16(static_cast<int32_t>(static_cast<uint32_t>(D) << 20), safe);
  const __m512i g = _mm512_srli_epi32(_mm512_add_epi32(sqrt16(g0), _mm512_set1_epi32(512)), 10);
  const __m512i p = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)));
  const __m512i dev =
      _mm512_mullo_epi32(g, _mm512_srai_epi32(_mm512_sub_epi32(_mm512_slli_epi32(p, 10), m), 5));
  const __m512i vM = _mm512_set1_epi32(M);
  __m512i o = _mm512_add_epi32(vM, _mm512_srai_epi32(_mm512_add_epi32(dev, _mm512_set1_epi32(512)), 10));
  o = _mm512_mask_mov_epi32(o, flat, vM);
  o = _mm512_min_epi32(_mm512_max_epi32(o, _mm512_setzero_si512()), _mm512_set1_epi32(255));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(o));
}

// Runs of 16 equal counts above 1 divide through the magic number, other
// groups of 16 by the count of each lane; the last few pixels of the row go
// one by one.
QMFV_AVX512 void normalize_row_avx512(const uint8_t* pixels, const int32_t* S, const int32_t* Q,
                                      const int32_t* N, long width, int32_t M, int32_t D,
                                      uint8_t* out) {
  long x = 0;
  int32_t magic_for = 0;
  SameCount same{};
  for (; x + 16 <= width; x += 16) {
    const __m512i vn = _mm512_loadu_si512(N + x);
    const int32_t n = N[x];
    const bool uniform = n > 1 && _mm512_cmpneq_epi32_mask(vn, _mm512_set1_epi32(n)) == 0;
    if (uniform) {
      if (n != magic_for) {
        const uint64_t magic = UINT64_MAX / static_cast<uint32_t>(n) + 1;
        same.mlo = _mm512_set1_epi64(static_cast<long long>(magic & 0xFFFFFFFFu));
        same.mhi = _mm512_set1_epi64(static_cast<long long>(magic >> 32));
        magic_for = n;
      }
      normalize16(pixels + x, S + x, Q + x, vn, same, M, D, out + x);
    } else {
      normalize16(pixels + x, S + x, Q + x, vn, LaneCounts{vn}, M, D, out + x);
    }
  }
  for (; x < width; ++x) out[x] = normalize_pixel(pixels[x], S[x], Q[x], N[x], M, D);
}

QMFV_AVX512_CODE_END
#undef QMFV_AVX512
#endif

}  // namespace

void normalize_row(const uint8_t* pixels, const int32_t* S, const int32_t* Q, const int32_t* N,
                   long width, int32_t M, int32_t D, int32_t* scratch, uint8_t* out) {
#if defined(QMFV_NORM_AVX512)
  if (cpu_path() >= CpuPath::Avx512)
    return normalize_row_avx512(pixels, S, Q, N, width, M, D, out);
#endif
  normalize_row_scalar(pixels, S, Q, N, width, M, D, scratch, out);
}

}  // namespace qmfv

using namespace qmfv;

extern "C" {

uint32_t fxsqrtfunc(int32_t x) { return fx_sqrt(x); }

// Widening to 64 bits lets INT32_MIN be negated. Cosine is even and symmetric about 180 degrees,
// so every angle folds into the table: 200 becomes 160 and gives -962.
int32_t cos360(int32_t degrees) {
  int64_t a = degrees;
  a = (a < 0 ? -a : a) % 360;
  if (a > 180) a = 360 - a;
  return kCos180[a];
}

// The reduced angle lies in -359..359, so the sum stays within -89..629. For 90 degrees it is 360,
// which folds to 0 and gives 1024.
int32_t sin360(int32_t degrees) {
  // cos(a + 270) without overflow: reduce first, then add.
  return cos360(static_cast<int32_t>((static_cast<int64_t>(degrees) % 360) + 270));
}

void BlurImageByte(int32_t width, int32_t height, const unsigned char* source,
                   unsigned char* destination, int32_t radius) {
  blur(width, height, source, destination, radius);
}

void BlurImageInt(int32_t width, int32_t height, const int32_t* source, int32_t* destination,
                  int32_t radius) {
  blur(width, height, source, destination, radius);
}

void NormalizeForEachPixel(ByteImage destination, ByteImage source, int32_t radius,
                           int32_t mean, int32_t deviation) {
  if (!source.data || source.width == 0 || source.height == 0) return;
  // A size mismatch returns without writing; a null destination pointer selects in-place work and
  // skips the check.
  if (destination.data && !same_size(destination, source)) return;
  const long w = source.width, h = source.height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Column sums and squares; the window sums, squares and counts of a row and
  // the scratch of normalize_row.
  uint32_t* cols = static_cast<uint32_t*>(std::calloc(8 * static_cast<size_t>(w), sizeof(uint32_t)));
  uint8_t* out = destination.data ? destination.data : static_cast<uint8_t*>(std::malloc(n));
  if (!cols || !out) {
    std::free(cols);
    if (!destination.data) std::free(out);
    return;
  }
  // The block of 8 x w values holds two runs of column sums, three of row sums and counts, and
  // three of scratch for normalize_row.
  int32_t* row_s = reinterpret_cast<int32_t*>(cols + 2 * w);
  int32_t* row_q = row_s + w;
  int32_t* row_n = row_q + w;
  int32_t* scratch = row_n + w;
  const uint8_t* src = source.data;
  slide<true>(w, h, src, window_radius(radius, w, h), cols, cols + w,
              [&](long x, long y, uint32_t s, uint32_t q, int32_t count) {
                row_s[x] = static_cast<int32_t>(s);
                row_q[x] = static_cast<int32_t>(q);
                row_n[x] = count;
                // The last column completes the row's sums, so the whole row can be normalised
                // before slide moves on and overwrites them.
                if (x == w - 1)
                  normalize_row(src + y * w, row_s, row_q, row_n, w, mean, deviation, scratch,
                                out + y * w);
              });
  if (!destination.data) {
    std::memcpy(source.data, out, n);
    std::free(out);
  }
  std::free(cols);
}

void NormalizeForEachPixel0(unsigned char* source, unsigned char* destination, int32_t width,
                            int32_t height, int32_t radius) {
  if (!source || width <= 0 || height <= 0) return;
  const ByteImage src = AssignByteImage(source, static_cast<uint32_t>(width),
                                        static_cast<uint32_t>(height));
  ByteImage dst = {src.width, src.height, destination};
  NormalizeForEachPixel(dst, src, radius, 128, 128);
}

void StretchContrast(ByteImage destination, ByteImage source, uint32_t percent) {
  if (!source.data || source.width == 0 || source.height == 0) return;
  if (destination.data && !same_size(destination, source)) return;
  const size_t n = static_cast<size_t>(source.width) * source.height;
  uint32_t hist[256] = {0};
  for (size_t i = 0; i < n; ++i) ++hist[source.data[i]];
  // The share of pixels to cut at each end, rounded to nearest: 5 percent of 250 pixels gives 13.
  // Zero percent gives 0, so lo = 0 and hi = 255 and the map is the identity.
  const uint32_t tail = (percent * source.width * source.height + 50u) / 100u;
  int lo = 0;
  uint32_t run = 0;
  // `lo` is the first level whose cumulative count reaches the tail. If none does, it ends at 256
  // and the range test below returns.
  for (; lo < 256; ++lo) {
    if (run + hist[lo] >= tail) break;
    run += hist[lo];
  }
  int hi = 255;
  run = 0;
  for (; hi > lo; --hi) {
    if (run + hist[hi] >= tail) break;
    run += hist[hi];
  }
  if (lo >= hi) return;  // no range: nothing is written
  // With lo = 50 and hi = 101 the scale is 5: 60 maps to 50, 40 goes negative and clamps to 0, and
  // 120 clamps to 255.
  const double scale = 255.0 / (hi - lo);
  uint8_t map[256];
  for (int p = 0; p < 256; ++p) {
    const double v = (p - lo) * scale;
    const int r = static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
    map[p] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
  }
  uint8_t* out = destination.data ? destination.data : source.data;
  for (size_t i = 0; i < n; ++i) out[i] = map[source.data[i]];
}

void SelfQuotientImageWithGlobalHistEq(ByteImage destination, ByteImage source, int32_t radius) {
  if (!source.data || source.width == 0 || source.height == 0) return;
  if (destination.data && !same_size(destination, source)) return;
  if (source.width > INT32_MAX || source.height > INT32_MAX) return;
  const size_t n = static_cast<size_t>(source.width) * source.height;
  uint8_t* blurred = static_cast<uint8_t*>(std::malloc(n));
  float* quot = static_cast<float*>(std::malloc(n * sizeof(float)));
  uint8_t* out = destination.data ? destination.data : static_cast<uint8_t*>(std::malloc(n));
  if (!blurred || !quot || !out) {
    std::free(blurred);
    std::free(quot);
    if (!destination.data) std::free(out);
    return;
  }
  BlurImageByte(static_cast<int32_t>(source.width), static_cast<int32_t>(source.height),
                source.data, blurred, radius);
  // Both start values lie outside the possible quotients, which run from 0 to 255, so the first
  // pixel replaces them.
  float lo = 666666.0f, hi = -666666.0f;
  for (size_t i = 0; i < n; ++i) {
    // The truncated mean can be 0 even where the pixel is not; the quotient 1 then treats the
    // pixel as equal to its surroundings.
    const float q = blurred[i] == 0 ? 1.0f
                                    : static_cast<float>(source.data[i]) / static_cast<float>(blurred[i]);
    quot[i] = q;
    if (q < lo) lo = q;
    if (q > hi) hi = q;
  }
  // Equal quotients have no range: the rescaled image is all 0.
  const float scale = hi > lo ? 255.0f / (hi - lo) : 0.0f;
  uint32_t hist[256] = {0};
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>((quot[i] - lo) * scale);
    const int r = static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
    // The blur is no longer needed, so its buffer now holds the rescaled quotient levels that
    // index the histogram.
    blurred[i] = static_cast<uint8_t>(r);
    ++hist[blurred[i]];
  }
  // After this pass hist[v] counts the pixels at level v or below. For four pixels at levels 0, 0,
  // 100 and 255 the counts 2, 3 and 4 become outputs 128, 191 and 255. An image of equal quotients
  // comes out entirely 255.
  for (int i = 1; i < 256; ++i) hist[i] += hist[i - 1];
  const float factor = static_cast<float>(255.0 / static_cast<double>(n));
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(static_cast<float>(hist[blurred[i]]) * factor);
    out[i] = static_cast<uint8_t>(static_cast<int>(v < 0 ? v - 0.5 : v + 0.5));
  }
  if (!destination.data) {
    std::memcpy(source.data, out, n);
    std::free(out);
  }
  std::free(blurred);
  std::free(quot);
}

}  // extern "C"
