// Vein extraction: the disc masks, the local darkness test, the
// neighbourhood filters and the quality rating of the vein section.

#include "vein/extract.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qmfv.h"
#include "util/debugio.h"
#include "vein/compress.h"

namespace qmfv {

namespace {

// One 512-byte mask per radius, built at compile time. Constant tables keep
// the behaviour of a rebuilt shared table (the same bytes for the same
// radius) without any state that concurrent calls could disturb.
struct DiscTables {
  uint8_t mask[kDiscMaxRadius + 1][kDiscTableSize];
};

constexpr DiscTables make_disc_tables() {
  DiscTables t{};
  for (int r = 0; r <= kDiscMaxRadius; ++r) {
    const int side = 2 * r + 1;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        t.mask[r][(dy + r) * side + (dx + r)] = (dx * dx + dy * dy <= r * r) ? 1 : 0;
  }
  return t;
}

constexpr DiscTables kDiscTables = make_disc_tables();

// The disc as one run of positions per row: row dy + r covers dx from
// -half[dy + r] to +half[dy + r]. Read off the mask itself, so the two forms
// cannot disagree.
struct DiscRows {
  int half[2 * kDiscMaxRadius + 1];
};

DiscRows disc_rows(int radius) {
  DiscRows d{};
  const uint8_t* m = disc_mask(radius);
  const int side = 2 * radius + 1;
  for (int row = 0; row < side; ++row) {
    int n = 0;
    for (int i = 0; i < side; ++i) n += m[row * side + i];
    d.half[row] = (n - 1) / 2;  // every row holds at least its centre
  }
  return d;
}

constexpr int kMaxDiscPositions = 441;  // (2 * 10 + 1)^2 bounds every count

// Darkness test of the pixels x0 <= x < x1 of row y, one pixel at a time.
// `tol` is already clamped to -256..255: beyond that every threshold lies
// above 255 or below 0 anyway.
void darkness_row_scalar(const uint8_t* image, uint8_t* veins, int width, int radius,
                         const DiscRows& disc, int tol, int max_count, int y, int x0, int x1) {
  const size_t stride = static_cast<size_t>(width);
  for (int x = x0; x < x1; ++x) {
    const int t = image[y * stride + x] + tol;
    int k = 0;
    if (t >= 0) {
      for (int dy = -radius; dy <= radius; ++dy) {
        const uint8_t* p = image + (y + dy) * stride + x;
        const int h = disc.half[dy + radius];
        for (int dx = -h; dx <= h; ++dx) k += (p[dx] <= t) ? 1 : 0;
      }
    }
    veins[y * stride + x] = (k <= max_count) ? 255 : 0;
  }
}

#if defined(__SSE2__)
// The same test for 16 neighbouring pixels x0 .. x0 + 15 of row y at once: each
// disc position is one unsigned byte comparison of 16 pixels against their 16
// thresholds. Counts of one disc row (at most 21) are gathered in bytes and
// widened to 16 bits once per row.
void darkness_block_sse2(const uint8_t* image, uint8_t* veins, int width, int radius,
                         const DiscRows& disc, int tol, int max_count, int y, int x0) {
  const size_t stride = static_cast<size_t>(width);
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + y * stride + x0));
  __m128i thr;
  __m128i below_zero;  // lanes whose threshold c + tol is negative: nothing counts
  if (tol >= 0) {
    thr = _mm_adds_epu8(c, _mm_set1_epi8(static_cast<char>(tol)));
    below_zero = zero;
  } else if (tol > -256) {
    const int a = -tol;  // 1..255
    thr = _mm_subs_epu8(c, _mm_set1_epi8(static_cast<char>(a)));
    const __m128i am1 = _mm_set1_epi8(static_cast<char>(a - 1));
    below_zero = _mm_cmpeq_epi8(_mm_min_epu8(c, am1), c);  // c <= a - 1
  } else {
    thr = zero;
    below_zero = _mm_cmpeq_epi8(zero, zero);
  }
  __m128i k_lo = zero, k_hi = zero;
  for (int dy = -radius; dy <= radius; ++dy) {
    const uint8_t* p = image + (y + dy) * stride + x0;
    const int h = disc.half[dy + radius];
    __m128i acc = zero;
    for (int dx = -h; dx <= h; ++dx) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + dx));
      // 0xFF where v <= thr, which then subtracts as +1.
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_max_epu8(v, thr), thr));
    }
    k_lo = _mm_add_epi16(k_lo, _mm_unpacklo_epi8(acc, zero));
    k_hi = _mm_add_epi16(k_hi, _mm_unpackhi_epi8(acc, zero));
  }
  k_lo = _mm_andnot_si128(_mm_unpacklo_epi8(below_zero, below_zero), k_lo);
  k_hi = _mm_andnot_si128(_mm_unpackhi_epi8(below_zero, below_zero), k_hi);
  const __m128i limit = _mm_set1_epi16(static_cast<short>(max_count));
  const __m128i background =
      _mm_packs_epi16(_mm_cmpgt_epi16(k_lo, limit), _mm_cmpgt_epi16(k_hi, limit));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(veins + y * stride + x0),
                   _mm_xor_si128(background, _mm_cmpeq_epi8(zero, zero)));
}
#endif

}  // namespace

