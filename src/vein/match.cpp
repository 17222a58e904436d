// Vein matching: preparing stored sections, counting agreeing vein bits and
// the coarse-to-fine shift search over the two sections.

#include "vein/match.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/cpu.h"
#include "vein/compress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qmfv {

namespace {

// W, H, sx and sy that the search can work on: the image fits the unpacking
// area and each shift leaves a compared window of at least two pixels.
bool geometry_ok(int64_t w, int64_t h, int64_t sx, int64_t sy) {
  return w >= 1 && h >= 1 && w * h <= kUnpackArea && sx >= 1 && sx < w / 2 && sy >= 1 &&
         sy < h / 2;
}

// Coarse stage, the straightforward way: every second offset, every second
// pixel, in raster order of the offsets; ties go to the later offset.
template <class Counter>
inline void coarse_in_order(const Counter& cnt, int sx, int sy, int* best, int* bx, int* by) {
  for (int oy = 0; oy < 2 * sy; oy += 2) {
    for (int ox = 0; ox < 2 * sx; ox += 2) {
      const int d = cnt.mismatch(ox, oy, 2);
      if (d <= *best) {
        *best = d;
        *bx = ox;
        *by = oy;
      }
    }
  }
}

// The coarse-to-fine search, shared by the packed and the byte counters. The
// counter gives coarse(...) (the first stage), mismatch(ox, oy, 1), veins(fx,
// fy) (vein pixels of A's counted window at the found offset) and the count
// stored in B. Returns the score.
template <class Counter>
[[gnu::always_inline]] inline int search(const Counter& cnt, int sx, int sy) {
  int best = 65535, bx = 0, by = 0;
  cnt.coarse(sx, sy, &best, &bx, &by);
  // First refinement at full resolution; best still holds the sampled count,
  // so only a full count no larger than it moves the offset.
  int bx2 = bx, by2 = by;
  for (int oy = std::max(by - 2, 0); oy <= by + 2; ++oy) {
    for (int ox = std::max(bx - 2, 0); ox <= bx + 1; ++ox) {
      const int d = cnt.mismatch(ox, oy, 1);
      if (d <= best) {
        best = d;
        bx2 = ox;
        by2 = oy;
      }
    }
  }
  // Second refinement: a fresh minimum around the refined offset.
  best = 65535;
  int fx = bx2, fy = by2;
  for (int oy = std::max(by2 - 1, 0); oy <= by2 + 1; ++oy) {
    if (oy > 2 * sy) continue;
    for (int ox = std::max(bx2 - 1, 0); ox <= bx2; ++ox) {
      const int d = cnt.mismatch(ox, oy, 1);
      if (d <= best) {
        best = d;
        fx = ox;
        fy = oy;
      }
    }
  }
  const int total = cnt.veins(fx, fy) + cnt.stored_b_count();
  if (total == 0) return 0;  // no vein pixel on either side: nothing to compare
  return static_cast<int>(160.0 - best * 200.0 / total);
}

// Counts straight on the bytes of the two images.
struct ByteCounter {
  const uint8_t* a;
  const uint8_t* b;
  int w, h, sx, sy, b_count;
  void coarse(int csx, int csy, int* best, int* bx, int* by) const {
    coarse_in_order(*this, csx, csy, best, bx, by);
  }
  int mismatch(int ox, int oy, int step) const {
    return mismatch_count(a, b, w, h, sx, sy, ox, oy, step);
  }
  int veins(int fx, int fy) const {
    return vein_count(a, w, fx, fy, fx + (w - 2 * sx) - 1, fy + (h - 2 * sy) - 1, 1);
  }
  int stored_b_count() const { return b_count; }
};

// Packs n pixels at p (bit i at bit i % 64 of word i / 64); false when a pixel
// is neither 0 nor 255. `avail` bytes may be read from p (at least n), which
// lets 16-byte loads run past the end of a row inside the image.
bool pack_run(const uint8_t* p, int n, size_t avail, uint64_t* words, int nwords) {
  std::fill(words, words + nwords, 0);
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_cmpeq_epi8(zero, zero);
  for (; i < n && static_cast<size_t>(i) + 16 <= avail; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i valid = _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, ones));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(v));
    uint32_t ok = static_cast<uint32_t>(_mm_movemask_epi8(valid));
    if (n - i < 16) {  // bytes past the run are read but neither checked nor kept
      const uint32_t keep = (1u << (n - i)) - 1;
      bits &= keep;
      ok |= ~keep & 0xFFFFu;
    }
    if (ok != 0xFFFFu) return false;
    words[i / 64] |= static_cast<uint64_t>(bits) << (i % 64);  // i % 64 is 0, 16, 32 or 48
  }
