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

void vein_fill_trim(uint8_t* veins, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = veins + static_cast<size_t>(y) * width;
    for (int x = 1; x < width - 1; ++x) {
      const int s = row[x - 1] + row[x + 1];
      if (s == 0)
        row[x] = 0;
      else if (s == 510)
        row[x] = 255;
    }
  }
}

void vein_majority(uint8_t* veins, int width, int height) {
  const size_t stride = static_cast<size_t>(width);
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* row = veins + y * stride;
    const uint8_t* up = row - stride;
    const uint8_t* down = row + stride;
    for (int x = 1; x < width - 1; ++x) {
      const int s = up[x - 1] + up[x] + up[x + 1] + row[x - 1] + row[x + 1] + down[x - 1] +
                    down[x] + down[x + 1];
      if (s > 1274)
        row[x] = 255;
      else if (s <= 510)
        row[x] = 0;
    }
  }
}

int vein_quality(const uint8_t* veins, int width, int height) {
  const size_t stride = static_cast<size_t>(width);
  int64_t inner = 0, edge = 0;
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t* row = veins + y * stride;
    const uint8_t* up = row - stride;
    const uint8_t* down = row + stride;
    for (int x = 1; x < width - 1; ++x) {
      const uint8_t n[8] = {up[x - 1],  up[x],     up[x + 1],  row[x - 1],
                            row[x + 1], down[x - 1], down[x], down[x + 1]};
      if (row[x] != 0) {
        bool all = true;
        for (uint8_t v : n) all = all && v != 0;
        inner += all ? 1 : 0;
      } else {
        bool any = false;
        for (uint8_t v : n) any = any || v == 255;
        edge += any ? 1 : 0;
      }
    }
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
