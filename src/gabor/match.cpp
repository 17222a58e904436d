// Gabor code matching: weighted bit agreement of two codes, word by word.
//
// A word (4 bytes, one grid point) agrees in 32 - popcount(a XOR b) bit
// positions. The codes are read through byte loads, so they may start at any
// address and have any length; no aligned scratch copy is needed.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gabor/match.h"
#include "qmfv.h"
#include "util/bytes.h"
#include "util/cpu.h"
#include "util/diag.h"
#include "util/wrap32.h"

namespace qmfv {
namespace {

// Length, pointer and divisor checks shared by the three entry points: the
// divisor of the score, or 0 when there is none.
int32_t score_divisor(const unsigned char* a, const unsigned char* b, int32_t length,
                      const uint32_t* weights, uint32_t wsum, int32_t scale) {
  if (!a || !b || !weights || length <= 0 || length % 4 != 0 || scale == 0) return 0;
  return wdiv(wmul(static_cast<int32_t>(wsum), length), scale);
}

inline uint32_t popcount32(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }

// Sum over the words of weight x agreement, and the sum of the weights, both
// modulo 2^32. The agreement of a word is 32 - popcount(a XOR b), so the sum
// is 32 wsum - sum of weight x popcount; all three forms below compute that.
__attribute__((always_inline)) inline void weighted_agreement(const unsigned char* a,
                                                              const unsigned char* b,
                                                              int32_t from, int32_t words,
                                                              const uint32_t* weights,
                                                              uint32_t& sum, uint32_t& wsum) {
  uint32_t s = sum, w = wsum;
  for (int32_t k = from; k < words; ++k) {
    const uint32_t x = rd_u32(a + 4 * k) ^ rd_u32(b + 4 * k);
    s += weights[k] * (32u - popcount32(x));
    w += weights[k];
  }
  sum = s;
  wsum = w;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QMFV_MATCH_DISPATCH 1

// For processors with the popcnt instruction (the x86-64 baseline has none,
// and the bit-trick count costs a dozen instructions per word).
__attribute__((target("popcnt"))) void agreement_popcnt(const unsigned char* a,
                                                        const unsigned char* b, int32_t words,
                                                        const uint32_t* weights, uint32_t& sum,
                                                        uint32_t& wsum) {
  sum = wsum = 0;
  weighted_agreement(a, b, 0, words, weights, sum, wsum);
}

// For AVX2 processors: eight words at a time. The bits of a XOR b are counted
// per byte with a 16-entry nibble table (vpshufb), summed per 32-bit word,
// multiplied by the weights; the tail goes word by word.
__attribute__((target("avx2,popcnt"))) void agreement_avx2(const unsigned char* a,
                                                           const unsigned char* b,
                                                           int32_t words,
                                                           const uint32_t* weights,
                                                           uint32_t& sum, uint32_t& wsum) {
  const __m256i nibble_bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                               0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  __m256i acc_pop = _mm256_setzero_si256(), acc_w = _mm256_setzero_si256();
  int32_t k = 0;
  for (; k + 8 <= words; k += 8) {
    const __m256i x = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * k)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * k)));
    const __m256i lo = _mm256_and_si256(x, low4);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
    const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(nibble_bits, lo),
                                          _mm256_shuffle_epi8(nibble_bits, hi));
    const __m256i count = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, ones8), ones16);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k));
    acc_pop = _mm256_add_epi32(acc_pop, _mm256_mullo_epi32(count, w));
    acc_w = _mm256_add_epi32(acc_w, w);
  }
  alignas(32) uint32_t lanes_pop[8], lanes_w[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_pop), acc_pop);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_w), acc_w);
  uint32_t pop = 0, w = 0;
  for (int i = 0; i < 8; ++i) pop += lanes_pop[i], w += lanes_w[i];
  sum = 32u * w - pop;
  wsum = w;
  weighted_agreement(a, b, k, words, weights, sum, wsum);
}

