// The fast form of the separable fixed-point jet responses.
//
// It computes exactly what the straightforward form in jet.cpp computes
// (every sum is taken modulo 2^32 in both, so the order of additions does not
// matter), with a data layout made for the machine:
//   - the row profiles and the horizontal factors are held as 16-bit values,
//     so that the horizontal pass is a sequence of 16 x 16 -> 32-bit
//     multiply-add pairs (pmaddwd). This is exact when every factor fits in
//     16 bits (profiles lie in -255..510); jet_fast_applies() checks it;
//   - the work runs one grid column at a time (row profiles, horizontal pass
//     for every scale and orientation slot, vertical pass for every kernel and
//     grid row), so the scratch stays small and in cache;
//   - the horizontal results are stored as one contiguous run of rows per
//     orientation slot, so that the vertical pass walks two contiguous runs
//     per grid point, four row pairs at a time;
//   - on AVX2 processors (chosen at run time) both passes take twice as many
//     taps or row pairs per step.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gabor/jet.h"
#include "util/cpu.h"
#include "util/wrap32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qmfv {
namespace {

constexpr int kLanes = 8;  // 16-bit values per 128-bit vector

int round_up(int v, int m) { return (v + m - 1) / m * m; }

bool fits16(int32_t v) { return v >= -32767 && v <= 32767; }

#if defined(__SSE2__)
// Low 32 bits of the lane-wise products of two vectors of four 32-bit values
// (the multiplication of the vertical pass; SSE2 has only 32 x 32 -> 64).
inline __m128i mullo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i oddp = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(oddp, 0x08));
}

// Lane sums of four vectors, as one vector {sum a, sum b, sum c, sum d}.
inline __m128i hsum4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i reverse32(__m128i v) { return _mm_shuffle_epi32(v, 0x1B); }
#endif

// Row profiles of one grid column: for every row y (of `height`, stride
// `stride` in the zero-padded image `pad`, which has at least `taps` zero
// pixels left and right of every row), even[y][t] = p(x - t) + p(x + t) and
// odd[y][t] = p(x + t) - p(x - t) for t = 1 .. taps - 1, even[y][0] =
// odd[y][0] = p(x).
void profiles(const uint8_t* pad, size_t stride, int height, int x, int taps, int16_t* even,
              int16_t* odd) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pad + static_cast<size_t>(y) * stride + x;
    int16_t* e = even + static_cast<size_t>(y) * taps;
    int16_t* o = odd + static_cast<size_t>(y) * taps;
    int t = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; t + kLanes <= taps; t += kLanes) {
      const __m128i right = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + t)), zero);
      __m128i left = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row - t - (kLanes - 1))), zero);
      left = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_shuffle_epi32(left, 0x1B), 0xB1), 0xB1);
      store(e + t, _mm_add_epi16(right, left));
      store(o + t, _mm_sub_epi16(right, left));
    }
#endif
    for (; t < taps; ++t) {
      e[t] = static_cast<int16_t>(row[t] + row[-t]);
      o[t] = static_cast<int16_t>(row[t] - row[-t]);
    }
    e[0] = o[0] = row[0];
  }
}

// Horizontal pass of one orientation slot and grid column: for every row y,
// out_c[y] = sum of even[y][t] fc[t], out_s[y] = sum of odd[y][t] fs[t], over
// `chunks` vectors of eight 16-bit taps (the rows and factors are padded
// with zeros).
void horizontal(const int16_t* even, const int16_t* odd, int taps, int height,
                const int16_t* fc, const int16_t* fs, int chunks, int32_t* out_c,
                int32_t* out_s) {
  int y = 0;
#if defined(__SSE2__)
  for (; y + 4 <= height; y += 4) {
    __m128i c0 = _mm_setzero_si128(), c1 = c0, c2 = c0, c3 = c0;
    __m128i s0 = c0, s1 = c0, s2 = c0, s3 = c0;
    const int16_t* e = even + static_cast<size_t>(y) * taps;
    const int16_t* o = odd + static_cast<size_t>(y) * taps;
    for (int k = 0; k < chunks; ++k) {
      const __m128i vc = load(fc + k * kLanes), vs = load(fs + k * kLanes);
      const int at = k * kLanes;
      c0 = _mm_add_epi32(c0, _mm_madd_epi16(load(e + at), vc));
      c1 = _mm_add_epi32(c1, _mm_madd_epi16(load(e + taps + at), vc));
      c2 = _mm_add_epi32(c2, _mm_madd_epi16(load(e + 2 * taps + at), vc));
      c3 = _mm_add_epi32(c3, _mm_madd_epi16(load(e + 3 * taps + at), vc));
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(load(o + at), vs));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(load(o + taps + at), vs));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(load(o + 2 * taps + at), vs));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(load(o + 3 * taps + at), vs));
    }
    store(out_c + y, hsum4(c0, c1, c2, c3));
    store(out_s + y, hsum4(s0, s1, s2, s3));
  }
