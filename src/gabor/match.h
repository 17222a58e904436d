// Internals of the Gabor code matching shared with the tests and benchmarks.
#pragma once

#include <cstdint>

#include "qmfv.h"
#include "util/wrap32.h"

namespace qmfv {

// Weighted agreement of `words` 32-bit code words: sum of weight x (32 -
// popcount(a XOR b)) and sum of the weights, modulo 2^32. form selects the
// build of the loop: 0 portable, 1 popcnt instruction, 2 AVX2, 3 AVX-512
// (the CpuPath numbers); -1 the path cpu_path() gives (what the matchers
// use). Only ask for a form up to gabor_agreement_best_form().
void gabor_agreement(const unsigned char* a, const unsigned char* b, int32_t words,
                     const uint32_t* weights, uint32_t& sum, uint32_t& wsum, int form);
int gabor_agreement_best_form();

// The build of gabor_agreement that form `form` selects (-1: cpu_path()
// now), for a caller making many comparisons with one choice.
using GaborAgreementFn = void (*)(const unsigned char* a, const unsigned char* b, int32_t words,
                                  const uint32_t* weights, uint32_t& sum, uint32_t& wsum);
GaborAgreementFn gabor_agreement_fn(int form);

// The agreement of `rows` runs of `words` words read in place: run r at
// a + 4 r a_stride and b + 4 r b_stride (strides in words), weighted by
// weights[r x words ...] back to back -- what gabor_agreement gives on the
// runs copied one after another, without the copies.
void gabor_agreement_rows(const unsigned char* a, int32_t a_stride, const unsigned char* b,
                          int32_t b_stride, int32_t rows, int32_t words, const uint32_t* weights,
                          uint32_t& sum, uint32_t& wsum, int form);

// The agreements of the column shifts shifts[0..n): for shift k (|k| below
// `columns`), gabor_agreement_rows over the codes cut to columns
// max(-k, 0).. of a and max(k, 0).. of b, columns - |k| words per grid row
// (codes of rows x columns words, rows back to back). One pass over the rows
// where the processor allows.
void gabor_agreement_shifts(const unsigned char* a, const unsigned char* b, int32_t columns,
                            int32_t rows, const uint32_t* weights, const int* shifts, int n,
                            uint32_t* sums, uint32_t* wsums, int form);

// The two-rows-at-a-time form of gabor_agreement_shifts, for shifts (none
// 0) whose cut rows are at most 8 words wide (AVX-512 only; ask
// gabor_pairs_supported). pair_weights comes from gabor_pair_weights (16 x
// n x ceil(rows / 2) words), wsums[i] is the sum of shift i's weights
// (the first (columns - |k|) x rows words); gives the sums only.
bool gabor_pairs_supported(int32_t columns, int32_t rows, const int* shifts, int n, int form);
void gabor_pair_weights(const uint32_t* weights, int32_t columns, int32_t rows, const int* shifts,
                        int n, uint32_t* out);
void gabor_agreement_pairs(const unsigned char* a, const unsigned char* b, int32_t columns,
                           int32_t rows, const uint32_t* pair_weights, const int* shifts, int n,
                           const uint32_t* wsums, uint32_t* sums);

// The score GFMatch gives for these sums over codes of `length` bytes
// (length a positive multiple of 4).
int32_t gabor_score(uint32_t sum, uint32_t wsum, int32_t length, int32_t scale, int32_t offset);

// gabor_score for a fixed sum of weights, length, scale and offset, with the
// division by the divisor made through a 64-bit reciprocal: the sum of the
// weights never depends on the codes, so a walk comparing one code with many
// finds the divisor once. score(sum) == gabor_score(sum, wsum, length,
// scale, offset) for every sum.
class GaborScorer {
 public:
  GaborScorer() = default;
  GaborScorer(uint32_t wsum, int32_t length, int32_t scale, int32_t offset);
  int32_t score(uint32_t sum) const;

 private:
  int32_t divisor_ = 0;     // 0: every score is QMFV_GABOR_NO_SCORE
  int32_t offset_q_ = 0;    // offset / length
  uint64_t reciprocal_ = 0;  // ceil(2^64 / divisor) when divisor >= 2, else 0
};

inline int32_t GaborScorer::score(uint32_t sum) const {
  if (divisor_ == 0) return QMFV_GABOR_NO_SCORE;
  const int32_t n = static_cast<int32_t>(sum);
  if (reciprocal_ == 0) return wsub(wdiv(n, divisor_), offset_q_);
  // Truncation toward zero: the quotient of the magnitude, signed back.
  const uint64_t a = n < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(n))
                           : static_cast<uint64_t>(n);
  const uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * reciprocal_) >> 64);
  const int32_t quotient = n < 0 ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
  return wsub(quotient, offset_q_);
}

}  // namespace qmfv