const uint8_t* disc_mask(int radius) {
  if (radius < 0 || radius > kDiscMaxRadius) return nullptr;
  return kDiscTables.mask[radius];
}

int vein_section_size(int width, int height, int radius) {
  if (radius < 0 || radius > kDiscMaxRadius) return FV_ERR_ARGUMENT;
  if (width <= 2 * radius + 1 || height <= 2 * radius + 1) return FV_ERR_ARGUMENT;
  // 64-bit: width and height may be anything up to INT_MAX here.
  const int64_t rows = (static_cast<int64_t>(height) - 2 * radius) / 2;
  const int64_t cols = (static_cast<int64_t>(width) - 2 * radius) / 2;
  if (rows > kSectionMaxBlocks || cols > kSectionMaxBlocks) return FV_ERR_ARGUMENT;
  return static_cast<int>(rows * ((cols + 7) / 8) + kSectionHeader);
}

void vein_darkness(const uint8_t* image, uint8_t* veins, int width, int height, int radius,
                   int tolerance, int max_count) {
  std::memset(veins, 0, static_cast<size_t>(width) * static_cast<size_t>(height));
  const DiscRows disc = disc_rows(radius);
  const int tol = std::clamp(tolerance, -256, 255);
  const int limit = std::clamp(max_count, -1, kMaxDiscPositions);
  const int x0 = radius;
  const int x1 = width - radius;
  for (int y = radius; y < height - radius; ++y) {
#if defined(__SSE2__)
    if (x1 - x0 >= 16) {
      // Whole blocks, then one last block flush with the right end; it may
      // overlap the previous one, which only recomputes the same pixels.
      for (int x = x0; x + 16 <= x1; x += 16)
        darkness_block_sse2(image, veins, width, radius, disc, tol, limit, y, x);
      if ((x1 - x0) % 16 != 0)
        darkness_block_sse2(image, veins, width, radius, disc, tol, limit, y, x1 - 16);
      continue;
    }
#endif
    darkness_row_scalar(image, veins, width, radius, disc, tol, limit, y, x0, x1);
  }
}