#endif
  for (; y < height; ++y) {
    uint32_t vc = 0, vs = 0;
    const int16_t* e = even + static_cast<size_t>(y) * taps;
    const int16_t* o = odd + static_cast<size_t>(y) * taps;
    for (int t = 0; t < chunks * kLanes; ++t) {
      vc += static_cast<uint32_t>(static_cast<int32_t>(e[t]) * fc[t]);
      vs += static_cast<uint32_t>(static_cast<int32_t>(o[t]) * fs[t]);
    }
    out_c[y] = static_cast<int32_t>(vc);
    out_s[y] = static_cast<int32_t>(vs);
  }
}

// Vertical pass of one kernel at one grid point: the row pairs y + u (A) and
// y - u (B), u = 0 .. n - 1, of the cosine and sine columns cc and sc (which
// point at row y), weighted by cp[u] and sp[u] (zero beyond the kernel's
// half). Adds into re and im.
template <bool Mirrored>
void vertical(const int32_t* cc, const int32_t* sc, const int32_t* cp, const int32_t* sp, int n,
              uint32_t& re, uint32_t& im) {
  int u = 0;
#if defined(__SSE2__)
  __m128i vre = _mm_setzero_si128(), vim = vre;
  for (; u + 4 <= n; u += 4) {
    const __m128i ac = load(cc + u), as = load(sc + u);
    const __m128i bc = reverse32(load(cc - u - 3)), bs = reverse32(load(sc - u - 3));
    const __m128i vc = load(cp + u), vs = load(sp + u);
    const __m128i sum_c = _mm_srai_epi32(_mm_add_epi32(ac, bc), 11);
    const __m128i dif_c = _mm_srai_epi32(_mm_sub_epi32(bc, ac), 11);
    const __m128i sum_s = _mm_srai_epi32(_mm_add_epi32(as, bs), 11);
    if (!Mirrored) {
      const __m128i dif_s = _mm_srai_epi32(_mm_sub_epi32(as, bs), 11);
      vre = _mm_add_epi32(vre, _mm_add_epi32(mullo32(vc, sum_c), mullo32(vs, dif_s)));
      vim = _mm_add_epi32(vim, _mm_add_epi32(mullo32(vs, dif_c), mullo32(vc, sum_s)));
    } else {
      const __m128i dif_s = _mm_srai_epi32(_mm_sub_epi32(bs, as), 11);
      vre = _mm_add_epi32(vre, _mm_add_epi32(mullo32(vc, sum_c), mullo32(vs, dif_s)));
      vim = _mm_add_epi32(vim, _mm_sub_epi32(mullo32(vs, dif_c), mullo32(vc, sum_s)));
    }
  }
  const __m128i both = hsum4(vre, vim, _mm_setzero_si128(), _mm_setzero_si128());
  re += static_cast<uint32_t>(_mm_cvtsi128_si32(both));
  im += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(both, 0x55)));
