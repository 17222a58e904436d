// The Gabor extractor as its neighbours use it. The engine creates a context
// with GFInit, reads its grid and template size with GFInfo, extracts the
// 288-byte bit code of a 128 x 128 normalised image with GFExtract, compares
// two codes with GFMatch and frees the context with GFFinal. Those functions
// are exported and declared once, in the public header; this header is where
// a neighbour states that it depends on the Gabor extractor. The context
// record itself (gabor/extract.h) stays inside src/gabor.
#pragma once

#include "qmfv.h"
