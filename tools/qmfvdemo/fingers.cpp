#include "fingers.h"

#include <algorithm>
#include <cmath>

#if defined(QMFVDEMO_HAVE_FVSYNTH)
#include "fvsynth.h"
#endif

namespace qmfvdemo {

namespace {

// splitmix64: small, deterministic, the same on every machine.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  uint64_t s_;
};

// One vein: a gently curving path across the finger, described in finger
// coordinates (0..1) so that it can be drawn at any size and shift.
struct Vein {
  double x0, y0, x1, y1, bend, width, depth;
};

std::vector<Vein> veins_of(uint64_t seed, int finger) {
  Rng rng(seed * 1000003u + static_cast<uint64_t>(finger) * 7919u + 17u);
  std::vector<Vein> v;
  const int trunks = 3 + static_cast<int>(rng.next() % 2);
  for (int i = 0; i < trunks; ++i) {
    // Trunks run along the finger (left to right), branches leave them.
    const double y = rng.range(0.15, 0.85);
    v.push_back({-0.1, y, 1.1, y + rng.range(-0.3, 0.3), rng.range(-0.15, 0.15),
                 rng.range(0.020, 0.035), rng.range(45, 70)});
    const int branches = 1 + static_cast<int>(rng.next() % 3);
    for (int b = 0; b < branches; ++b) {
      const double bx = rng.range(0.1, 0.9);
      v.push_back({bx, y, bx + rng.range(-0.3, 0.3), y + rng.range(-0.5, 0.5),
                   rng.range(-0.1, 0.1), rng.range(0.012, 0.025), rng.range(30, 55)});
    }
  }
  return v;
}

// Distance from (px, py) to the quadratic curve of a vein (sampled).
double distance_to(const Vein& v, double px, double py) {
  const double mx = (v.x0 + v.x1) / 2 - (v.y1 - v.y0) * v.bend;
  const double my = (v.y0 + v.y1) / 2 + (v.x1 - v.x0) * v.bend;
  double best = 1e9;
  for (int i = 0; i <= 64; ++i) {
    const double t = i / 64.0, u = 1 - t;
    const double x = u * u * v.x0 + 2 * u * t * mx + t * t * v.x1;
    const double y = u * u * v.y0 + 2 * u * t * my + t * t * v.y1;
    best = std::min(best, std::hypot(px - x, py - y));
  }
  return best;
}

Finger drawn_finger(uint64_t seed, int finger, int capture, int size) {
  const std::vector<Vein> veins = veins_of(seed, finger);
  Rng rng(seed * 31u + static_cast<uint64_t>(finger) * 1009u + static_cast<uint64_t>(capture) * 131u);
  // Each capture sees the finger a little shifted, brighter or darker.
  const double dx = capture == 0 ? 0 : rng.range(-0.05, 0.05);
  const double dy = capture == 0 ? 0 : rng.range(-0.05, 0.05);
  const double gain = capture == 0 ? 1 : rng.range(0.9, 1.1);
  Finger f;
  f.size = size;
  f.pixels.resize(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double fx = static_cast<double>(x) / size + dx;
      const double fy = static_cast<double>(y) / size + dy;
      // Bright in the middle of the finger, darker towards its edges.
      double v = 170 + 40 * std::cos((fy - 0.5) * 2.4);
      for (const Vein& vein : veins) {
        const double d = distance_to(vein, fx, fy) / vein.width;
        if (d < 3) v -= vein.depth * std::exp(-d * d);
      }
      v = v * gain + rng.range(-6, 6);
      f.pixels[static_cast<size_t>(y) * size + x] =
          static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    }
  }
  return f;
}

}  // namespace

Finger normalised_finger(uint64_t seed, int finger, int capture, int size) {
#if defined(QMFVDEMO_HAVE_FVSYNTH)
  const fvsynth::Image img = fvsynth::straightened(seed, finger, capture, size);
  Finger f;
  f.size = size;
  f.pixels = img.pixels;
  if (img.width == size && img.height == size &&
      f.pixels.size() == static_cast<size_t>(size) * size)
    return f;
#endif
  return drawn_finger(seed, finger, capture, size);
}

const char* finger_source() {
#if defined(QMFVDEMO_HAVE_FVSYNTH)
  return "the synthetic finger generator";
#else
  return "the demo's own vein drawings";
#endif
}

}  // namespace qmfvdemo
