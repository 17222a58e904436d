// Sensor housing handling for captures from other devices: the rows and
// columns along the image border that belong to the sensor's housing (plates,
// bars, the window frame) and the sensor's black level, either given or
// estimated from the image, and the preparation that hides the housing from
// the detector. The engine's own sensor needs none of this (every setting 0),
// and then nothing here runs.
#pragma once

#include <cstdint>

#include "detect/detector.h"

namespace qmfv {

// Housing settings. A field of -1 asks for an estimate from the image
// (columns are never estimated).
struct HousingSettings {
  int32_t top = 0;      // rows at the top that belong to the housing
  int32_t bottom = 0;   // rows at the bottom
  int32_t columns = 0;  // columns at the left and at the right (each side)
  int32_t black = 0;    // the sensor's black level, 0..255
};

// The settings with every estimate made: all fields 0 or more, rows at most
// a quarter of the image height, columns at most a quarter of its width.
struct HousingResolved {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t columns = 0;
  int32_t black = 0;
};

// Largest black level the estimate reports: darker than this the space
// beside a finger always is; a brighter "black" means the border is lit.
constexpr int kMaxEstimatedBlack = 40;
// A rise of the row profile by more than this many grey levels, walking from
// the finger outward past its darkest row, marks the start of the housing.
constexpr int kHousingRise = 8;
// Rows ignored on a side whose border rows are lit by the finger itself
// (a band that runs into the border) while the other side is dark: the
// detector's edge search starts at row 17 (from the top; likewise from the
// bottom), so that the step from the ignored rows to the finger lies just
// inside it and gives a clean, level edge.
constexpr int kTouchingRows = 20;

// Estimates what `want` leaves open (-1 fields) from the image and clamps
// the rest. The estimate walks the row profile (row means over the
// detector's search columns, smoothed over five rows) from the brightest row
// of the middle half outward to each border: the darkest row passed before
// the profile rises again by more than kHousingRise is the gap between
// finger and housing, and the rows beyond it are housing; the black level is
// the darker of the two gap rows (at most kMaxEstimatedBlack). A side whose
// walk reaches the border without a rise has no housing, unless its ten
// border rows are lit (their profile values above the black level sum to
// more than half the detector's side threshold) while the other side's are
// not: then the finger touches that border and kTouchingRows rows are
// ignored there.
HousingResolved resolve_housing(const FingerDetector& d, const uint8_t* image, const HousingSettings& want);

// Replaces the housing rows and columns of `image` by the black level.
void hide_housing(const FingerDetector& d, uint8_t* image, const HousingResolved& r);

}  // namespace qmfv