// For AVX-512 processors with VPOPCNTDQ: sixteen words at a time, the last
// (or only) block of a run of words through masked loads. Runs `rows` runs
// of `words` words, run r at a + 4 r a_stride and b + 4 r b_stride, with the
// weights back to back (run r uses weights r x words onwards).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt"))) void
agreement_avx512(const unsigned char* a, int32_t a_stride, const unsigned char* b,
                 int32_t b_stride, int32_t rows, int32_t words, const uint32_t* weights,
                 uint32_t& sum, uint32_t& wsum) {
  __m512i acc_pop = _mm512_setzero_si512(), acc_w = _mm512_setzero_si512();
  for (int32_t r = 0; r < rows; ++r) {
    const unsigned char* pa = a + 4 * static_cast<ptrdiff_t>(a_stride) * r;
    const unsigned char* pb = b + 4 * static_cast<ptrdiff_t>(b_stride) * r;
    const uint32_t* pw = weights + static_cast<ptrdiff_t>(words) * r;
    for (int32_t k = 0; k < words; k += 16) {
      const int32_t left = words - k;
      const __mmask16 m = left >= 16 ? static_cast<__mmask16>(0xFFFF)
                                     : static_cast<__mmask16>((1u << left) - 1);
      const __m512i x = _mm512_xor_si512(_mm512_maskz_loadu_epi32(m, pa + 4 * k),
                                         _mm512_maskz_loadu_epi32(m, pb + 4 * k));
      const __m512i w = _mm512_maskz_loadu_epi32(m, pw + k);
      acc_pop = _mm512_add_epi32(acc_pop, _mm512_mullo_epi32(_mm512_popcnt_epi32(x), w));
      acc_w = _mm512_add_epi32(acc_w, w);
    }
  }
  // Lanes folded in halves (GCC 12's reduce intrinsic trips its own
  // uninitialised-value warning): the popcounts in the low half, the weights
  // in the high half, then pairs within each half.
  // (The zero-masked forms: the plain ones start from an undefined value.)
  const __mmask8 all8 = 0xFF;
  const __mmask16 all16 = 0xFFFF;
  __m512i v = _mm512_add_epi32(_mm512_maskz_shuffle_i64x2(all8, acc_pop, acc_w, 0x44),
                               _mm512_maskz_shuffle_i64x2(all8, acc_pop, acc_w, 0xEE));
  v = _mm512_add_epi32(v, _mm512_maskz_shuffle_i64x2(all8, v, v, 0xB1));
  v = _mm512_add_epi32(v, _mm512_maskz_shuffle_epi32(all16, v, _MM_PERM_BADC));
  v = _mm512_add_epi32(v, _mm512_maskz_shuffle_epi32(all16, v, _MM_PERM_CDAB));
  const __mmask8 all4 = 0xF;
  const uint32_t pop =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(all4, v, 0)));
  const uint32_t w =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(all4, v, 2)));
  sum = 32u * w - pop;
  wsum = w;
}