#endif
  for (; i < n; ++i) {
    if (p[i] != 0 && p[i] != 255) return false;
    if (p[i] != 0) words[i / 64] |= 1ull << (i % 64);
  }
  return true;
}

// The even rows of the planes, again on their own.
void fill_even_rows(VeinRows* r) {
  for (int k = 0; k < kVeinRowWords; ++k)
    for (int t = 0; 2 * t < r->h; ++t) r->even[k][t] = r->full[k][2 * t];
}

// Packs a 0/255 image into bit planes; false when it is too large or holds
// other values.
bool pack_image(const uint8_t* image, int w, int h, VeinRows* out) {
  if (w > kPackMaxWidth || h > kPackMaxHeight) return false;
  const size_t total = static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y) {
    const size_t at = static_cast<size_t>(y) * w;
    uint64_t words[kVeinRowWords];
    if (!pack_run(image + at, w, total - at, words, kVeinRowWords)) return false;
    for (int k = 0; k < kVeinRowWords; ++k) out->full[k][y] = words[k];
  }
  out->w = w;
  out->h = h;
  fill_even_rows(out);
  return true;
}

[[gnu::always_inline]] inline int popcount64(uint64_t v) { return __builtin_popcountll(v); }

// 64 bits of row y of the planes starting at bit `pos`.
[[gnu::always_inline]] inline uint64_t plane_bits(const VeinRows& r, int y, int pos) {
  const int q = pos >> 6;
  const int s = pos & 63;
  return s == 0 ? r.full[q][y] : (r.full[q][y] >> s) | (r.full[q + 1][y] << (64 - s));
}

// The planes' second kernel: n words of a shifted plane,
//   out[t] = ((lo[t] >> s) | (hi[t] << (64 - s))) & mask   (lo[t] & mask for s 0),
// the 64 bits from bit s of a row whose words are lo[t] and hi[t].
void cut_planes_generic(const uint64_t* lo, const uint64_t* hi, int s, uint64_t mask, int n,
                        uint64_t* out) {
  if (s == 0) {
    for (int t = 0; t < n; ++t) out[t] = lo[t] & mask;
    return;
  }
  for (int t = 0; t < n; ++t) out[t] = ((lo[t] >> s) | (hi[t] << (64 - s))) & mask;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight words at a time; a shift count of 64 gives 0 in the vector shifts,
// so s = 0 needs no case of its own.
QMFV_AVX512_CODE_BEGIN
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt")]] void cut_planes_avx512(
    const uint64_t* lo, const uint64_t* hi, int s, uint64_t mask, int n, uint64_t* out) {
  const __m512i right = _mm512_set1_epi64(s), left = _mm512_set1_epi64(64 - s);
  const __m512i m = _mm512_set1_epi64(static_cast<long long>(mask));
  for (int t = 0; t < n; t += 8) {
    const __mmask8 lanes = n - t >= 8 ? static_cast<__mmask8>(0xFF)
                                      : static_cast<__mmask8>((1u << (n - t)) - 1);
    const __m512i v = _mm512_or_si512(_mm512_srlv_epi64(_mm512_maskz_loadu_epi64(lanes, lo + t), right),
                                      _mm512_sllv_epi64(_mm512_maskz_loadu_epi64(lanes, hi + t), left));
    _mm512_mask_storeu_epi64(out + t, lanes, _mm512_and_si512(v, m));
  }
}
QMFV_AVX512_CODE_END
#endif

