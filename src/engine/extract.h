// The extraction pipeline: one sensor image becomes the sections of a
// single-capture template.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/handle.h"

namespace qmfv {

// Runs detection, normalisation, Gabor and vein extraction (and LBP when the
// handle's lbp_weight is above 0) on `image` (image_width x image_height
// bytes; the detector may stretch it in place; under a sensor profile with a
// housing or a black level a copy is used and `image` is left unchanged). `region` is the 28-byte
// finger region record, or null for one of the pipeline's own; it is not
// cleared first. The sections are written from out + 20 on; the header is
// never written.
//
// Returns the bytes written after the header (template_size - 20) on
// success; 0 when `out` is null and a finger was found; a detection code
// (-401 to -414); -4 when working memory runs out (also when the normaliser
// or the Gabor or vein extractor reports a failed allocation); -440 when the vein quality
// is below quality_threshold (the sections are written nevertheless);
// QMFV_ERR_IMAGE_SIZE when the handle's sensor size is not supported.
// Prints the progress lines of an extraction on standard output.
int extract_pipeline(QMFVEngine& h, uint8_t* image, FingerRegion* region, uint8_t* out);

// The image as the detector sees it under the handle's sensor profile: a
// copy of `image` whose housing rows and columns (given or estimated) hold
// the black level, and that black level for the side test. False when the
// copy cannot be allocated.
bool prepare_for_profile(const QMFVEngine& h, const uint8_t* image, std::vector<uint8_t>& prepared, int& black);

}  // namespace qmfv
