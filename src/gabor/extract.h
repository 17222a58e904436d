// Internals of the Gabor template extractor shared with the tests and the
// model trainer (tools/gabortrain).
#pragma once

#include <cstdint>

#include "qmfv.h"

namespace qmfv {
constexpr int32_t kGaborMaxPositions = 100;  // grid positions per axis
}  // namespace qmfv

// The Gabor context, fields in the order of the extractor's settings. Opaque
// to the host, which reads it only through GFInfo.
struct GFContext {
  int32_t width;
  int32_t height;
  int32_t self_quotient_on;
  int32_t self_quotient_radius;
  int32_t averaging_on;
  int32_t local_norm_on;
  int32_t local_norm_radius;
  int32_t points;  // nx x ny
  int32_t first_scale;
  float scale_step;
  int32_t scales;
  int32_t orientations;
  int32_t nx;
  int32_t ny;
  uint32_t xpos[qmfv::kGaborMaxPositions];
  uint32_t ypos[qmfv::kGaborMaxPositions];
  GaborJet* jet;
  int32_t template_size;
};

namespace qmfv {

// Largest integer whose square does not exceed e.
uint64_t isqrt64(uint64_t e);

// The preprocessing chain of the extractor (contrast stretch at 1 percent,
// then local normalisation with the context's settings) into a new image the
// caller releases with FreeByteImage; the empty image when memory runs out.
ByteImage gabor_preprocess(const GFContext* ctx, ByteImage input);

// The response records of ExtractResponses: per grid point, the norm and the
// V magnitudes. Returns 0, or the negative code of GaborJetGetResponses (-1
// null argument, -2 grid does not fit the image, -3 out of memory).
int gabor_responses(double* records, ByteImage image, const GaborJet* jet);

}  // namespace qmfv
