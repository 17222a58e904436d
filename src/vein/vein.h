// The vein extractor as its neighbours use it. The engine fixes the disc
// masks with fvtemp_init, sizes the vein section with fvtempsize and extracts
// a section and its quality from a 128 x 128 image with fvextract (all
// exported, declared once in the public header). Matching two sections and
// merging captures go through vein/match.h; the section layout is in
// vein/compress.h.
#pragma once

#include "qmfv.h"
