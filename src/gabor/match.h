// Internals of the Gabor code matching shared with the tests and benchmarks.
#pragma once

#include <cstdint>

namespace qmfv {

// Weighted agreement of `words` 32-bit code words: sum of weight x (32 -
// popcount(a XOR b)) and sum of the weights, modulo 2^32. form selects the
// build of the loop: 0 portable, 1 popcnt instruction, 2 AVX2, 3 AVX-512
// (the CpuPath numbers); -1 the path cpu_path() gives (what the matchers
// use). Only ask for a form up to gabor_agreement_best_form().
void gabor_agreement(const unsigned char* a, const unsigned char* b, int32_t words,
                     const uint32_t* weights, uint32_t& sum, uint32_t& wsum, int form);
int gabor_agreement_best_form();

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

// The score GFMatch gives for these sums over codes of `length` bytes
// (length a positive multiple of 4).
int32_t gabor_score(uint32_t sum, uint32_t wsum, int32_t length, int32_t scale, int32_t offset);

}  // namespace qmfv
