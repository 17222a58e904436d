// Vein matching: preparing stored sections, counting agreeing vein bits and
// the coarse-to-fine shift search over the two sections.

#include "vein/match.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vein/compress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Bit-packed images: A one bit per pixel per row, B's compared window one bit
// per pixel with column sx at bit 0. A mismatch count is then XOR and
// popcount, one or two 64-bit words per window row. Used when the images
// hold only 0 and 255 (always so for templates made by fvpreparetemplate)
// and fit the fixed buffers below.
constexpr int kPackMaxWidth = 128;
constexpr int kPackMaxHeight = 256;
constexpr int kRowWordsA = kPackMaxWidth / 64 + 1;  // one spare word for shifted reads
constexpr int kRowWordsB = kPackMaxWidth / 64;

struct PackedImages {
  uint64_t a[kPackMaxHeight][kRowWordsA];
  uint64_t b[kPackMaxHeight][kRowWordsB];
  uint64_t last_mask;  // valid bits of the last word of a window row
  int words;           // words per window row (1 or 2)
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

bool pack_images(const uint8_t* a, const uint8_t* b, int w, int h, int sx, int sy,
                 PackedImages* pk) {
  if (w > kPackMaxWidth || h > kPackMaxHeight) return false;
  const int ww = w - 2 * sx;
  const int wh = h - 2 * sy;
  const size_t total = static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y) {
    const size_t at = static_cast<size_t>(y) * w;
    if (!pack_run(a + at, w, total - at, pk->a[y], kRowWordsA)) return false;
  }
  for (int j = 0; j < wh; ++j) {
    const size_t at = static_cast<size_t>(sy + j) * w + sx;
    if (!pack_run(b + at, ww, total - at, pk->b[j], kRowWordsB)) return false;
  }
  pk->words = (ww + 63) / 64;
  const int tail = ww - 64 * (pk->words - 1);
  pk->last_mask = tail == 64 ? ~0ull : (1ull << tail) - 1;
  return true;
}

[[gnu::always_inline]] inline int popcount64(uint64_t v) { return __builtin_popcountll(v); }

// Sum of popcount(a[t] ^ b[t]) for t below n, with two running sums.
[[gnu::always_inline]] inline int xor_popcount(const uint64_t* a, const uint64_t* b, int n) {
  int s0 = 0, s1 = 0, t = 0;
  for (; t + 2 <= n; t += 2) {
    s0 += popcount64(a[t] ^ b[t]);
    s1 += popcount64(a[t + 1] ^ b[t + 1]);
  }
  if (t < n) s0 += popcount64(a[t] ^ b[t]);
  return s0 + s1;
}

// 64 bits of a packed row starting at bit `pos`.
[[gnu::always_inline]] inline uint64_t bits_at(const uint64_t* row, int pos) {
  const int q = pos >> 6;
  const int s = pos & 63;
  return s == 0 ? row[q] : (row[q] >> s) | (row[q + 1] << (64 - s));
}

// kWords: machine words per window row (1 or 2).
template <int kWords>
struct PackedCounter {
  const PackedImages* pk;
  int h, ww, wh, b_count;

  [[gnu::always_inline]] uint64_t mask(int k) const { return k == kWords - 1 ? pk->last_mask : ~0ull; }

  // The coarse stage offset column by offset column: A's sampled window words
  // at one ox are cut once for all even rows and reused by every oy. The
  // choice equals the raster scan with "later wins ties": the smallest count,
  // and among equal counts the largest (oy, ox).
  [[gnu::always_inline]] void coarse(int sx, int sy, int* best, int* bx, int* by) const {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    constexpr int kHalf = kPackMaxHeight / 2;
    const int rows_b = (wh + 1) / 2;  // sampled rows j = 0, 2, ... below wh
    const int rows_a = (h + 1) / 2;   // even rows of A
    uint64_t bs[kWords][kHalf];
    uint64_t win[kWords][kHalf];
    for (int k = 0; k < kWords; ++k)
      for (int t = 0; t < rows_b; ++t) bs[k][t] = pk->b[2 * t][k] & mask(k) & kEven;
    for (int ox = 0; ox < 2 * sx; ox += 2) {
      for (int k = 0; k < kWords; ++k)
        for (int t = 0; t < rows_a; ++t)
          win[k][t] = bits_at(pk->a[2 * t], ox + 64 * k) & mask(k) & kEven;
      for (int oy = 0; oy < 2 * sy; oy += 2) {
        int d = 0;
        for (int k = 0; k < kWords; ++k) d += xor_popcount(win[k] + oy / 2, bs[k], rows_b);
        if (d < *best || (d == *best && (oy > *by || (oy == *by && ox > *bx)))) {
          *best = d;
          *bx = ox;
          *by = oy;
        }
      }
    }
  }

