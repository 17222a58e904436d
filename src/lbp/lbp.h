// The LBP coding as its neighbours use it: the engine builds the tables with
// lbp_init, codes its work image with image_lbp1 and stores the block
// histograms of lbp_hist (exported, declared once in the public header).
// Below: the internals the histogram code and the file tools share.
#pragma once

#include <cstdint>

#include "qmfv.h"

namespace qmfv::lbp {

constexpr int kLabels = 58;  // uniform codes, labels 1..58

// Label of a pattern code, 0 until lbp_init has run.
int label_of(uint8_t code);

// Bytes of the LBP file histogram of a width x height image (blocks of 20 x 16
// at steps 10 and 8), 0 when no block fits. Saturates instead of overflowing.
int64_t file_hist_bytes(int32_t width, int32_t height);

}  // namespace qmfv::lbp