#endif
  for (; u < n; ++u) {
    const int32_t ac = cc[u], bc = cc[-u], as = sc[u], bs = sc[-u];
    const uint32_t c = static_cast<uint32_t>(cp[u]);
    const uint32_t s = static_cast<uint32_t>(sp[u]);
    re += c * static_cast<uint32_t>(wadd(ac, bc) >> 11);
    im += s * static_cast<uint32_t>(wsub(bc, ac) >> 11);
    if (!Mirrored) {
      re += s * static_cast<uint32_t>(wsub(as, bs) >> 11);
      im += c * static_cast<uint32_t>(wadd(as, bs) >> 11);
    } else {
      re += s * static_cast<uint32_t>(wsub(bs, as) >> 11);
      im -= c * static_cast<uint32_t>(wadd(as, bs) >> 11);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QMFV_JET_AVX2 1
// Macros rather than helpers: a helper (or lambda) would be built for the
// baseline target and could not use AVX2 instructions.
#define QMFV_LD256(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define QMFV_FOLD256(v) _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1))

// The horizontal pass with 16 taps per multiply-add (AVX2).
__attribute__((target("avx2"))) void horizontal_avx2(const int16_t* even, const int16_t* odd,
                                                     int taps, int height, const int16_t* fc,
                                                     const int16_t* fs, int chunks16,
                                                     int32_t* out_c, int32_t* out_s) {
  int y = 0;
  for (; y + 4 <= height; y += 4) {
    __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0;
    __m256i s0 = c0, s1 = c0, s2 = c0, s3 = c0;
    const int16_t* e = even + static_cast<size_t>(y) * taps;
    const int16_t* o = odd + static_cast<size_t>(y) * taps;
    for (int k = 0; k < chunks16; ++k) {
      const int at = 16 * k;
      const __m256i vc = QMFV_LD256(fc + at), vs = QMFV_LD256(fs + at);
      c0 = _mm256_add_epi32(c0, _mm256_madd_epi16(QMFV_LD256(e + at), vc));
      c1 = _mm256_add_epi32(c1, _mm256_madd_epi16(QMFV_LD256(e + taps + at), vc));
      c2 = _mm256_add_epi32(c2, _mm256_madd_epi16(QMFV_LD256(e + 2 * taps + at), vc));
      c3 = _mm256_add_epi32(c3, _mm256_madd_epi16(QMFV_LD256(e + 3 * taps + at), vc));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(QMFV_LD256(o + at), vs));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(QMFV_LD256(o + taps + at), vs));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(QMFV_LD256(o + 2 * taps + at), vs));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(QMFV_LD256(o + 3 * taps + at), vs));
    }
    store(out_c + y, hsum4(QMFV_FOLD256(c0), QMFV_FOLD256(c1), QMFV_FOLD256(c2), QMFV_FOLD256(c3)));
    store(out_s + y, hsum4(QMFV_FOLD256(s0), QMFV_FOLD256(s1), QMFV_FOLD256(s2), QMFV_FOLD256(s3)));
  }
  for (; y < height; ++y) {
    uint32_t vc = 0, vs = 0;
    const int16_t* e = even + static_cast<size_t>(y) * taps;
    const int16_t* o = odd + static_cast<size_t>(y) * taps;
    for (int t = 0; t < 16 * chunks16; ++t) {
      vc += static_cast<uint32_t>(static_cast<int32_t>(e[t]) * fc[t]);
      vs += static_cast<uint32_t>(static_cast<int32_t>(o[t]) * fs[t]);
    }
    out_c[y] = static_cast<int32_t>(vc);
    out_s[y] = static_cast<int32_t>(vs);
  }
}

// The vertical pass with eight row pairs per step (AVX2); n is a multiple
// of 8 and the weights are zero beyond the kernel's half.
template <bool Mirrored>
__attribute__((target("avx2"))) void vertical_avx2(const int32_t* cc, const int32_t* sc,
                                                   const int32_t* cp, const int32_t* sp, int n,
                                                   uint32_t& re, uint32_t& im) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256i vre = _mm256_setzero_si256(), vim = vre;
  for (int u = 0; u < n; u += 8) {
    const __m256i ac = QMFV_LD256(cc + u), as = QMFV_LD256(sc + u);
    const __m256i bc = _mm256_permutevar8x32_epi32(QMFV_LD256(cc - u - 7), reverse);
    const __m256i bs = _mm256_permutevar8x32_epi32(QMFV_LD256(sc - u - 7), reverse);
    const __m256i vc = QMFV_LD256(cp + u), vs = QMFV_LD256(sp + u);
    const __m256i sum_c = _mm256_srai_epi32(_mm256_add_epi32(ac, bc), 11);
    const __m256i dif_c = _mm256_srai_epi32(_mm256_sub_epi32(bc, ac), 11);
    const __m256i sum_s = _mm256_srai_epi32(_mm256_add_epi32(as, bs), 11);
    const __m256i dif_s = Mirrored ? _mm256_srai_epi32(_mm256_sub_epi32(bs, as), 11)
                                   : _mm256_srai_epi32(_mm256_sub_epi32(as, bs), 11);
    vre = _mm256_add_epi32(vre, _mm256_add_epi32(_mm256_mullo_epi32(vc, sum_c),
                                                 _mm256_mullo_epi32(vs, dif_s)));
    const __m256i t = _mm256_mullo_epi32(vc, sum_s);
    vim = _mm256_add_epi32(vim, Mirrored ? _mm256_sub_epi32(_mm256_mullo_epi32(vs, dif_c), t)
                                         : _mm256_add_epi32(_mm256_mullo_epi32(vs, dif_c), t));
  }
  const __m128i both = hsum4(QMFV_FOLD256(vre), QMFV_FOLD256(vim), _mm_setzero_si128(), _mm_setzero_si128());
  re += static_cast<uint32_t>(_mm_cvtsi128_si32(both));
  im += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(both, 0x55)));
}