// Valid bits of word k of a window row of ww pixels.
inline uint64_t window_mask(int ww, int k) {
  const int bits = ww - 64 * k;
  return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

constexpr uint64_t kEvenBits = 0x5555555555555555ull;

// The search's one counting kernel, over bit planes (word k of every row of
// a window back to back, planes `a_stride` and `b_stride` words apart):
//   d[i] = sum over k < words, t < n of popcount(a[k][i + t] ^ b[k][t])
// for i < m. Lanes run over i, so the kernels read a up to row
// m + n + 6; the planes carry kPlanePad zero rows for that.
template <class = void>
[[gnu::always_inline]] inline void window_sums_body(const uint64_t* a, const uint64_t* b,
                                                    int a_stride, int b_stride, int words, int n,
                                                    int m, int* d) {
  for (int i = 0; i < m; ++i) {
    int s0 = 0, s1 = 0;
    for (int k = 0; k < words; ++k) {
      const uint64_t* pa = a + k * a_stride + i;
      const uint64_t* pb = b + k * b_stride;
      int t = 0;
      for (; t + 2 <= n; t += 2) {
        s0 += popcount64(pa[t] ^ pb[t]);
        s1 += popcount64(pa[t + 1] ^ pb[t + 1]);
      }
      if (t < n) s0 += popcount64(pa[t] ^ pb[t]);
    }
    d[i] = s0 + s1;
  }
}

void window_sums_generic(const uint64_t* a, const uint64_t* b, int as, int bs, int words, int n,
                         int m, int* d) {
  window_sums_body(a, b, as, bs, words, n, m, d);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QMFV_VEIN_DISPATCH 1

[[gnu::target("popcnt")]] void window_sums_popcnt(const uint64_t* a, const uint64_t* b, int as,
                                                  int bs, int words, int n, int m, int* d) {
  window_sums_body(a, b, as, bs, words, n, m, d);
}

// Four offsets at a time: the bytes of a ^ b are counted with a nibble table
// and summed per 64-bit lane (vpsadbw), which is the lane's popcount.
[[gnu::target("avx2,popcnt")]] void window_sums_avx2(const uint64_t* a, const uint64_t* b,
                                                     int as, int bs, int words, int n, int m,
                                                     int* d) {
  const __m256i nibble_bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                               0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  for (int i0 = 0; i0 < m; i0 += 4) {
    __m256i acc = zero;
    for (int k = 0; k < words; ++k) {
      const uint64_t* pa = a + k * as + i0;
      const uint64_t* pb = b + k * bs;
      for (int t = 0; t < n; ++t) {
        const __m256i x = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + t)),
            _mm256_set1_epi64x(static_cast<long long>(pb[t])));
        const __m256i lo = _mm256_and_si256(x, low4);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
        const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(nibble_bits, lo),
                                              _mm256_shuffle_epi8(nibble_bits, hi));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(bytes, zero));
      }
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    for (int l = 0; l < 4 && i0 + l < m; ++l) d[i0 + l] = static_cast<int>(lanes[l]);
  }
}

// Eight offsets at a time with the 64-bit popcount instruction.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt")]] void window_sums_avx512(
    const uint64_t* a, const uint64_t* b, int as, int bs, int words, int n, int m, int* d) {
  for (int i0 = 0; i0 < m; i0 += 8) {
    const __mmask8 lanes = m - i0 >= 8 ? static_cast<__mmask8>(0xFF)
                                       : static_cast<__mmask8>((1u << (m - i0)) - 1);
    __m512i acc = _mm512_setzero_si512();
    for (int k = 0; k < words; ++k) {
      const uint64_t* pa = a + k * as + i0;
      const uint64_t* pb = b + k * bs;
      for (int t = 0; t < n; ++t) {
        const __m512i x = _mm512_xor_si512(_mm512_maskz_loadu_epi64(lanes, pa + t),
                                           _mm512_set1_epi64(static_cast<long long>(pb[t])));
        acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(x));
      }
    }
    _mm512_mask_cvtepi64_storeu_epi32(d + i0, lanes, acc);
  }
}
#endif

using WindowSums = void (*)(const uint64_t*, const uint64_t*, int, int, int, int, int, int*);

using CutPlanes = void (*)(const uint64_t*, const uint64_t*, int, uint64_t, int, uint64_t*);

CutPlanes cut_planes_for(CpuPath path) {
#if defined(QMFV_VEIN_DISPATCH)
  if (path == CpuPath::Avx512) return cut_planes_avx512;
#else
  (void)path;
#endif
  return cut_planes_generic;
}

WindowSums window_sums_for(CpuPath path) {
#if defined(QMFV_VEIN_DISPATCH)
  switch (path) {
    case CpuPath::Avx512: return window_sums_avx512;
    case CpuPath::Avx2: return window_sums_avx2;
    case CpuPath::Popcnt: return window_sums_popcnt;
    case CpuPath::Generic: break;
  }
#else
  (void)path;
#endif
  return window_sums_generic;
}

