// Small hand-made sensor images for the detector tests: a bright finger band
// between two straight edges on a dark background, with a little texture so
// that the central window has the contrast of a real finger.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace fixture {

struct Band {
  int width = 320;
  int height = 240;
  double top = 70;       // top edge row at column 0
  double top_slope = 0;  // rows per column
  double bottom = 170;
  double bottom_slope = 0;
  int background = 8; 
  int centre = 150;      // brightness on the finger axis
  int rim = 95;          // brightness just inside the edges
  int texture = 12;      // amplitude of the deterministic texture
  int edge_blur = 0;     // rows over which an edge ramps up (0: a step)
  uint64_t seed = 7;
};

// The band image, row-major, top row first.
inline std::vector<uint8_t> paint(const Band& b) {
  std::vector<uint8_t> px(static_cast<size_t>(b.width) * b.height);
  qmfvtest::Rng rng(b.seed);
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      const double t = b.top + b.top_slope * x;
      const double u = b.bottom + b.bottom_slope * x;
      double v = b.background;
      // Distance inside the band from the nearer edge, in rows.
      const double inside = std::min(y - t, u - y);
      if (inside >= 0) {
        const double pos = (y - t) / (u - t);  // 0 at the top edge, 1 at the bottom
        const double shape = std::sin(3.14159265358979 * pos);
        double level = b.rim + (b.centre - b.rim) * shape;
        if (b.edge_blur > 0 && inside < b.edge_blur)
          level = b.background + (level - b.background) * (inside + 0.5) / b.edge_blur;
        const double tex = b.texture * (static_cast<int>(rng.below(2001)) - 1000) / 1000.0;
        v = level + tex * (inside >= 3 ? 1.0 : 0.0);
      } else {
        v = b.background + static_cast<int>(rng.below(3)) - 1;
      }
      px[static_cast<size_t>(y) * b.width + x] =
          static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
    }
  }
  return px;
}

struct DetectorDeleter {
  void operator()(FingerDetector* d) const { DFinal(d); }
};
using DetectorPtr = std::unique_ptr<FingerDetector, DetectorDeleter>;

// Runs DDetect with standard output captured; returns the code.
inline int detect(FingerDetector* d, std::vector<uint8_t>& image, FingerRegion& region,
                  std::string* out = nullptr) {
  testing::internal::CaptureStdout();
  const int code = DDetect(d, image.data(), &region);
  std::string text = testing::internal::GetCapturedStdout();
  if (out != nullptr) *out = text;
  return code;
}

}  // namespace fixture
