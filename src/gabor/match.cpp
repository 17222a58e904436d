// Gabor code matching: weighted bit agreement of two codes, word by word.
//
// A word (4 bytes, one grid point) agrees in 32 - popcount(a XOR b) bit
// positions. The codes are read through byte loads, so they may start at any
// address and have any length; no aligned scratch copy is needed.

#include <cstdint>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gabor/match.h"
#include "qmfv.h"
#include "util/bytes.h"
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

enum class MatchForm { Generic, Popcnt, Avx2 };

MatchForm match_form() {
  static const MatchForm form = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return MatchForm::Avx2;
    if (__builtin_cpu_supports("popcnt")) return MatchForm::Popcnt;
    return MatchForm::Generic;
  }();
  return form;
}
#endif

}  // namespace

void gabor_agreement(const unsigned char* a, const unsigned char* b, int32_t words,
                     const uint32_t* weights, uint32_t& sum, uint32_t& wsum, int form) {
#if defined(QMFV_MATCH_DISPATCH)
  const MatchForm f = form < 0 ? match_form() : static_cast<MatchForm>(form);
  if (f == MatchForm::Avx2) return agreement_avx2(a, b, words, weights, sum, wsum);
  if (f == MatchForm::Popcnt) return agreement_popcnt(a, b, words, weights, sum, wsum);
#else
  (void)form;
#endif
  sum = wsum = 0;
  weighted_agreement(a, b, 0, words, weights, sum, wsum);
}

int gabor_agreement_best_form() {
#if defined(QMFV_MATCH_DISPATCH)
  return static_cast<int>(match_form());
#else
  return 0;
#endif
}

namespace {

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
  const int32_t divisor = score_divisor(a, b, length, weights, wsum, scale);
  if (divisor == 0) return QMFV_GABOR_NO_SCORE;
  return wsub(wdiv(static_cast<int32_t>(sum), divisor), offset / length);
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