// Later raster position (oy, ox) than (by, bx): the straightforward scans
// keep the last of equal counts.
inline bool later(int ox, int oy, int bx, int by) { return oy > by || (oy == by && ox > bx); }

// A's rows shifted so that bit 0 of plane k row y is pixel ox + 64 k of row
// y, cut to the window width; rows y0 .. y1 - 1 are made, kPlanePad zero
// rows follow.
void shifted_planes(const VeinRows& a, CutPlanes cut, int ox, int ww, int words, int y0, int y1,
                    uint64_t (*out)[kPlaneRows]) {
  for (int k = 0; k < words; ++k) {
    const uint64_t m = window_mask(ww, k);
    const int pos = ox + 64 * k;
    cut(&a.full[pos >> 6][y0], &a.full[(pos >> 6) + 1][y0], pos & 63, m, y1 - y0, &out[k][y0]);
    for (int y = y1; y < y1 + kPlanePad; ++y) out[k][y] = 0;
  }
}

// One refinement stage: the smallest full-resolution count over the offsets
// ox0..ox1 x oy0..oy1, the last in raster order among equal ones.
void refine(const VeinRows& a, const VeinWindow& b, WindowSums sums, CutPlanes cut, int ox0, int ox1, int oy0,
            int oy1, int* best, int* bx, int* by) {
  const int ww = b.w - 2 * b.sx, wh = b.h - 2 * b.sy;
  const int words = (ww + 63) / 64;
  const int m = oy1 - oy0 + 1;
  uint64_t planes[2][kPlaneRows];
  int d[8];
  *best = INT32_MAX;
  for (int ox = ox0; ox <= ox1; ++ox) {
    shifted_planes(a, cut, ox, ww, words, oy0, oy1 + wh, planes);
    sums(&planes[0][oy0], &b.full[0][0], kPlaneRows, kPlaneRows, words, wh, m, d);
    for (int i = 0; i < m; ++i) {
      if (d[i] < *best || (d[i] == *best && later(ox, oy0 + i, *bx, *by))) {
        *best = d[i];
        *bx = ox;
        *by = oy0 + i;
      }
    }
  }
}

}  // namespace

void vein_window_sums(const uint64_t* a, const uint64_t* b, int a_stride, int b_stride, int words,
                      int n, int m, int* d, CpuPath path) {
  window_sums_for(path)(a, b, a_stride, b_stride, words, n, m, d);
}

int vein_rows_from_section(const uint8_t* section, int pad_x, int pad_y, int w, int h,
                           VeinRows* out) {
  if (w > kPackMaxWidth || h > kPackMaxHeight) return kNotPacked;
  const int rows = section[kSecRows];
  const int cols = section[kSecCols];
  const int row_bytes = section_row_bytes(cols);
  out->w = w;
  out->h = h;
  for (int k = 0; k < kVeinRowWords; ++k)
    std::memset(out->full[k], 0, sizeof(uint64_t) * static_cast<size_t>(h));
  if (rows == 0 || cols == 0) {  // an empty image (and pad_x may then be 64)
    fill_even_rows(out);
    return 0;
  }
  // cols + pad_x < w <= 128: a section row fits two words, and so does its
  // image row shifted by the margin.
  const uint64_t keep_lo = cols >= 64 ? ~0ull : (1ull << cols) - 1;
  const uint64_t keep_hi = cols <= 64 ? 0 : cols >= 128 ? ~0ull : (1ull << (cols - 64)) - 1;
  const size_t size = static_cast<size_t>(section_size(rows, cols));
  for (int i = 0; i < rows; ++i) {
    const size_t at = kSectionHeader + static_cast<size_t>(i) * row_bytes;
    uint8_t bytes[16] = {};
    // Sixteen bytes at once where the section has them (the bytes past the
    // row are masked off below), the row alone at its end.
    if (size - at >= 16)
      std::memcpy(bytes, section + at, 16);
    else
      std::memcpy(bytes, section + at, static_cast<size_t>(row_bytes));
    uint64_t lo = 0, hi = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&lo, bytes, 8);  // bit c of the row at bit c % 64 of word c / 64
      std::memcpy(&hi, bytes + 8, 8);
    } else {
      for (int j = 7; j >= 0; --j) {
        lo = (lo << 8) | bytes[j];
        hi = (hi << 8) | bytes[8 + j];
      }
    }
    lo &= keep_lo;  // bits past the last block column are not part of the image
    hi &= keep_hi;
    const int y = pad_y + i;
    if (pad_x == 0) {
      out->full[0][y] = lo;
      out->full[1][y] = hi;
    } else {
      out->full[0][y] = lo << pad_x;
      out->full[1][y] = (hi << pad_x) | (lo >> (64 - pad_x));
    }
  }
  fill_even_rows(out);
  return 0;
}