  [[gnu::always_inline]] int mismatch(int ox, int oy, int /*step: always 1 here*/) const {
    int sum = 0;
    for (int j = 0; j < wh; ++j) {
      const uint64_t* ra = pk->a[oy + j];
      const uint64_t* rb = pk->b[j];
      for (int k = 0; k < kWords; ++k)
        sum += popcount64((bits_at(ra, ox + 64 * k) ^ rb[k]) & mask(k));
    }
    return sum;
  }

  [[gnu::always_inline]] int veins(int fx, int fy) const {
    // The counted window is one column and one row short of the compared one.
    const int n = ww - 1;
    int sum = 0;
    for (int j = 0; j < wh - 1; ++j) {
      const uint64_t* ra = pk->a[fy + j];
      for (int x = 0; x < n; x += 64) {
        const int bits = std::min(64, n - x);
        const uint64_t m = bits == 64 ? ~0ull : (1ull << bits) - 1;
        sum += popcount64(bits_at(ra, fx + x) & m);
      }
    }
    return sum;
  }
  int stored_b_count() const { return b_count; }
};

[[gnu::always_inline]] inline int search_packed_body(const PackedImages& pk, int h, int sx, int sy,
                                                     int ww, int wh, int b_count) {
  if (pk.words == 1) return search(PackedCounter<1>{&pk, h, ww, wh, b_count}, sx, sy);
  return search(PackedCounter<2>{&pk, h, ww, wh, b_count}, sx, sy);
}

// The same search compiled twice: with the processor's popcount instruction
// where it has one (every x86-64 processor since about 2008), and without.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]] int search_packed_popcnt(const PackedImages& pk, int h, int sx, int sy,
                                                   int ww, int wh, int b_count) {
  return search_packed_body(pk, h, sx, sy, ww, wh, b_count);
}
const bool kHasPopcnt = [] {
  __builtin_cpu_init();  // needed before any use from a static initialiser
  return __builtin_cpu_supports("popcnt") != 0;
}();
#endif

int search_packed(const PackedImages& pk, int w, int h, int sx, int sy, int b_count) {
  const int ww = w - 2 * sx, wh = h - 2 * sy;
#if defined(__x86_64__) || defined(__i386__)
  if (kHasPopcnt) return search_packed_popcnt(pk, h, sx, sy, ww, wh, b_count);
#endif
  return search_packed_body(pk, h, sx, sy, ww, wh, b_count);
}

}  // namespace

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

int prepare_vein(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h,
                 int pad_x, int pad_y, FvPreparedTemplate** out) {
  *out = nullptr;
  if (section == nullptr || len < static_cast<size_t>(kSectionHeader))
    return FV_MATCH_ERR_ARGUMENT;
  if (static_cast<size_t>(section_size(section)) > len) return FV_MATCH_ERR_ARGUMENT;
  // Bytes 2 to 7 take no part in the pattern and are not checked (byte 2 is
  // only reported as the quality); the size, geometry and shift checks below
  // keep every read and write inside the buffers.
  int w = 0, h = 0;
  if (!unpacked_size(section, block_w, block_h, pad_x, pad_y, &w, &h))
    return FV_MATCH_ERR_ARGUMENT;
  if (!geometry_ok(w, h, sx, sy)) return FV_MATCH_ERR_ARGUMENT;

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
  PackedImages pk;
  if (pack_images(ia, ib, w, h, sx, sy, &pk)) return search_packed(pk, w, h, sx, sy, b->count);
  // Images too large for the packed form, or pixels other than 0 and 255.
  const ByteCounter cnt{ia, ib, w, h, sx, sy, b->count};
  return search(cnt, sx, sy);
}

int match_sections(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, int sx, int sy,
                   int block_w, int block_h, int pad_x, int pad_y) {
  FvPreparedTemplate* ta = nullptr;
  FvPreparedTemplate* tb = nullptr;
  int rc = prepare_vein(a, a_len, sx, sy, block_w, block_h, pad_x, pad_y, &ta);
  if (rc == 0) rc = prepare_vein(b, b_len, sx, sy, block_w, block_h, pad_x, pad_y, &tb);
  if (rc == 0) rc = match_prepared(ta, tb);
  std::free(ta);
  std::free(tb);
  return rc;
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
