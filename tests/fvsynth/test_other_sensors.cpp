// The generator's kinds of other sensors: a housing with a black level,
// fingers shifted far along their length, bands that touch the border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fvsynth.h"
#include "model.h"

namespace {

using fvsynth::Image;
using fvsynth::Kind;

fvsynth::Params params(Kind kind, uint64_t seed = 11) {
  fvsynth::Params p;
  p.seed = seed;
  p.kind = kind;
  return p;
}

int row_mean(const Image& img, int y) {
  int64_t s = 0;
  for (int x = 0; x < img.width; ++x) s += img.pixels[static_cast<size_t>(y) * img.width + x];
  return static_cast<int>(s / img.width);
}

// The housing is the ordinary capture behind plates and a black level: the
// darkest rows lie at the black level (15 to 20, give or take the noise),
// the border rows are the plates' grey, and below the plates the finger is
// the ordinary finger lifted by the black level.
TEST(FvsynthOtherSensors, HousingHasPlatesBarsAndABlackLevel) {
  for (int f = 0; f < 10; ++f) {
    SCOPED_TRACE("finger " + std::to_string(f));
    const Image housed = fvsynth::capture(params(Kind::Housing), f, 0);
    const Image plain = fvsynth::capture(params(Kind::Ordinary), f, 0);
    std::vector<int> means(240);
    for (int y = 0; y < 240; ++y) means[static_cast<size_t>(y)] = row_mean(housed, y);
    const int darkest = *std::min_element(means.begin() + 25, means.end() - 25);
    EXPECT_GE(darkest, 14);
    EXPECT_LE(darkest, 21);
    EXPECT_GE(means[0], 5);
    EXPECT_LE(means[0], 30);
    EXPECT_GE(means[239], 18);
    EXPECT_LE(means[239], 42);
    // A bright bar within the first 25 rows and the last 25.
    EXPECT_GE(*std::max_element(means.begin(), means.begin() + 25), 60);
    EXPECT_GE(*std::max_element(means.end() - 25, means.end()), 60);
    // The side sum of the detector is far above its limit of 210.
    int side = 0;
    for (int y = 0; y < 10; ++y) side += means[static_cast<size_t>(y)] + means[static_cast<size_t>(239 - y)];
    EXPECT_GT(side, 300);
    // Row 120 (inside the finger): the ordinary finger on top of the black
    // level, b + v (255 - b) / 255.
    const int v = row_mean(plain, 120);
    EXPECT_NEAR(row_mean(housed, 120), darkest + v * (255 - darkest) / 255, 3);
    EXPECT_GT(row_mean(housed, 120), v);
  }
}

// Shifted captures lie up to 7.5 % of the width either way along the
// finger (ordinary ones up to 10 pixels), and they do use that range.
TEST(FvsynthOtherSensors, ShiftedPlacementsSpanFifteenPercent) {
  for (int width : {320, 400}) {
    fvsynth::Params p = params(Kind::Shifted);
    p.width = width;
    p.height = width * 3 / 4;
    fvsynth::Generator::Model m;
    int64_t lo = 0, hi = 0;
    for (int f = 0; f < 10; ++f) {
      fvsynth::build_model(m, p, f);
      for (int c = 0; c < 20; ++c) {
        const int64_t ox = fvsynth::capture_placement(m, c).ox;
        lo = std::min(lo, ox);
        hi = std::max(hi, ox);
      }
    }
    const int64_t limit = int64_t{width} * 65536 * 75 / 1000;
    EXPECT_GE(lo, -limit);
    EXPECT_LE(hi, limit);
    EXPECT_GT(hi - lo, 2 * limit * 9 / 10) << "width " << width;
  }
}

// Touching bands run into one border: on that side the border rows are lit
// by the finger, on the other they are dark.
TEST(FvsynthOtherSensors, TouchingBandsLightOneBorder) {
  int top = 0, bottom = 0;
  for (int f = 0; f < 12; ++f)
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE("finger " + std::to_string(f) + " capture " + std::to_string(c));
      const Image img = fvsynth::capture(params(Kind::Touching), f, c);
      int t = 0, b = 0;
      for (int y = 0; y < 10; ++y) {
        t += row_mean(img, y);
        b += row_mean(img, 239 - y);
      }
      EXPECT_NE(t > 210, b > 210) << t << " " << b;
      EXPECT_LE(std::min(t, b), 30);
      top += t > b;
      bottom += b > t;
    }
  EXPECT_GT(top, 0);
  EXPECT_GT(bottom, 0);
}

}  // namespace