// One run of words (what GFMatch compares): whole blocks of sixteen words
// through plain loads, the tail through masked loads, two accumulators
// folded in halves.
QMFV_AVX512_CODE_BEGIN
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt"))) void
agreement_avx512_run(const unsigned char* a, const unsigned char* b, int32_t words,
                     const uint32_t* weights, uint32_t& sum, uint32_t& wsum) {
  __m512i acc_pop = _mm512_setzero_si512(), acc_w = _mm512_setzero_si512();
  int32_t k = 0;
  for (; k + 16 <= words; k += 16) {
    const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(a + 4 * k), _mm512_loadu_si512(b + 4 * k));
    const __m512i w = _mm512_loadu_si512(weights + k);
    acc_pop = _mm512_add_epi32(acc_pop, _mm512_mullo_epi32(_mm512_popcnt_epi32(x), w));
    acc_w = _mm512_add_epi32(acc_w, w);
  }
  if (k < words) {
    const __mmask16 m = static_cast<__mmask16>((1u << (words - k)) - 1);
    const __m512i x = _mm512_xor_si512(_mm512_maskz_loadu_epi32(m, a + 4 * k),
                                       _mm512_maskz_loadu_epi32(m, b + 4 * k));
    const __m512i w = _mm512_maskz_loadu_epi32(m, weights + k);
    acc_pop = _mm512_add_epi32(acc_pop, _mm512_mullo_epi32(_mm512_popcnt_epi32(x), w));
    acc_w = _mm512_add_epi32(acc_w, w);
  }
  // Popcounts in the low 256 bits, weights in the high, then halves of each.
  const __m512i v = _mm512_add_epi32(_mm512_shuffle_i64x2(acc_pop, acc_w, 0x44),
                                     _mm512_shuffle_i64x2(acc_pop, acc_w, 0xEE));
  __m256i lo = _mm512_castsi512_si256(v), hi = _mm512_extracti64x4_epi64(v, 1);
  // lo: pop lanes 0..3 + 4..7 pairs; fold both at once.
  __m256i p = _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x20),
                               _mm256_permute2x128_si256(lo, hi, 0x31));
  p = _mm256_add_epi32(p, _mm256_shuffle_epi32(p, 0x4E));
  p = _mm256_add_epi32(p, _mm256_shuffle_epi32(p, 0xB1));
  const uint32_t pop = static_cast<uint32_t>(_mm256_extract_epi32(p, 0));
  const uint32_t wt = static_cast<uint32_t>(_mm256_extract_epi32(p, 4));
  sum = 32u * wt - pop;
  wsum = wt;
}
QMFV_AVX512_CODE_END

// The agreements of several column shifts in one pass over the rows (rows
// of at most 16 words, at most 8 shifts): each grid row of both codes is
// loaded once, and each shift lines the words up by a lane permutation.
constexpr int kShiftLanes = 16;
constexpr int kMaxShiftsAtOnce = 8;

QMFV_AVX512_CODE_BEGIN

// N shifts, a constant, so that the accumulators stay in registers.
template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt"))) void
agreement_shifts_n(const unsigned char* a, const unsigned char* b, int32_t columns, int32_t rows,
                   const uint32_t* weights, const int* shifts, uint32_t* sums, uint32_t* wsums) {
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __mmask16 row_mask = static_cast<__mmask16>((1u << columns) - 1);
  __m512i idx[N];
  __mmask16 keep[N];
  int width[N];
  bool a_moves[N];
  __m512i acc_pop[N], acc_w[N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const int k = shifts[i];
    width[i] = columns - (k < 0 ? -k : k);
    a_moves[i] = k < 0;
    idx[i] = _mm512_add_epi32(iota, _mm512_set1_epi32(k < 0 ? -k : k));
    keep[i] = static_cast<__mmask16>((1u << width[i]) - 1);
    acc_pop[i] = _mm512_setzero_si512();
    acc_w[i] = _mm512_setzero_si512();
  }
  for (int32_t r = 0; r < rows; ++r) {
    const __m512i va = _mm512_maskz_loadu_epi32(row_mask, a + 4 * static_cast<ptrdiff_t>(columns) * r);
    const __m512i vb = _mm512_maskz_loadu_epi32(row_mask, b + 4 * static_cast<ptrdiff_t>(columns) * r);
  #pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
      // Shift k compares a's column c - k with b's column c for k < 0, and
      // a's column c with b's column c + k otherwise (c below the width).
      const __m512i x = a_moves[i] ? _mm512_xor_si512(_mm512_permutexvar_epi32(idx[i], va), vb)
                                   : _mm512_xor_si512(va, _mm512_permutexvar_epi32(idx[i], vb));
      const __m512i w =
          _mm512_maskz_loadu_epi32(keep[i], weights + static_cast<ptrdiff_t>(width[i]) * r);
      acc_pop[i] = _mm512_add_epi32(acc_pop[i], _mm512_mullo_epi32(_mm512_popcnt_epi32(x), w));
      acc_w[i] = _mm512_add_epi32(acc_w[i], w);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const uint32_t pop = static_cast<uint32_t>(_mm512_reduce_add_epi32(acc_pop[i]));
    const uint32_t w = static_cast<uint32_t>(_mm512_reduce_add_epi32(acc_w[i]));
    sums[i] = 32u * w - pop;
    wsums[i] = w;
  }
}

