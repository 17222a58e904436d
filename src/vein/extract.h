// Vein pattern extraction: the disc mask, the local darkness test, the
// neighbourhood filters and the quality rating.
#pragma once

#include <cstdint>

namespace qmfv {

constexpr int kDiscMaxRadius = 10;
constexpr int kDiscTableSize = 512;
// Widest image fvextract accepts: 255 block columns of 2 pixels plus the border.
constexpr int kVeinMaxWidth = 2 * kDiscMaxRadius + 2 * 255 + 1;

// The constant disc mask of radius 0..10 (kDiscTableSize bytes), or null.
const uint8_t* disc_mask(int radius);

// Section size fvextract writes for this geometry, or FV_ERR_ARGUMENT when
// the radius or the image size is unsupported.
int vein_section_size(int width, int height, int radius);

// Local darkness test over the whole image: pixels at least `radius` away from
// every edge become 255 when at most `max_count` disc pixels are not brighter
// than them by more than `tolerance`; everything else becomes 0. The geometry
// must be one vein_section_size accepts.
void vein_darkness(const uint8_t* image, uint8_t* veins, int width, int height, int radius,
                   int tolerance, int max_count);

// Horizontal fill and trim: one in-place raster pass over a 0/255 image of at
// most kVeinMaxWidth columns.
void vein_fill_trim(uint8_t* veins, int width, int height);

// One in-place raster majority pass over a 0/255 image of at most
// kVeinMaxWidth columns (outer frame untouched).
void vein_majority(uint8_t* veins, int width, int height);

// Inner and edge pixel rating of a vein image (fvqlt without argument checks).
int vein_quality(const uint8_t* veins, int width, int height);

// The debug picture's quality bar: the first q pixels from the start of row 2
// and from the start of row 1 become 255; a run longer than a row continues
// into the next rows and stops at the last pixel of the image.
void vein_quality_bar(uint8_t* veins, int width, int height, int q);

}  // namespace qmfv
