// Internals of the photometric normalisation shared with the tests.
#pragma once

#include <cstdint>

namespace qmfv {

// One output pixel of NormalizeForEachPixel: centre pixel p, window sum S,
// sum of squares Q and pixel count N (N >= 1), target mean M and deviation D.
uint8_t normalize_pixel(int32_t p, int32_t S, int32_t Q, int32_t N, int32_t M, int32_t D);

}  // namespace qmfv
