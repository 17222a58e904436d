// The Gabor extractor as its neighbours use it. The engine creates a context
// with GFInit, reads its grid and template size with GFInfo, extracts the
// 288-byte bit code of a 128 x 128 normalised image with GFExtract, compares
// two codes with GFMatch and frees the context with GFFinal. Those functions
// are exported and declared once, in the public header; this header is where
// a neighbour states that it depends on the Gabor extractor. The context
// record itself (gabor/extract.h) stays inside src/gabor.
#pragma once

#include <cstdint>

#include "qmfv.h"

namespace qmfv {

// GFInfo codes of the settings a neighbour reads.
constexpr int32_t kGaborInfoTemplateSize = 0x10001;
constexpr int32_t kGaborInfoColumns = 0x10002;
constexpr int32_t kGaborInfoRows = 0x10003;
constexpr int32_t kGaborInfoWidth = 0x10004;
constexpr int32_t kGaborInfoHeight = 0x10005;
constexpr int32_t kGaborInfoOrientations = 0x10006;
constexpr int32_t kGaborInfoFirstScale = 0x10007;
constexpr int32_t kGaborInfoScales = 0x10008;

}  // namespace qmfv
