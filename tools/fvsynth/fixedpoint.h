// Integer building blocks of the synthetic finger generator: a fixed random
// generator, stream keys, fixed-point trigonometry, square roots, smoothing
// weights and hashed value noise. Everything that decides a pixel value is
// integer arithmetic, so the same arguments give the same bytes with every
// compiler, optimisation level and machine.
//
// Fixed-point formats used throughout:
//   Q16  coordinates and lengths in pixels (65536 = one pixel)
//   Q12  factors and fractions (4096 = 1.0)
//   Q8   grey levels (256 = one grey level)
//   Q30  sines and cosines
#pragma once

#include <cstdint>

namespace fvsynth::fx {

constexpr int64_t kOne16 = 65536;
constexpr int32_t kOne12 = 4096;
constexpr int64_t kOne30 = int64_t{1} << 30;
// pi in Q30, rounded.
constexpr int64_t kPi30 = 3373259426;

// The splitmix64 finaliser: a bijective 64-bit mixer.
constexpr uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Key of an independent random stream: the seed and up to four labels
// (purpose tag, finger, capture, frame ...).
constexpr uint64_t stream_key(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0,
                              uint64_t d = 0) {
  uint64_t k = mix64(seed + 0x9E3779B97F4A7C15ull);
  k = mix64(k ^ (a + 0x632BE59BD9B4E019ull));
  k = mix64(k ^ (b + 0x8CB92BA72F3D8DD7ull));
  k = mix64(k ^ (c + 0xD6E8FEB86659FD93ull));
  k = mix64(k ^ (d + 0xA0761D6478BD642Full));
  return k;
}

// xoshiro256** seeded through splitmix64.
class Rng {
 public:
  explicit Rng(uint64_t key) {
    uint64_t x = key;
    for (uint64_t& w : s_) {
      x += 0x9E3779B97F4A7C15ull;
      w = mix64(x);
    }
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform integer in [lo, hi] (hi >= lo; the span stays far below 2^63).
  int64_t uniform(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int64_t>((next() >> 1) % span);
  }
  // True with probability num / den.
  bool chance(int num, int den) { return uniform(0, den - 1) < num; }
  // Approximately normal value with standard deviation `sigma` (any fixed
  // point), as the sum of four uniform 16-bit values (Irwin-Hall), bounded by
  // about 3.46 sigma.
  int64_t gauss(int64_t sigma) {
    const uint64_t r = next();
    const int64_t s = static_cast<int64_t>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) +
                                           ((r >> 32) & 0xFFFF) + (r >> 48)) -
                      131070;
    // The standard deviation of s is 65536 * sqrt(4 / 12) = 37837.
    return s * sigma / 37837;
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Arithmetic right shift that rounds to nearest (ties up), for any sign.
constexpr int64_t round_shift(int64_t v, int bits) {
  return (v + (int64_t{1} << (bits - 1))) >> bits;
}

// Floor division for a positive divisor.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (q * b > a) ? q - 1 : q;
}

constexpr int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Integer square root: the largest r with r * r <= v (v >= 0).
constexpr uint64_t isqrt(uint64_t v) {
  uint64_t r = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// Sine and cosine of an angle in Q30 radians, |angle| <= pi / 2, in Q30, by
// their Taylor series to the ninth and tenth power (error below 1e-6 there).
struct SinCos {
  int64_t sin;
  int64_t cos;
};
constexpr SinCos sincos30(int64_t a) {
  const int64_t a2 = (a * a) >> 30;
  // Horner form: sin = a (1 - a2/6 (1 - a2/20 (1 - a2/42 (1 - a2/72))))
  int64_t s = kOne30 - a2 / 72;
  s = kOne30 - ((a2 * s) >> 30) / 42;
  s = kOne30 - ((a2 * s) >> 30) / 20;
  s = kOne30 - ((a2 * s) >> 30) / 6;
  s = (a * s) >> 30;
  int64_t c = kOne30 - a2 / 90;
  c = kOne30 - ((a2 * c) >> 30) / 56;
  c = kOne30 - ((a2 * c) >> 30) / 30;
  c = kOne30 - ((a2 * c) >> 30) / 12;
  c = kOne30 - ((a2 * c) >> 30) / 2;
  return {s, c};
}

// Angle in Q30 radians from tenths of a degree.
constexpr int64_t decidegrees30(int64_t d) { return d * kPi30 / 1800; }

// Smoothstep 3t^2 - 2t^3 for t in Q12 (clamped to 0 ... 4096), result Q12.
constexpr int32_t smooth12(int64_t t) {
  t = clamp64(t, 0, kOne12);
  return static_cast<int32_t>((t * t * (3 * kOne12 - 2 * t)) >> 24);
}

// Smooth bump (1 - q)^2 of q = d^2 / r^2 in Q12, zero for q >= 1; result Q12.
constexpr int32_t bump12(int64_t q) {
  if (q >= kOne12 || q < 0) return q < 0 ? kOne12 : 0;
  const int64_t m = kOne12 - q;
  return static_cast<int32_t>((m * m) >> 12);
}

// Hashed lattice value in Q12, uniform in [-4096, 4095].
constexpr int32_t lattice(uint64_t key, int64_t ix, int64_t iy) {
  const uint64_t h = mix64(key ^ mix64(static_cast<uint64_t>(ix) * 0x9E3779B97F4A7C15ull +
                                       static_cast<uint64_t>(iy) * 0xC2B2AE3D27D4EB4Full));
  return static_cast<int32_t>(h >> 51) - 4096;
}

// Two-dimensional value noise at (x, y) given in Q16 lattice cells: the four
// surrounding lattice values blended with smoothstep weights. Q12 result in
// [-4096, 4095].
constexpr int32_t value_noise(uint64_t key, int64_t x16, int64_t y16) {
  const int64_t ix = x16 >> 16;
  const int64_t iy = y16 >> 16;
  const int32_t wx = smooth12((x16 & 0xFFFF) >> 4);
  const int32_t wy = smooth12((y16 & 0xFFFF) >> 4);
  const int64_t a = lattice(key, ix, iy);
  const int64_t b = lattice(key, ix + 1, iy);
  const int64_t c = lattice(key, ix, iy + 1);
  const int64_t d = lattice(key, ix + 1, iy + 1);
  const int64_t top = a + (((b - a) * wx) >> 12);
  const int64_t bottom = c + (((d - c) * wx) >> 12);
  return static_cast<int32_t>(top + (((bottom - top) * wy) >> 12));
}

// One-dimensional value noise (one lattice row of the above).
constexpr int32_t value_noise1(uint64_t key, int64_t x16) { return value_noise(key, x16, 0); }

}  // namespace fvsynth::fx
