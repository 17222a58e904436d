// Image processing as its neighbours use it: the photometric normalisers
// (NormalizeForEachPixel0 for the vein image, NormalizeForEachPixel,
// SelfQuotientImageWithGlobalHistEq and StretchContrast for the Gabor input),
// the rotation and halving (CreateRotateImage2d for the detector's
// normalisation, ScaleImageHalf for the vein image) and the grey-level
// stretch of the detector (imageStrenthGrayAuto). They are exported and
// declared once, in the public header; this header is where a neighbour
// states that it depends on image processing. Line fits are in
// imgproc/linefit.h.
#pragma once

#include "qmfv.h"
