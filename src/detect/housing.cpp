// Sensor housing: estimate of housing rows and black level, and the
// preparation that hides the housing from the detector.
#include "detect/housing.h"

#include <algorithm>
#include <cstring>

#include "qmfv.h"

namespace qmfv {

namespace {

// Result of one walk from the finger's brightest row to a border.
struct Walk {
  int rows = 0;        // housing rows beyond the darkest row (0: none found)
  int darkest = 255;   // value of the darkest row passed
  bool rise = false;   // the profile rose again before the border
};

// Walks profile[start + step], profile[start + 2 step], ... to the border
// (row 0 for step -1, row h - 1 for step +1). Ties of the darkest value move
// toward the border, so that flat dark rows count as gap, not housing.
Walk walk(const uint8_t* profile, int h, int start, int step) {
  Walk w;
  int dark_row = start;
  w.darkest = profile[start];
  for (int y = start + step; y >= 0 && y < h; y += step) {
    if (profile[y] <= w.darkest) {
      w.darkest = profile[y];
      dark_row = y;
    } else if (w.darkest <= kMaxEstimatedBlack && profile[y] > w.darkest + kHousingRise) {
      // A rise counts only once the walk has left the finger for the dark
      // space beside it: inside the finger, joints and veins rise and fall.
      w.rise = true;
      break;
    }
  }
  if (w.rise) w.rows = step < 0 ? dark_row : h - 1 - dark_row;
  return w;
}

}  // namespace

HousingResolved resolve_housing(const FingerDetector& d, const uint8_t* image, const HousingSettings& want) {
  const int h = d.image_height, w = d.image_width;
  HousingResolved r;
  if (want.top < 0 || want.bottom < 0 || want.black < 0) {
    uint8_t profile[kDetectMaxHeight];
    hist_v(image, w, h, d.detect_left, d.detect_left + d.detect_span_x, profile);
    smooth_data(profile, h, 2);
    int centre = h / 4;
    for (int y = h / 4; y < (3 * h) / 4; ++y)
      if (profile[y] > profile[centre]) centre = y;
    const Walk up = walk(profile, h, centre, -1);
    const Walk down = walk(profile, h, centre, +1);
    const int black = std::min({up.darkest, down.darkest, kMaxEstimatedBlack});
    // A border lit by the finger itself, not by the housing: its ten border
    // rows alone use more than half of the side test's allowance above the
    // black level.
    int sum_top = 0, sum_bottom = 0;
    for (int y = 0; y < 10; ++y) {
      sum_top += profile[y] - black;
      sum_bottom += profile[h - 1 - y] - black;
    }
    const bool lit_top = !up.rise && 2 * sum_top > d.detect_threshold_side;
    const bool lit_bottom = !down.rise && 2 * sum_bottom > d.detect_threshold_side;
    r.top = up.rows;
    r.bottom = down.rows;
    if (lit_top && !lit_bottom) r.top = kTouchingRows;
    if (lit_bottom && !lit_top) r.bottom = kTouchingRows;
    r.black = black;
  }
  if (want.top >= 0) r.top = want.top;
  if (want.bottom >= 0) r.bottom = want.bottom;
  if (want.black >= 0) r.black = want.black;
  r.columns = std::max(want.columns, 0);
  r.top = std::min(r.top, h / 4);
  r.bottom = std::min(r.bottom, h / 4);
  r.columns = std::min(r.columns, w / 4);
  r.black = std::clamp(r.black, 0, 255);
  return r;
}

void hide_housing(const FingerDetector& d, uint8_t* image, const HousingResolved& r) {
  const int h = d.image_height, w = d.image_width;
  const uint8_t black = static_cast<uint8_t>(r.black);
  const size_t stride = static_cast<size_t>(w);
  std::memset(image, black, stride * static_cast<size_t>(r.top));
  std::memset(image + stride * static_cast<size_t>(h - r.bottom), black, stride * static_cast<size_t>(r.bottom));
  if (r.columns > 0) {
    for (int y = r.top; y < h - r.bottom; ++y) {
      uint8_t* row = image + stride * static_cast<size_t>(y);
      std::memset(row, black, static_cast<size_t>(r.columns));
      std::memset(row + w - r.columns, black, static_cast<size_t>(r.columns));
    }
  }
}

}  // namespace qmfv
