// 32-bit two's-complement helpers for the fixed-point geometry. Coordinates,
// sines, cosines and ratios are signed 32-bit values times 1024; their sums
// and products wrap on overflow, so every step goes through unsigned
// arithmetic, where wrapping is defined.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace qmfv::fx {

constexpr int32_t kOne = 1024;

constexpr int32_t wadd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wsub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wmul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// Signed division truncating toward zero. The one quotient that does not fit,
// INT32_MIN / -1, wraps to INT32_MIN instead of trapping. A zero divisor is
// the caller's business (every caller checks it first).
constexpr int32_t wdiv(int32_t a, int32_t b) {
  if (b == -1) return wneg(a);
  return a / b;
}

// Rounded division by 1024, halves away from zero: (v + 512) / 1024 for
// v >= 0, (v - 512) / 1024 otherwise (the sums wrap).
constexpr int32_t round1024(int32_t v) {
  return v >= 0 ? wadd(v, 512) / kOne : wsub(v, 512) / kOne;
}

// Truncates a double toward zero the way the x86-64 conversion instruction
// does: values outside the int32 range and NaN give INT32_MIN.
inline int32_t trunc_i32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace qmfv::fx
