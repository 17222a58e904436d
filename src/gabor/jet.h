// Internals of the Gabor jet shared by the exported entry points, the
// template extractor and the tests.
#pragma once

#include <cstdint>

#include "qmfv.h"

namespace qmfv {

// True when the jet has a non-empty grid whose every position lies inside a
// width x height image.
bool jet_grid_fits(const GaborJet* jet, int32_t width, int32_t height);

// The separable fixed-point responses; the caller has checked the arguments
// (non-null, grid fits). Returns 0, or -3 when scratch memory runs out.
int jet_responses_fixed(const GaborJet* jet, int32_t width, int32_t height,
                        const unsigned char* image, int32_t* real, int32_t* imag);

}  // namespace qmfv