// The shifted agreements two grid rows at a time, for shifts whose rows
// are at most 8 words wide: lanes 0..7 hold row r, lanes 8..15 row r + 1,
// lined up from two loads by a two-source permutation; the weights come
// laid out the same way (gabor_pair_weights), zero in every unused lane.
template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt"))) void
agreement_pairs_n(const unsigned char* a, const unsigned char* b, int32_t columns, int32_t rows,
                  const uint32_t* pair_weights, const int* shifts, const uint32_t* wsums,
                  uint32_t* sums) {
  const int32_t total = columns * rows, pairs = (rows + 1) / 2;
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i second = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  // Lane j of the first half: word j of the row; of the second: columns + j.
  const __m512i fixed = _mm512_add_epi32(lane, _mm512_mullo_epi32(second, _mm512_set1_epi32(columns)));
  __m512i idx[N], acc[N];
  bool a_moves[N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const int k = shifts[i];
    a_moves[i] = k < 0;
    idx[i] = _mm512_add_epi32(fixed, _mm512_set1_epi32(k < 0 ? -k : k));
    acc[i] = _mm512_setzero_si512();
  }
  const auto mask_of = [](int32_t n) {
    return n >= 16 ? static_cast<__mmask16>(0xFFFF)
                   : n <= 0 ? static_cast<__mmask16>(0) : static_cast<__mmask16>((1u << n) - 1);
  };
  for (int32_t rp = 0; rp < pairs; ++rp) {
    const int32_t base = 2 * rp * columns, left = total - base;
    const __mmask16 mlo = mask_of(left), mhi = mask_of(left - 16);
    const ptrdiff_t hi_at = mhi != 0 ? 4 * static_cast<ptrdiff_t>(base + 16) : 0;
    const __m512i alo = _mm512_maskz_loadu_epi32(mlo, a + 4 * static_cast<ptrdiff_t>(base));
    const __m512i ahi = _mm512_maskz_loadu_epi32(mhi, a + hi_at);
    const __m512i blo = _mm512_maskz_loadu_epi32(mlo, b + 4 * static_cast<ptrdiff_t>(base));
    const __m512i bhi = _mm512_maskz_loadu_epi32(mhi, b + hi_at);
    const __m512i af = _mm512_permutex2var_epi32(alo, fixed, ahi);
    const __m512i bf = _mm512_permutex2var_epi32(blo, fixed, bhi);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
      const __m512i x = a_moves[i]
                            ? _mm512_xor_si512(_mm512_permutex2var_epi32(alo, idx[i], ahi), bf)
                            : _mm512_xor_si512(af, _mm512_permutex2var_epi32(blo, idx[i], bhi));
      const __m512i w = _mm512_loadu_si512(pair_weights + 16 * (static_cast<ptrdiff_t>(i) * pairs + rp));
      acc[i] = _mm512_add_epi32(acc[i], _mm512_mullo_epi32(_mm512_popcnt_epi32(x), w));
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i)
    sums[i] = 32u * wsums[i] - static_cast<uint32_t>(_mm512_reduce_add_epi32(acc[i]));
}

void agreement_shifts_avx512(const unsigned char* a, const unsigned char* b, int32_t columns,
                             int32_t rows, const uint32_t* weights, const int* shifts, int n,
                             uint32_t* sums, uint32_t* wsums) {
  switch (n) {
    case 1: return agreement_shifts_n<1>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 2: return agreement_shifts_n<2>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 3: return agreement_shifts_n<3>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 4: return agreement_shifts_n<4>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 5: return agreement_shifts_n<5>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 6: return agreement_shifts_n<6>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 7: return agreement_shifts_n<7>(a, b, columns, rows, weights, shifts, sums, wsums);
    case 8: return agreement_shifts_n<8>(a, b, columns, rows, weights, shifts, sums, wsums);
    default: return;  // n is 0 (nothing to do) or beyond the one-pass form's reach
  }
}

