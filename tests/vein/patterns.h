// Small deterministic picture makers for the vein tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../support/testutil.h"

namespace veintest {

// Draws a thick line from (x0, y0) to (x1, y1) with value `v`.
inline void thick_line(std::vector<uint8_t>& img, int w, int h, double x0, double y0, double x1,
                       double y1, double radius, uint8_t v) {
  const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0) * 2) + 1;
  const int rr = static_cast<int>(std::ceil(radius));
  for (int s = 0; s <= steps; ++s) {
    const double cx = x0 + (x1 - x0) * s / steps, cy = y0 + (y1 - y0) * s / steps;
    for (int dy = -rr; dy <= rr; ++dy)
      for (int dx = -rr; dx <= rr; ++dx) {
        const int x = static_cast<int>(std::lround(cx)) + dx;
        const int y = static_cast<int>(std::lround(cy)) + dy;
        if (x < 0 || y < 0 || x >= w || y >= h || dx * dx + dy * dy > radius * radius) continue;
        img[y * w + x] = v;
      }
  }
}

// A finger-like grey image: a bright ground with a gentle gradient, a few dark
// branching lines of a few pixels width, and noise.
inline std::vector<uint8_t> grey_veins(uint64_t seed, int w, int h) {
  qmfvtest::Rng rng(seed);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img[y * w + x] = static_cast<uint8_t>(150 + (x * 40) / std::max(w, 1) + rng.below(30));
  std::vector<uint8_t> dark(img.size(), 0);
  const int lines = 4 + static_cast<int>(rng.below(4));
  for (int i = 0; i < lines; ++i) {
    const double x0 = rng.below(static_cast<uint32_t>(w)), y0 = rng.below(static_cast<uint32_t>(h));
    const double x1 = rng.below(static_cast<uint32_t>(w)), y1 = rng.below(static_cast<uint32_t>(h));
    thick_line(dark, w, h, x0, y0, x1, y1, 1.5 + rng.below(3), 1);
  }
  for (size_t i = 0; i < img.size(); ++i)
    if (dark[i]) img[i] = static_cast<uint8_t>(60 + rng.below(50));
  return img;
}

// A 0/255 grid of thick random lines inside [x0, x1) x [y0, y1).
inline std::vector<uint8_t> vein_grid(uint64_t seed, int w, int h, int x0, int y0, int x1,
                                      int y1, int lines) {
  qmfvtest::Rng rng(seed);
  std::vector<uint8_t> g(static_cast<size_t>(w) * h, 0);
  std::vector<uint8_t> part(g.size(), 0);
  for (int i = 0; i < lines; ++i) {
    const auto px = [&] { return x0 + 1.0 + rng.below(static_cast<uint32_t>(x1 - x0 - 2)); };
    const auto py = [&] { return y0 + 1.0 + rng.below(static_cast<uint32_t>(y1 - y0 - 2)); };
    const double ax = px(), ay = py(), bx = px(), by = py();
    thick_line(part, w, h, ax, ay, bx, by, 1.0 + rng.below(2), 255);
  }
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) g[y * w + x] = part[y * w + x];
  return g;
}

}  // namespace veintest
