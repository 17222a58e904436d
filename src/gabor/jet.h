// Internals of the Gabor jet shared by the exported entry points, the
// template extractor and the tests.
#pragma once

#include <cstdint>

#include "qmfv.h"

namespace qmfv {

// True when the jet has a non-empty grid whose every position lies inside a
// width x height image.
bool jet_grid_fits(const GaborJet* jet, int32_t width, int32_t height);

// The separable fixed-point responses in their straightforward form, step by
// step as GaborJetGetResponses documents them; the caller has checked the
// arguments (non-null, grid fits). Returns 0, or -3 when scratch memory runs
// out. GaborJetGetResponses uses it when the fast form does not apply; the
// tests hold the fast form to it bit for bit.
int jet_responses_reference(const GaborJet* jet, int32_t width, int32_t height,
                            const unsigned char* image, int32_t* real, int32_t* imag);

// The fast form (16-bit horizontal factors, column-major buffers), bit-exact
// with the reference; applies when every x factor of the orientations up to
// 90 degrees fits in 16 bits, which holds for the engine's bank.
// form: 0 the SSE2 build, 1 the AVX2 build (only up to
// jet_fast_best_form()), -1 the best one the processor runs.
bool jet_fast_applies(const GaborJet* jet);
int jet_fast_best_form();
int jet_responses_fast(const GaborJet* jet, int32_t width, int32_t height,
                       const unsigned char* image, int32_t* real, int32_t* imag, int form = -1);

}  // namespace qmfv