QMFV_AVX512_CODE_END

enum class MatchForm { Generic, Popcnt, Avx2, Avx512 };

MatchForm match_form() { return static_cast<MatchForm>(cpu_path()); }
#endif

}  // namespace

namespace {

void agreement_portable(const unsigned char* a, const unsigned char* b, int32_t words,
                        const uint32_t* weights, uint32_t& sum, uint32_t& wsum) {
  sum = wsum = 0;
  weighted_agreement(a, b, 0, words, weights, sum, wsum);
}

}  // namespace

GaborAgreementFn gabor_agreement_fn(int form) {
#if defined(QMFV_MATCH_DISPATCH)
  const MatchForm f = form < 0 ? match_form() : static_cast<MatchForm>(form);
  if (f == MatchForm::Avx512) return agreement_avx512_run;
  if (f == MatchForm::Avx2) return agreement_avx2;
  if (f == MatchForm::Popcnt) return agreement_popcnt;
#else
  (void)form;
#endif
  return agreement_portable;
}

void gabor_agreement(const unsigned char* a, const unsigned char* b, int32_t words,
                     const uint32_t* weights, uint32_t& sum, uint32_t& wsum, int form) {
  gabor_agreement_fn(form)(a, b, words, weights, sum, wsum);
}

int gabor_agreement_best_form() {
#if defined(QMFV_MATCH_DISPATCH)
  return static_cast<int>(cpu_best_path());
#else
  return 0;
#endif
}

void gabor_agreement_rows(const unsigned char* a, int32_t a_stride, const unsigned char* b,
                          int32_t b_stride, int32_t rows, int32_t words, const uint32_t* weights,
                          uint32_t& sum, uint32_t& wsum, int form) {
#if defined(QMFV_MATCH_DISPATCH)
  const MatchForm f = form < 0 ? match_form() : static_cast<MatchForm>(form);
  if (f == MatchForm::Avx512)
    return agreement_avx512(a, a_stride, b, b_stride, rows, words, weights, sum, wsum);
#endif
  uint32_t s = 0, w = 0;
  for (int32_t r = 0; r < rows; ++r) {
    uint32_t rs = 0, rw = 0;
    gabor_agreement(a + 4 * static_cast<ptrdiff_t>(a_stride) * r,
                    b + 4 * static_cast<ptrdiff_t>(b_stride) * r, words,
                    weights + static_cast<ptrdiff_t>(words) * r, rs, rw, form);
    s += rs;
    w += rw;
  }
  sum = s;
  wsum = w;
}

void gabor_agreement_shifts(const unsigned char* a, const unsigned char* b, int32_t columns,
                            int32_t rows, const uint32_t* weights, const int* shifts, int n,
                            uint32_t* sums, uint32_t* wsums, int form) {
#if defined(QMFV_MATCH_DISPATCH)
  const MatchForm f = form < 0 ? match_form() : static_cast<MatchForm>(form);
  if (f == MatchForm::Avx512 && columns >= 1 && columns <= kShiftLanes && n <= kMaxShiftsAtOnce)
    return agreement_shifts_avx512(a, b, columns, rows, weights, shifts, n, sums, wsums);
#endif
  for (int i = 0; i < n; ++i) {
    const int k = shifts[i];
    gabor_agreement_rows(a + 4 * (k < 0 ? -k : 0), columns, b + 4 * (k > 0 ? k : 0), columns, rows,
                         columns - (k < 0 ? -k : k), weights, sums[i], wsums[i], form);
  }
}

