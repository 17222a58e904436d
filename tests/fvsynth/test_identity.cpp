// Captures of one finger are more alike than captures of different fingers,
// and the straightened cut-out shows the same finger as the capture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fvsynth.h"
#include "support/testutil.h"

namespace {

using fvsynth::Image;

// A grey picture as doubles, w x h.
struct Plane {
  int w = 0, h = 0;
  std::vector<double> v;
  double at(int x, int y) const { return v[static_cast<size_t>(y * w + x)]; }
};

Plane reduce(const Image& img, int f) {
  Plane p;
  p.w = img.width / f;
  p.h = img.height / f;
  p.v.resize(static_cast<size_t>(p.w * p.h));
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      double s = 0;
      for (int a = 0; a < f; ++a)
        for (int b = 0; b < f; ++b) s += img.pixels[static_cast<size_t>((y * f + a) * img.width + x * f + b)];
      p.v[static_cast<size_t>(y * p.w + x)] = s / (f * f);
    }
  return p;
}

// The picture less its local mean over (2r + 1)^2 pixels: what is left are
// the veins and the noise.
Plane high_pass(const Plane& in, int r) {
  Plane out = in;
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      double s = 0;
      int n = 0;
      for (int a = std::max(0, y - r); a <= std::min(in.h - 1, y + r); ++a)
        for (int b = std::max(0, x - r); b <= std::min(in.w - 1, x + r); ++b) s += in.at(b, a), ++n;
      out.v[static_cast<size_t>(y * in.w + x)] = in.at(x, y) - s / n;
    }
  return out;
}

// The largest correlation coefficient of a and b shifted against each other
// by up to rx columns and ry rows, over their overlap.
double best_correlation(const Plane& a, const Plane& b, int rx, int ry) {
  double best = -1;
  for (int dy = -ry; dy <= ry; ++dy)
    for (int dx = -rx; dx <= rx; ++dx) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      int n = 0;
      for (int y = std::max(0, -dy); y < std::min(a.h, b.h - dy); ++y)
        for (int x = std::max(0, -dx); x < std::min(a.w, b.w - dx); ++x) {
          const double p = a.at(x, y), q = b.at(x + dx, y + dy);
          sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q, ++n;
        }
      const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
      if (n > 0 && var > 0) best = std::max(best, (sab - sa * sb / n) / std::sqrt(var));
    }
  return best;
}

TEST(FvsynthIdentity, VeinMapsOfOneFingerMatchEachOtherBetterThanAnyOtherFinger) {
  fvsynth::Params p;
  p.seed = 31;
  fvsynth::Generator g(p);
  constexpr int kFingers = 8, kCaptures = 3, kN = kFingers * kCaptures;
  std::vector<Plane> maps;
  for (int f = 0; f < kFingers; ++f)
    for (int c = 0; c < kCaptures; ++c) maps.push_back(reduce(g.vein_map(f, c), 4));
  std::vector<double> sim(kN * kN, 0);
  for (int i = 0; i < kN; ++i)
    for (int j = i + 1; j < kN; ++j) sim[i * kN + j] = sim[j * kN + i] = best_correlation(maps[i], maps[j], 6, 6);
  double genuine = 0, impostor = 0;
  int ng = 0, ni = 0;
  for (int i = 0; i < kN; ++i) {
    int best = -1;
    for (int j = 0; j < kN; ++j) {
      if (j == i) continue;
      if (best < 0 || sim[i * kN + j] > sim[i * kN + best]) best = j;
      if (i / kCaptures == j / kCaptures)
        genuine += sim[i * kN + j], ++ng;
      else
        impostor += sim[i * kN + j], ++ni;
    }
    // Each capture's closest match is another capture of the same finger.
    EXPECT_EQ(best / kCaptures, i / kCaptures) << "capture " << i;
  }
  EXPECT_GT(genuine / ng, impostor / ni + 0.25) << genuine / ng << " vs " << impostor / ni;
}

TEST(FvsynthIdentity, StraightenedCutOutsKeepTheFingerAcrossCaptures) {
  constexpr int kFingers = 8, kCaptures = 3, kSize = 64;
  std::vector<Plane> cut;
  for (int f = 0; f < kFingers; ++f)
    for (int c = 0; c < kCaptures; ++c) cut.push_back(high_pass(reduce(fvsynth::straightened(31, f, c, kSize), 1), 4));
  double genuine_min = 1, impostor_max = -1;
  for (size_t i = 0; i < cut.size(); ++i)
    for (size_t j = i + 1; j < cut.size(); ++j) {
      const double s = best_correlation(cut[i], cut[j], kSize / 8, 2);
      if (i / kCaptures == j / kCaptures)
        genuine_min = std::min(genuine_min, s);
      else
        impostor_max = std::max(impostor_max, s);
    }
  EXPECT_GT(genuine_min, impostor_max + 0.2) << genuine_min << " vs " << impostor_max;
}

// A level cut of a capture made without knowing where the finger lies: in
// every column the rows between the first and the last pixel brighter than a
// third of that column's brightest, resampled to size x size over the columns
// 10 ... width - 11.
Plane crude_cut(const Image& img, int size) {
  Plane p;
  p.w = p.h = size;
  p.v.resize(static_cast<size_t>(size * size));
  for (int i = 0; i < size; ++i) {
    const int x = 10 + (img.width - 20) * (2 * i + 1) / (2 * size);
    int peak = 0;
    for (int y = 0; y < img.height; ++y) peak = std::max<int>(peak, img.pixels[static_cast<size_t>(y * img.width + x)]);
    int top = 0, bottom = img.height - 1;
    while (top < bottom && img.pixels[static_cast<size_t>(top * img.width + x)] * 3 < peak) ++top;
    while (bottom > top && img.pixels[static_cast<size_t>(bottom * img.width + x)] * 3 < peak) --bottom;
    const double margin = 0.06 * (bottom - top);
    for (int j = 0; j < size; ++j) {
      const double y = top + margin + (bottom - top - 2 * margin) * (j + 0.5) / size;
      const int y0 = std::clamp(static_cast<int>(y), 0, img.height - 2);
      const double t = y - y0;
      p.v[static_cast<size_t>(j * size + i)] = (1 - t) * img.pixels[static_cast<size_t>(y0 * img.width + x)] +
                                                t * img.pixels[static_cast<size_t>((y0 + 1) * img.width + x)];
    }
  }
  return p;
}

TEST(FvsynthIdentity, StraightenedShowsTheCapturedFinger) {
  constexpr int kFingers = 8, kSize = 64;
  fvsynth::Params p;
  p.seed = 31;
  fvsynth::Generator g(p);
  std::vector<Plane> truth;
  for (int f = 0; f < kFingers; ++f) truth.push_back(high_pass(reduce(g.straightened(f, 1, kSize), 1), 4));
  for (int f = 0; f < kFingers; ++f) {
    const Plane cut = high_pass(crude_cut(g.capture(f, 1), kSize), 4);
    double own = 0, other = -1;
    for (int k = 0; k < kFingers; ++k) {
      const double s = best_correlation(cut, truth[static_cast<size_t>(k)], kSize / 8, 3);
      if (k == f)
        own = s;
      else
        other = std::max(other, s);
    }
    EXPECT_GT(own, other + 0.25) << "finger " << f << ": " << own << " vs " << other;
  }
}

}  // namespace