void vein_window(const VeinRows& b, int sx, int sy, VeinWindow* out) {
  const int ww = b.w - 2 * sx, wh = b.h - 2 * sy;
  const int words = (ww + 63) / 64;
  out->w = b.w;
  out->h = b.h;
  out->sx = sx;
  out->sy = sy;
  std::memset(out->full, 0, sizeof out->full);
  std::memset(out->even, 0, sizeof out->even);
  int count = 0;
  for (int k = 0; k < words; ++k) {
    const uint64_t m = window_mask(ww, k);
    // The counted part is one column and one row short of the window.
    const uint64_t counted = window_mask(ww - 1, k);
    for (int j = 0; j < wh; ++j) {
      const uint64_t v = plane_bits(b, sy + j, sx + 64 * k) & m;
      out->full[k][j] = v;
      if (j % 2 == 0) out->even[k][j / 2] = v & kEvenBits;
      if (j < wh - 1) count += popcount64(v & counted);
    }
  }
  out->count = count;
}

int match_rows(const VeinRows& a, const VeinWindow& b, CpuPath path) {
  const int w = b.w, h = b.h, sx = b.sx, sy = b.sy;
  const int ww = w - 2 * sx, wh = h - 2 * sy;
  const int words = (ww + 63) / 64;
  const WindowSums sums = window_sums_for(path);
  const CutPlanes cut = cut_planes_for(path);

  // Coarse stage: every second offset, row and column. A's sampled window
  // at one ox is cut once and counted for every oy at once; the choice is
  // the smallest count, the last in raster order among equal ones.
  const int rows_b = (wh + 1) / 2;  // sampled rows j = 0, 2, ... below wh
  const int rows_a = (h + 1) / 2;   // even rows of A
  uint64_t win[2][kHalfPlaneRows];
  int d[kPackMaxHeight / 2];
  int best = 65535, bx = 0, by = 0;
  for (int ox = 0; ox < 2 * sx; ox += 2) {
    for (int k = 0; k < words; ++k) {
      const uint64_t m = window_mask(ww, k) & kEvenBits;
      const int pos = ox + 64 * k;
      cut(&a.even[pos >> 6][0], &a.even[(pos >> 6) + 1][0], pos & 63, m, rows_a, &win[k][0]);
      for (int t = rows_a; t < rows_a + kPlanePad; ++t) win[k][t] = 0;
    }
    sums(&win[0][0], &b.even[0][0], kHalfPlaneRows, kHalfPlaneRows, words, rows_b, sy, d);
    for (int i = 0; i < sy; ++i) {
      if (d[i] < best || (d[i] == best && later(ox, 2 * i, bx, by))) {
        best = d[i];
        bx = ox;
        by = 2 * i;
      }
    }
  }
  // First refinement at full resolution; an offset moves only when its full
  // count is no larger than the sampled count.
  int r1 = 0, bx2 = bx, by2 = by;
  {
    int cx = 0, cy = 0;
    refine(a, b, sums, cut, std::max(bx - 2, 0), bx + 1, std::max(by - 2, 0), by + 2, &r1, &cx, &cy);
    if (r1 <= best) {
      best = r1;
      bx2 = cx;
      by2 = cy;
    }
  }
  // Second refinement: a fresh minimum around the refined offset.
  int fx = bx2, fy = by2;
  refine(a, b, sums, cut, std::max(bx2 - 1, 0), bx2, std::max(by2 - 1, 0), std::min(by2 + 1, 2 * sy),
         &best, &fx, &fy);

  // Vein pixels of A's counted window at the found offset (one row and one
  // column short of the compared window): the kernel against zero planes.
  static const uint64_t kZeroPlanes[2][kPlaneRows] = {};
  uint64_t planes[2][kPlaneRows];
  const int counted_rows = wh - 1;
  int na = 0;
  if (counted_rows > 0) {
    shifted_planes(a, cut, fx, ww - 1, words, fy, fy + counted_rows, planes);
    sums(&planes[0][fy], &kZeroPlanes[0][0], kPlaneRows, kPlaneRows, words, counted_rows, 1, &na);
  }
  const int total = na + b.count;
  if (total == 0) return 0;  // no vein pixel on either side: nothing to compare
  return static_cast<int>(160.0 - best * 200.0 / total);
}
int mismatch_count(const uint8_t* a, const uint8_t* b, int w, int h, int sx, int sy, int ox,
                   int oy, int step) {
  const int ww = w - 2 * sx;
  const int wh = h - 2 * sy;
  const size_t stride = static_cast<size_t>(w);
  int d = 0;
  for (int j = 0; j < wh; j += step) {
    const uint8_t* ra = a + (oy + j) * stride + ox;
    const uint8_t* rb = b + (sy + j) * stride + sx;
    for (int i = 0; i < ww; i += step) d += (ra[i] != rb[i]) ? 1 : 0;
  }
  return d;
}