bool gabor_pairs_supported(int32_t columns, int32_t rows, const int* shifts, int n, int form) {
#if defined(QMFV_MATCH_DISPATCH)
  const MatchForm f = form < 0 ? match_form() : static_cast<MatchForm>(form);
  if (f != MatchForm::Avx512 || n < 1 || n > kMaxShiftsAtOnce || columns < 1 || rows < 1)
    return false;
  for (int i = 0; i < n; ++i) {
    const int k = shifts[i] < 0 ? -shifts[i] : shifts[i];
    if (k < 1 || columns - k > 8 || columns + k + 8 > 32) return false;
  }
  return true;
#else
  (void)columns, (void)rows, (void)shifts, (void)n, (void)form;
  return false;
#endif
}

void gabor_pair_weights(const uint32_t* weights, int32_t columns, int32_t rows, const int* shifts,
                        int n, uint32_t* out) {
  const int32_t pairs = (rows + 1) / 2;
  for (int i = 0; i < n; ++i) {
    const int32_t w = columns - (shifts[i] < 0 ? -shifts[i] : shifts[i]);
    for (int32_t rp = 0; rp < pairs; ++rp) {
      uint32_t* lanes = out + 16 * (static_cast<ptrdiff_t>(i) * pairs + rp);
      for (int j = 0; j < 16; ++j) {
        const int32_t r = 2 * rp + j / 8, c = j % 8;
        lanes[j] = r < rows && c < w ? weights[static_cast<ptrdiff_t>(w) * r + c] : 0u;
      }
    }
  }
}

void gabor_agreement_pairs(const unsigned char* a, const unsigned char* b, int32_t columns,
                           int32_t rows, const uint32_t* pair_weights, const int* shifts, int n,
                           const uint32_t* wsums, uint32_t* sums) {
#if defined(QMFV_MATCH_DISPATCH)
#define QMFV_PAIRS_CASE(N) \
  case N: return agreement_pairs_n<N>(a, b, columns, rows, pair_weights, shifts, wsums, sums);
  switch (n) {
    QMFV_PAIRS_CASE(1)
    QMFV_PAIRS_CASE(2)
    QMFV_PAIRS_CASE(3)
    QMFV_PAIRS_CASE(4)
    QMFV_PAIRS_CASE(5)
    QMFV_PAIRS_CASE(6)
    QMFV_PAIRS_CASE(7)
    QMFV_PAIRS_CASE(8)
    default: return;
  }
#undef QMFV_PAIRS_CASE
#else
  (void)a, (void)b, (void)columns, (void)rows, (void)pair_weights, (void)shifts, (void)n,
      (void)wsums, (void)sums;
#endif
}

int32_t gabor_score(uint32_t sum, uint32_t wsum, int32_t length, int32_t scale, int32_t offset) {
  if (scale == 0) return QMFV_GABOR_NO_SCORE;
  const int32_t divisor = wdiv(wmul(static_cast<int32_t>(wsum), length), scale);
  if (divisor == 0) return QMFV_GABOR_NO_SCORE;
  return wsub(wdiv(static_cast<int32_t>(sum), divisor), offset / length);
}

GaborScorer::GaborScorer(uint32_t wsum, int32_t length, int32_t scale, int32_t offset) {
  if (scale == 0 || length == 0) return;
  divisor_ = wdiv(wmul(static_cast<int32_t>(wsum), length), scale);
  offset_q_ = offset / length;
  // With m = ceil(2^64 / d) = 2^64 / d + e (0 <= e < 1), a m / 2^64 exceeds
  // a / d by less than a / 2^64 < 1 / d for every a below 2^32, which never
  // carries a quotient past the next integer: floor(a m / 2^64) = floor(a / d).
  if (divisor_ >= 2) reciprocal_ = UINT64_MAX / static_cast<uint64_t>(divisor_) + 1;
}