// Both filters decide a pixel from its left neighbour, already updated in
// this pass, and from values that are still the old ones. Each pixel's rule
// takes the form  new = (left & P) | Q  with P and Q computed from the old
// values alone, so P and Q are worked out for a whole row first (16 pixels at
// a time), and then the recurrence runs along the row, also 16 pixels at a
// time.
namespace {

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The recurrence over 16 pixels at once. Rules (P, Q) compose associatively:
// applying (P1, Q1) and then (P2, Q2) is (P2 & P1, Q2 | (P2 & Q1)). Four
// doubling steps give every lane its rule composed with all lanes to its
// left; lanes with no neighbour that far left compose with the identity
// (P = 0xFF, Q = 0). `left` is 0x00 or 0xFF in every lane.
inline __m128i chain16(__m128i p, __m128i q, __m128i left) {
  const __m128i ones = _mm_cmpeq_epi8(p, p);
  q = _mm_or_si128(q, _mm_and_si128(p, _mm_slli_si128(q, 1)));
  p = _mm_and_si128(p, _mm_or_si128(_mm_slli_si128(p, 1), _mm_srli_si128(ones, 15)));
  q = _mm_or_si128(q, _mm_and_si128(p, _mm_slli_si128(q, 2)));
  p = _mm_and_si128(p, _mm_or_si128(_mm_slli_si128(p, 2), _mm_srli_si128(ones, 14)));
  q = _mm_or_si128(q, _mm_and_si128(p, _mm_slli_si128(q, 4)));
  p = _mm_and_si128(p, _mm_or_si128(_mm_slli_si128(p, 4), _mm_srli_si128(ones, 12)));
  q = _mm_or_si128(q, _mm_and_si128(p, _mm_slli_si128(q, 8)));
  p = _mm_and_si128(p, _mm_or_si128(_mm_slli_si128(p, 8), _mm_srli_si128(ones, 8)));
  return _mm_or_si128(q, _mm_and_si128(p, left));
}
#endif

void run_row_chain(uint8_t* row, const uint8_t* p, const uint8_t* q, int width) {
#if defined(__SSE2__)
  if (width - 2 >= 16) {
    // Whole blocks, then one block flush with the end of the row; it starts
    // from the final value left of it, so it recomputes the pixels it shares
    // with the block before to the same values.
    const auto block = [&](int x) {
      const __m128i left = _mm_set1_epi8(static_cast<char>(row[x - 1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                       chain16(load16(p + x), load16(q + x), left));
    };
    int x = 1;
    for (; x + 16 <= width - 1; x += 16) block(x);
    if (x < width - 1) block(width - 1 - 16);
    return;
  }
#endif
  uint8_t left = row[0];
  for (int x = 1; x < width - 1; ++x) {
    left = static_cast<uint8_t>((left & p[x]) | q[x]);
    row[x] = left;
  }
}

// Fill and trim: s = left + right; 0 makes 0, 510 makes 255, else unchanged,
// that is new = left ? (right | old) : (right & old).
void fill_trim_terms(const uint8_t* row, uint8_t* p, uint8_t* q, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    p[x] = row[x + 1] | row[x];
    q[x] = row[x + 1] & row[x];
  }
}

// Majority: with n the seven neighbours other than the left one,
//   n >= 5: 255;  n == 4: left | old;  n == 3: old;  n == 2: left & old;  n <= 1: 0.
void majority_terms(const uint8_t* up, const uint8_t* row, const uint8_t* down, uint8_t* p,
                    uint8_t* q, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const int n = (up[x - 1] + up[x] + up[x + 1] + row[x + 1] + down[x - 1] + down[x] +
                   down[x + 1]) / 255;
    const uint8_t old = row[x];
    p[x] = n == 4 ? 255 : n == 2 ? old : 0;
    q[x] = n >= 5 ? 255 : (n == 4 || n == 3) ? old : 0;
  }
}

#if defined(__SSE2__)
// The same terms for pixels x .. x + 15; each set pixel (0xFF) counts as -1.
void majority_terms16(const uint8_t* up, const uint8_t* row, const uint8_t* down, uint8_t* p,
                      uint8_t* q, int x) {
  __m128i n = _mm_setzero_si128();
  for (const uint8_t* r : {up, down}) {
    n = _mm_sub_epi8(n, load16(r + x - 1));
    n = _mm_sub_epi8(n, load16(r + x));
    n = _mm_sub_epi8(n, load16(r + x + 1));
  }
  n = _mm_sub_epi8(n, load16(row + x + 1));
  const __m128i old = load16(row + x);
  const __m128i eq4 = _mm_cmpeq_epi8(n, _mm_set1_epi8(4));
  const __m128i eq3 = _mm_cmpeq_epi8(n, _mm_set1_epi8(3));
  const __m128i eq2 = _mm_cmpeq_epi8(n, _mm_set1_epi8(2));
  const __m128i ge5 = _mm_cmpgt_epi8(n, _mm_set1_epi8(4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x),
                   _mm_or_si128(eq4, _mm_and_si128(eq2, old)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x),
                   _mm_or_si128(ge5, _mm_and_si128(_mm_or_si128(eq3, eq4), old)));
}
#endif

}  // namespace