int vein_count(const uint8_t* image, int stride, int x0, int y0, int x1, int y1, int step) {
  int n = 0;
  for (int y = y0; y < y1; y += step) {
    const uint8_t* row = image + static_cast<size_t>(y) * stride;
    for (int x = x0; x < x1; x += step) n += (row[x] != 0) ? 1 : 0;
  }
  return n;
}

int section_geometry(const uint8_t* section, size_t len, int sx, int sy, int block_w,
                     int block_h, int pad_x, int pad_y, int* w, int* h) {
  if (section == nullptr || len < static_cast<size_t>(kSectionHeader))
    return FV_MATCH_ERR_ARGUMENT;
  if (static_cast<size_t>(section_size(section)) > len) return FV_MATCH_ERR_ARGUMENT;
  // Bytes 2 to 7 take no part in the pattern and are not checked (byte 2 is
  // only reported as the quality); the size, geometry and shift checks below
  // keep every read and write inside the buffers.
  if (!unpacked_size(section, block_w, block_h, pad_x, pad_y, w, h)) return FV_MATCH_ERR_ARGUMENT;
  if (!geometry_ok(*w, *h, sx, sy)) return FV_MATCH_ERR_ARGUMENT;
  return 0;
}

int section_rows(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h,
                 int pad_x, int pad_y, VeinRows* out) {
  int w = 0, h = 0;
  const int rc = section_geometry(section, len, sx, sy, block_w, block_h, pad_x, pad_y, &w, &h);
  if (rc != 0) return rc;
  if (block_w != 1 || block_h != 1) return kNotPacked;
  return vein_rows_from_section(section, pad_x, pad_y, w, h, out);
}

int prepare_vein(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h,
                 int pad_x, int pad_y, FvPreparedTemplate** out) {
  *out = nullptr;
  int w = 0, h = 0;
  const int rc = section_geometry(section, len, sx, sy, block_w, block_h, pad_x, pad_y, &w, &h);
  if (rc != 0) return rc;

  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto* t = static_cast<FvPreparedTemplate*>(std::malloc(kPreparedHeader + pixels));
  if (t == nullptr) return FV_MATCH_ERR_MEMORY;
  uint8_t* image = reinterpret_cast<uint8_t*>(t) + kPreparedHeader;
  unpack_fv(section, image, w, h, block_w, block_h, pad_x, pad_y);
  t->width = w;
  t->height = h;
  t->shiftX = sx;
  t->shiftY = sy;
  t->count = vein_count(image, w, sx, sy, w - sx - 1, h - sy - 1, 1);
  t->quality = section[kSecQuality];
  t->pixels = image;
  *out = t;
  return 0;
}

int match_prepared(const FvPreparedTemplate* a, const FvPreparedTemplate* b) {
  if (a == nullptr || b == nullptr) return FV_MATCH_ERR_ARGUMENT;
  const int w = a->width, h = a->height, sx = a->shiftX, sy = a->shiftY;
  if (!geometry_ok(w, h, sx, sy)) return FV_MATCH_ERR_ARGUMENT;
  if (b->width != w || b->height != h || b->shiftX != sx || b->shiftY != sy)
    return FV_MATCH_ERR_ARGUMENT;
  const int64_t max_count = static_cast<int64_t>(w - 2 * sx - 1) * (h - 2 * sy - 1);
  if (b->count < 0 || b->count > max_count) return FV_MATCH_ERR_ARGUMENT;

  const uint8_t* ia = prepared_image(a);
  const uint8_t* ib = prepared_image(b);
  VeinRows ra, rb;
  if (pack_image(ia, w, h, &ra) && pack_image(ib, w, h, &rb)) {
    VeinWindow win;
    vein_window(rb, sx, sy, &win);
    win.count = b->count;  // the count the template carries
    return match_rows(ra, win, cpu_path());
  }
  // Images too large for the packed form, or pixels other than 0 and 255.
  const ByteCounter cnt{ia, ib, w, h, sx, sy, b->count};
  return search(cnt, sx, sy);
}