namespace {

// The scorers of the last few (weight sum, length, scale, offset) seen by
// Match: callers compare with the same weights and parameters again and
// again, so the divisions of gabor_score become one multiplication. A slot
// is filled once (empty -> being written -> ready, the fields published by
// the release store) and never changed; with every slot taken by other
// parameters the score is divided out as before.
struct ScorerSlot {
  std::atomic<int> state{0};  // 0 empty, 1 being written, 2 ready
  uint32_t wsum = 0;
  int32_t length = 0, scale = 0, offset = 0;
  GaborScorer scorer;
};
constexpr int kScorerSlots = 8;
ScorerSlot scorer_slots[kScorerSlots];

int32_t remembered_score(uint32_t sum, uint32_t wsum, int32_t length, int32_t scale,
                         int32_t offset) {
  for (ScorerSlot& slot : scorer_slots) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state == 2) {
      if (slot.wsum == wsum && slot.length == length && slot.scale == scale &&
          slot.offset == offset)
        return slot.scorer.score(sum);
      continue;
    }
    if (state == 0 && slot.state.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
      slot.wsum = wsum;
      slot.length = length;
      slot.scale = scale;
      slot.offset = offset;
      slot.scorer = GaborScorer(wsum, length, scale, offset);
      slot.state.store(2, std::memory_order_release);
      return slot.scorer.score(sum);
    }
  }
  return gabor_score(sum, wsum, length, scale, offset);
}

void agreement(const unsigned char* a, const unsigned char* b, int32_t words,
               const uint32_t* weights, uint32_t& sum, uint32_t& wsum) {
  gabor_agreement(a, b, words, weights, sum, wsum, -1);
}

}  // namespace
}  // namespace qmfv

using namespace qmfv;

extern "C" {

int32_t Match(const unsigned char* a, const unsigned char* b, int32_t length, int32_t columns,
              const uint32_t* weights, int32_t scale, int32_t offset) {
  (void)columns;
  if (!a || !b || !weights || length <= 0 || length % 4 != 0) return QMFV_GABOR_NO_SCORE;
  uint32_t sum = 0, wsum = 0;
  agreement(a, b, length / 4, weights, sum, wsum);
  return remembered_score(sum, wsum, length, scale, offset);
}

int32_t GFMatch(const unsigned char* a, const unsigned char* b, int32_t length, int32_t columns,
                const uint32_t* weights, int32_t scale, int32_t offset) {
  return Match(a, b, length, columns, weights, scale, offset);
}

int32_t Match1(const unsigned char* a, const unsigned char* b, int32_t length, int32_t columns,
               const uint32_t* weights, int32_t scale, int32_t offset) {
  if (!a || !b || !weights || length <= 0 || length % 4 != 0) return QMFV_GABOR_NO_SCORE;
  const int32_t words = length / 4;
  uint32_t sum = 0, wsum = 0;
  for (int32_t k = 0; k < words; ++k) {
    const uint16_t a0 = rd_u16(a + 4 * k), a1 = rd_u16(a + 4 * k + 2);
    const uint16_t b0 = rd_u16(b + 4 * k), b1 = rd_u16(b + 4 * k + 2);
    const uint32_t w0 = weights[2 * k], w1 = weights[2 * k + 1];
    const uint32_t agree = w1 * (16u - popcount32(static_cast<uint32_t>(a1 ^ b1))) +
                           w0 * (16u - popcount32(static_cast<uint32_t>(a0 ^ b0)));
    sum += agree;
    wsum += w0 + w1;
    qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagGabor, "[%04X,%04X,%2d]%-4d", a0, b0,
               static_cast<int>(w0), static_cast<int>(agree));
    if (columns > 0 && k % columns == columns - 1)
      qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagGabor, "\r\n");
  }
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagGabor, "\n");
  const int32_t divisor = score_divisor(a, b, length, weights, wsum, scale);
  const int32_t score =
      divisor == 0 ? QMFV_GABOR_NO_SCORE : wsub(wdiv(static_cast<int32_t>(sum), divisor), offset);
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagGabor, "count=%d, length=%d, fact=%d, w=%d, score=%d\n",
             static_cast<int>(sum), static_cast<int>(length), static_cast<int>(scale),
             static_cast<int>(wsum), static_cast<int>(score));
  return score;
}

}  // extern "C"
