// Internals of the Gabor code matching shared with the tests and benchmarks.
#pragma once

#include <cstdint>

namespace qmfv {

// Weighted agreement of `words` 32-bit code words: sum of weight x (32 -
// popcount(a XOR b)) and sum of the weights, modulo 2^32. form selects the
// build of the loop: 0 portable, 1 popcnt instruction, 2 AVX2; -1 the best
// one the processor runs (what the matchers use). Only ask for a form up to
// gabor_agreement_best_form().
void gabor_agreement(const unsigned char* a, const unsigned char* b, int32_t words,
                     const uint32_t* weights, uint32_t& sum, uint32_t& wsum, int form);
int gabor_agreement_best_form();

}  // namespace qmfv