void vein_fill_trim(uint8_t* veins, int width, int height) {
  uint8_t p[kVeinMaxWidth], q[kVeinMaxWidth];
  for (int y = 0; y < height; ++y) {
    uint8_t* row = veins + static_cast<size_t>(y) * width;
#if defined(__SSE2__)
    if (width - 2 >= 16) {
      // The terms only read old values, so a last block overlapping the one
      // before rewrites the same terms.
      const auto block = [&](int x) {
        const __m128i old = load16(row + x), right = load16(row + x + 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), _mm_or_si128(old, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), _mm_and_si128(old, right));
      };
      for (int x = 1; x + 16 <= width - 1; x += 16) block(x);
      block(width - 1 - 16);
      run_row_chain(row, p, q, width);
      continue;
    }
#endif
    fill_trim_terms(row, p, q, 1, width - 1);
    run_row_chain(row, p, q, width);
  }
}

void vein_majority(uint8_t* veins, int width, int height) {
  uint8_t p[kVeinMaxWidth], q[kVeinMaxWidth];
  const size_t stride = static_cast<size_t>(width);
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* row = veins + y * stride;
    const uint8_t* up = row - stride;  // already updated in this pass
    const uint8_t* down = row + stride;
#if defined(__SSE2__)
    if (width - 2 >= 16) {
      for (int x = 1; x + 16 <= width - 1; x += 16) majority_terms16(up, row, down, p, q, x);
      majority_terms16(up, row, down, p, q, width - 1 - 16);
      run_row_chain(row, p, q, width);
      continue;
    }
#endif
    majority_terms(up, row, down, p, q, 1, width - 1);
    run_row_chain(row, p, q, width);
  }
}

namespace {

// Inner pixels (non-zero with eight non-zero neighbours) and edge pixels (zero
// with a neighbour of 255) among x0 <= x < x1 of one row.
void quality_terms(const uint8_t* up, const uint8_t* row, const uint8_t* down, int x0, int x1,
                   int64_t* inner, int64_t* edge) {
  for (int x = x0; x < x1; ++x) {
    const uint8_t n[8] = {up[x - 1],  up[x],       up[x + 1], row[x - 1],
                          row[x + 1], down[x - 1], down[x],   down[x + 1]};
    bool all = true, any = false;
    for (uint8_t v : n) {
      all = all && v != 0;
      any = any || v == 255;
    }
    if (row[x] != 0)
      *inner += all ? 1 : 0;
    else
      *edge += any ? 1 : 0;
  }
}

#if defined(__SSE2__)
// Set bits of a 16-bit mask (inline: the generic builtin is a library call
// on processors without a popcount instruction).
inline int popcount16(unsigned v) {
  v = v - ((v >> 1) & 0x5555u);
  v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
  v = (v + (v >> 4)) & 0x0F0Fu;
  return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}

// Pixels x .. x + 15; only the lanes in `lanes` are counted.
void quality_terms16(const uint8_t* up, const uint8_t* row, const uint8_t* down, int x,
                     unsigned lanes, int64_t* inner, int64_t* edge) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_cmpeq_epi8(zero, zero);
  __m128i any_zero = _mm_cmpeq_epi8(load16(row + x), zero);  // centre included
  __m128i any_full = zero;
  const __m128i centre_zero = any_zero;
  const uint8_t* neighbours[8] = {up + x - 1,  up + x,       up + x + 1,  row + x - 1,
                                  row + x + 1, down + x - 1, down + x,    down + x + 1};
  for (const uint8_t* r : neighbours) {
    const __m128i v = load16(r);
    any_zero = _mm_or_si128(any_zero, _mm_cmpeq_epi8(v, zero));
    any_full = _mm_or_si128(any_full, _mm_cmpeq_epi8(v, full));
  }
  const unsigned in = static_cast<unsigned>(_mm_movemask_epi8(any_zero)) ^ 0xFFFFu;
  const unsigned ed = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(centre_zero, any_full)));
  *inner += popcount16(in & lanes);
  *edge += popcount16(ed & lanes);
}
#endif

}  // namespace

