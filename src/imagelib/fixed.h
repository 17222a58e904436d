// Fixed-point helpers of the geometry, the interpolation and the warps.
// Coordinates, sines, cosines and ratios are signed 32-bit values times 1024;
// their sums and products wrap on overflow through the helpers of
// util/wrap32.h, re-exported here.
#pragma once

#include <climits>
#include <cstdint>

#include "util/wrap32.h"

namespace qmfv::fx {

using qmfv::wadd;
using qmfv::wdiv;
using qmfv::wmul;
using qmfv::wneg;
using qmfv::wsub;

constexpr int32_t kOne = 1024;       // the fixed-point 1.0
constexpr uint32_t kOneU = 1024u;    // the same, for the unsigned ratios

// Rounded division by 1024, halves away from zero: (v + 512) / 1024 for
// v >= 0, (v - 512) / 1024 otherwise (the sums wrap).
inline int32_t round1024(int32_t v) {
  return v >= 0 ? wadd(v, 512) / kOne : wsub(v, 512) / kOne;
}

// Truncates a double toward zero the way the x86-64 conversion instruction
// does: values outside the int32 range and NaN give INT32_MIN.
inline int32_t trunc_i32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Rounds half away from zero to an integer (INT32_MIN when out of range).
inline int32_t round_half_away(double v) { return trunc_i32(v >= 0 ? v + 0.5 : v - 0.5); }

}  // namespace qmfv::fx