#undef QMFV_LD256
#undef QMFV_FOLD256

bool have_avx2() { return cpu_best_path() >= CpuPath::Avx2; }
#endif

}  // namespace

bool jet_fast_applies(const GaborJet* jet) {
  const int O = jet->orientations;
  for (int s = 0; s < jet->scales; ++s) {
    for (int o = 0; o <= O / 2; ++o) {
      const GaborKernel* k = jet->kernels[s * O + o];
      for (int i = 0; i < k->width; ++i)
        if (!fits16(k->xcos[i]) || !fits16(k->xsin[i])) return false;
    }
  }
  return true;
}

int jet_fast_best_form() {
#if defined(QMFV_JET_AVX2)
  return have_avx2() ? 1 : 0;
#else
  return 0;
#endif
}

int jet_responses_fast(const GaborJet* jet, int32_t width, int32_t height,
                       const unsigned char* image, int32_t* real, int32_t* imag, int form) {
  const bool wide =
      (form < 0 ? (cpu_path() >= CpuPath::Avx2 ? jet_fast_best_form() : 0) : form) == 1;
  const int O = jet->orientations;
  const int S = jet->scales;
  const int nx = jet->nx, ny = jet->ny;
  int maxw = 0;
  for (int i = 0; i < S * O; ++i)
    if (jet->kernels[i]->width > maxw) maxw = jet->kernels[i]->width;
  const int hw = (maxw + 1) / 2;      // largest half plus one: taps of the profiles
  const int taps = round_up(hw, 2 * kLanes);  // profile taps, padded for 16-lane steps
  const int vtaps = round_up(hw, 8);          // vertical taps, padded for 8-lane steps
  const int margin = vtaps + 8;               // zero rows above and below the image
  const int slots = O / 2 + 1;
  const size_t stride = static_cast<size_t>(width) + 2 * static_cast<size_t>(taps);
  const size_t rows = static_cast<size_t>(height) + 2 * static_cast<size_t>(margin);

  // One scratch block: the zero-padded image, the profiles of one grid
  // column, the 16-bit x factors of every scale and slot, the y factors of
  // every kernel, and the horizontal results of one grid column.
  const size_t n_pad = stride * height;
  const size_t n_prof = static_cast<size_t>(height) * taps;
  const size_t n_xf = static_cast<size_t>(S) * slots * 2 * taps;
  const size_t n_yf = static_cast<size_t>(S) * O * 2 * vtaps;
  const size_t n_col = static_cast<size_t>(S) * slots * 2 * rows;
  const size_t bytes = n_pad + 2 * n_prof * sizeof(int16_t) + n_xf * sizeof(int16_t) +
                       n_yf * sizeof(int32_t) + n_col * sizeof(int32_t) + 64;
  uint32_t* sums = CalculateImageSums(jet, width, height, image);
  unsigned char* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!sums || !block) {
    std::free(sums);
    std::free(block);
    return -3;
  }
  int32_t* ycf = reinterpret_cast<int32_t*>(block);  // 4-byte items first, then 2, then 1
  int32_t* col = ycf + n_yf;
  int16_t* xf = reinterpret_cast<int16_t*>(col + n_col);
  int16_t* even = xf + n_xf;
  int16_t* odd = even + n_prof;
  uint8_t* pad = reinterpret_cast<uint8_t*>(odd + n_prof);

  for (int y = 0; y < height; ++y) {
    uint8_t* row = pad + static_cast<size_t>(y) * stride;
    std::memset(row, 0, static_cast<size_t>(taps));
    std::memcpy(row + taps, image + static_cast<size_t>(y) * width, static_cast<size_t>(width));
    std::memset(row + taps + width, 0, static_cast<size_t>(taps));
  }
  // Rows outside the image are 0 in every horizontal result.
  for (size_t run = 0; run < static_cast<size_t>(S) * slots * 2; ++run) {
    std::memset(col + run * rows, 0, sizeof(int32_t) * margin);
    std::memset(col + run * rows + margin + height, 0, sizeof(int32_t) * margin);
  }
  // The x factors of the orientations up to 90 degrees, zero beyond the
  // kernel's half; the sine factors of the 90-degree slot stay zero, which
  // makes its sine values 0.
  for (int s = 0; s < S; ++s) {
    const int half = jet->kernels[s * O]->width / 2;
    for (int o = 0; o < slots; ++o) {
      const GaborKernel* k = jet->kernels[s * O + o];
      int16_t* fc = xf + (static_cast<size_t>(s) * slots + o) * 2 * taps;
      int16_t* fs = fc + taps;
      for (int t = 0; t < taps; ++t) {
        fc[t] = t <= half ? static_cast<int16_t>(k->xcos[half + t]) : 0;
        fs[t] = t <= half && o != O / 2 ? static_cast<int16_t>(k->xsin[half + t]) : 0;
      }
    }
  }
  // The y factors by distance u = -d from the centre row, shifted to 11 bits;
  // the centre row is halved because both halves of the pair visit it.
  for (int kidx = 0; kidx < S * O; ++kidx) {
    const GaborKernel* k = jet->kernels[kidx];
    const int half = k->width / 2;
    int32_t* cp = ycf + static_cast<size_t>(kidx) * 2 * vtaps;
    int32_t* sp = cp + vtaps;
    for (int u = 0; u < vtaps; ++u) {
      int32_t cy = u <= half ? k->ycos[half - u] : 0;
      int32_t sy = u <= half ? k->ysin[half - u] : 0;
      if (u == 0) {
        cy >>= 1;
        sy >>= 1;
      }
      cp[u] = cy >> 11;
      sp[u] = sy >> 11;
    }
  }

  for (int c = 0; c < nx; ++c) {
    profiles(pad + taps, stride, height, static_cast<int>(jet->xpos[c]), taps, even, odd);
    for (int s = 0; s < S; ++s) {
      const int half = jet->kernels[s * O]->width / 2;
      const int chunks = round_up(half + 1, kLanes) / kLanes;
      for (int o = 0; o < slots; ++o) {
        const int16_t* fc = xf + (static_cast<size_t>(s) * slots + o) * 2 * taps;
        int32_t* cc = col + (static_cast<size_t>(s) * slots + o) * 2 * rows + margin;
#if defined(QMFV_JET_AVX2)
        if (wide) {
          horizontal_avx2(even, odd, taps, height, fc, fc + taps, (chunks + 1) / 2, cc, cc + rows);
          continue;
        }
#endif
        horizontal(even, odd, taps, height, fc, fc + taps, chunks, cc, cc + rows);
      }
    }
    for (int s = 0; s < S; ++s) {
      const int n = round_up(jet->kernels[s * O]->width / 2 + 1, wide ? 8 : 4);
      for (int o = 0; o < O; ++o) {
        const bool mirrored = o > O / 2;
        const int slot = mirrored ? O - o : o;
        const int32_t* cp = ycf + static_cast<size_t>(s * O + o) * 2 * vtaps;
        const int32_t* cc = col + (static_cast<size_t>(s) * slots + slot) * 2 * rows + margin;
        const size_t kbase = static_cast<size_t>(s * O + o) * ny * nx;
        for (int r = 0; r < ny; ++r) {
          const int y = static_cast<int>(jet->ypos[r]);
          const size_t at = kbase + static_cast<size_t>(r) * nx + c;
          const int32_t sum =
              static_cast<int32_t>(sums[(static_cast<size_t>(s) * ny + r) * nx + c]);
          uint32_t re = static_cast<uint32_t>(wneg(wmul(sum, jet->mean_real[at])));
          uint32_t im = static_cast<uint32_t>(wneg(wmul(sum, jet->mean_imag[at])));
#if defined(QMFV_JET_AVX2)
          if (wide && mirrored)
            vertical_avx2<true>(cc + y, cc + rows + y, cp, cp + vtaps, n, re, im);
          else if (wide)
            vertical_avx2<false>(cc + y, cc + rows + y, cp, cp + vtaps, n, re, im);
          else
#endif
          if (mirrored)
            vertical<true>(cc + y, cc + rows + y, cp, cp + vtaps, n, re, im);
          else
            vertical<false>(cc + y, cc + rows + y, cp, cp + vtaps, n, re, im);
          real[at] = static_cast<int32_t>(re);
          imag[at] = static_cast<int32_t>(im);
        }
      }
    }
  }

  std::free(sums);
  std::free(block);
  return 0;
}

}  // namespace qmfv