int vein_quality(const uint8_t* veins, int width, int height) {
  const size_t stride = static_cast<size_t>(width);
  int64_t inner = 0, edge = 0;
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t* row = veins + y * stride;
#if defined(__SSE2__)
    if (width - 2 >= 16) {
      int x = 1;
      for (; x + 16 <= width - 1; x += 16)
        quality_terms16(row - stride, row, row + stride, x, 0xFFFFu, &inner, &edge);
      // A last block flush with the end, counting only the pixels not yet seen.
      const int rest = width - 1 - x;
      if (rest > 0)
        quality_terms16(row - stride, row, row + stride, width - 1 - 16,
                        (0xFFFFu << (16 - rest)) & 0xFFFFu, &inner, &edge);
      continue;
    }
#endif
    quality_terms(row - stride, row, row + stride, 1, width - 1, &inner, &edge);
  }
  if (edge == 0) return 0;
  const int64_t q = (100 * inner) / edge - 50;
  if (q < 0) return 0;
  return q > INT_MAX ? INT_MAX : static_cast<int>(q);
}

void vein_quality_bar(uint8_t* veins, int width, int height, int q) {
  if (q <= 0) return;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t start : {2 * static_cast<size_t>(width), static_cast<size_t>(width)}) {
    if (start >= pixels) continue;
    std::memset(veins + start, 255, std::min(static_cast<size_t>(q), pixels - start));
  }
}

}  // namespace qmfv

extern "C" {

QMFV_API const unsigned char* fvtemp_init(int radius) { return qmfv::disc_mask(radius); }

QMFV_API int fvtempsize(int width, int height, int radius) {
  return qmfv::vein_section_size(width, height, radius);
}

QMFV_API int fvqlt(const unsigned char* image, const unsigned char* veins, int width,
                   int height) {
  (void)image;  // the rating depends on the vein image only
  if (veins == nullptr || width < 0 || height < 0) return FV_ERR_ARGUMENT;
  return qmfv::vein_quality(veins, width, height);
}

QMFV_API int fvextract(const unsigned char* image, unsigned char* out, int width, int height,
                       int radius, int tolerance, int maxCount) {
  if (image == nullptr || out == nullptr) return FV_ERR_ARGUMENT;
  const int expected = qmfv::vein_section_size(width, height, radius);
  if (expected < 0) return expected;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* veins = static_cast<uint8_t*>(std::malloc(pixels));
  if (veins == nullptr) return FV_ERR_MEMORY;

  // The input is never modified, so the picture of the working copy is the
  // input itself.
  qmfv::debug_write_bitmap(image, width, height, "template/det2.bmp");

  qmfv::vein_darkness(image, veins, width, height, radius, tolerance, maxCount);
  qmfv::vein_fill_trim(veins, width, height);
  for (int pass = 0; pass < 5; ++pass) qmfv::vein_majority(veins, width, height);

  const int n = qmfv::compress_fv(veins, out, width, height, radius, 2, 2);
  const int q = qmfv::vein_quality(veins, width, height);
  out[qmfv::kSecQuality] = static_cast<uint8_t>(q & 0xFF);
  out[qmfv::kSecBorder] = static_cast<uint8_t>(radius & 0xFF);

  if (qmfv::debug_enabled()) {
    // Drawn after packing, so that the bar never reaches the section.
    qmfv::vein_quality_bar(veins, width, height, q);
    qmfv::debug_write_bitmap(veins, width, height, "template/det3.bmp");
  }
  std::free(veins);
  return n;
}

}  // extern "C"