VeinProbe::~VeinProbe() { std::free(prepared_); }

int VeinProbe::set(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h,
                   int pad_x, int pad_y) {
  std::free(prepared_);
  prepared_ = nullptr;
  sx_ = sx, sy_ = sy, block_w_ = block_w, block_h_ = block_h, pad_x_ = pad_x, pad_y_ = pad_y;
  VeinRows rows;
  status_ = section_rows(section, len, sx, sy, block_w, block_h, pad_x, pad_y, &rows);
  if (status_ == 0) vein_window(rows, sx, sy, &window_);
  if (status_ == kNotPacked) status_ = prepare_vein(section, len, sx, sy, block_w, block_h, pad_x, pad_y, &prepared_);
  return status_;
}

int VeinProbe::match(const uint8_t* section, size_t len) const {
  if (status_ != 0) return status_;
  if (prepared_ == nullptr) {
    VeinRows rows;
    const int rc = section_rows(section, len, sx_, sy_, block_w_, block_h_, pad_x_, pad_y_, &rows);
    if (rc == 0) {
      if (rows.w != window_.w || rows.h != window_.h) return FV_MATCH_ERR_ARGUMENT;
      return match_rows(rows, window_, cpu_path());
    }
    if (rc != kNotPacked) return rc;
  }
  // Blocks larger than a pixel or images beyond the packed rows: unpacked to
  // bytes and compared as prepared templates.
  FvPreparedTemplate* other = nullptr;
  int rc = prepare_vein(section, len, sx_, sy_, block_w_, block_h_, pad_x_, pad_y_, &other);
  if (rc == 0 && prepared_ != nullptr) {
    rc = match_prepared(other, prepared_);
  } else if (rc == 0) {
    // The probe was packed but this section is not: it cannot have the
    // probe's size (only the block size or the image size sends a section
    // here, and both are shared).
    rc = FV_MATCH_ERR_ARGUMENT;
  }
  std::free(other);
  return rc;
}

int match_sections(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, int sx, int sy,
                   int block_w, int block_h, int pad_x, int pad_y) {
  // The first section's errors come first, as when both are prepared in turn.
  int w = 0, h = 0;
  const int rc = section_geometry(a, a_len, sx, sy, block_w, block_h, pad_x, pad_y, &w, &h);
  if (rc != 0) return rc;
  VeinProbe probe;
  const int rb = probe.set(b, b_len, sx, sy, block_w, block_h, pad_x, pad_y);
  if (rb != 0) return rb;
  return probe.match(a, a_len);
}

}  // namespace qmfv

extern "C" {

QMFV_API FvPreparedTemplate* fvpreparetemplate(const unsigned char* section, int shiftX,
                                               int shiftY, int blockWidth, int blockHeight,
                                               int padX, int padY) {
  FvPreparedTemplate* t = nullptr;
  qmfv::prepare_vein(section, SIZE_MAX, shiftX, shiftY, blockWidth, blockHeight, padX, padY, &t);
  return t;
}

QMFV_API int fvtmatch2(const FvPreparedTemplate* a, const FvPreparedTemplate* b) {
  return qmfv::match_prepared(a, b);
}

QMFV_API int fvtmatch_(const unsigned char* sectionA, const unsigned char* sectionB, int shiftX,
                       int shiftY, int blockWidth, int blockHeight, int padX, int padY) {
  return qmfv::match_sections(sectionA, SIZE_MAX, sectionB, SIZE_MAX, shiftX, shiftY, blockWidth,
                              blockHeight, padX, padY);
}

QMFV_API int fvtmatch(const unsigned char* sectionA, const unsigned char* sectionB, int shiftX,
                      int shiftY, int padX, int padY) {
  return fvtmatch_(sectionA, sectionB, shiftX, shiftY, 1, 1, padX, padY);
}

}  // extern "C"
