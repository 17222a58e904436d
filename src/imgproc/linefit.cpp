// Least-squares line fits and the correlation coefficient of a point set.
#include "imgproc/linefit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qmfv.h"

namespace qmfv {

namespace {

// Sums of a point set. The products x*y, x*x and y*y are formed either as
// integers (LineFit) or as floats (LineRel) and accumulated in floats. Integer
// products are formed in 64 bits so that coordinates beyond the 16-bit range
// cannot overflow; within that range the result equals the 32-bit product.
struct Sums {
  float sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
};

template <bool kFloatProducts>
Sums accumulate(const int* x, const int* y, int n) {
  Sums s;
  for (int i = 0; i < n; ++i) {
    const float fx = static_cast<float>(x[i]);
    const float fy = static_cast<float>(y[i]);
    s.sx += fx;
    s.sy += fy;
    if constexpr (kFloatProducts) {
      s.sxy += fx * fy;
      s.sxx += fx * fx;
      s.syy += fy * fy;
    } else {
      const int64_t xi = x[i], yi = y[i];
      s.sxy += static_cast<float>(xi * yi);
      s.sxx += static_cast<float>(xi * xi);
      s.syy += static_cast<float>(yi * yi);
    }
  }
  return s;
}

bool all_equal(const int* v, int n) {
  for (int i = 1; i < n; ++i)
    if (v[i] != v[0]) return false;
  return true;
}

// The correlation coefficient of the sums, with its degenerate cases:
// no points or no spread in x: 0; points on one row (spread in x only): 1.
template <bool kFloatProducts>
LineFitOutcome correlation(const int* x, const int* y, int n, const Sums& s) {
  LineFitOutcome out;
  if (n <= 0 || all_equal(x, n)) return out;
  if (all_equal(y, n)) {
    out.coefficient = 1.0f;
    out.level = true;
    return out;
  }
  const float fn = static_cast<float>(n);
  const float num = s.sxy - s.sx * s.sy / fn;
  const float den = (s.syy - s.sy * s.sy / fn) * (s.sxx - s.sx * s.sx / fn);
  if (!(den > 0.0f)) return out;  // rounding on huge coordinates
  const double r = static_cast<double>(num) / std::sqrt(static_cast<double>(den));
  const float rf = static_cast<float>(r);
  if (std::isfinite(rf)) out.coefficient = rf;
  return out;
}

}  // namespace

LineFitOutcome line_fit(const int* x, const int* y, int n, float* intercept, float* slope) {
  if (x == nullptr || y == nullptr || n <= 0) {
    if (intercept != nullptr) *intercept = 0.0f;
    if (slope != nullptr) *slope = 0.0f;
    return LineFitOutcome{};
  }
  const Sums s = accumulate<false>(x, y, n);
  const float fn = static_cast<float>(n);
  float a = s.sy / fn;  // fallback: the level line through the mean row
  float b = 0.0f;
  if (!all_equal(x, n)) {
    const float d = fn * s.sxx - s.sx * s.sx;
    if (d != 0.0f) {
      const float bb = (fn * s.sxy - s.sx * s.sy) / d;
      const float aa = (s.sxx * s.sy - s.sx * s.sxy) / d;
      if (std::isfinite(aa) && std::isfinite(bb)) {
        a = aa;
        b = bb;
      }
    }
  }
  if (intercept != nullptr) *intercept = a;
  if (slope != nullptr) *slope = b;
  return correlation<false>(x, y, n, s);
}

LineFitOutcome line_fit_robust(const int* x, const int* y, int n, float* intercept, float* slope,
                               float ref_slope) {
  if (x == nullptr || y == nullptr || n <= 0) return line_fit(nullptr, nullptr, 0, intercept, slope);

  // Absolute deviation of the slope of the pair (i, j) from the reference.
  // A pair in one column says nothing about the slope and counts as 0.
  auto deviation = [&](int i, int j) -> float {
    const int lo = std::min(i, j), hi = std::max(i, j);
    const double dx = static_cast<double>(x[hi]) - static_cast<double>(x[lo]);
    if (dx == 0.0) return 0.0f;
    const double dy = static_cast<double>(y[hi]) - static_cast<double>(y[lo]);
    return std::fabs(static_cast<float>(static_cast<double>(ref_slope) - dy / dx));
  };
  // The point whose summed deviation is largest (strictly; the running
  // maximum starts at 0), leaving out `skip`; -1 when every sum is 0.
  auto outlier = [&](int skip) -> int {
    int best = -1;
    float best_sum = 0.0f;
    for (int i = 0; i < n; ++i) {
      if (i == skip) continue;
      float sum = 0.0f;
      for (int j = 0; j < n; ++j)
        if (j != i && j != skip) sum += deviation(i, j);
      if (sum > best_sum) {
        best_sum = sum;
        best = i;
      }
    }
    return best;
  };
  const int first = outlier(-1);
  const int second = outlier(first);

  int kx[20], ky[20];
  int kept = 0;
  for (int i = 0; i < n && i < 20; ++i) {
    if (i == second || (n >= 5 && i == first)) continue;
    kx[kept] = x[i];
    ky[kept] = y[i];
    ++kept;
  }
  return line_fit(kx, ky, kept, intercept, slope);
}

}  // namespace qmfv

extern "C" {

float LineFit(const int* x, const int* y, int n, float* intercept, float* slope) {
  return qmfv::line_fit(x, y, n, intercept, slope).coefficient;
}

float LineFit2(const int* x, const int* y, int n, float* intercept, float* slope, float refSlope) {
  return qmfv::line_fit_robust(x, y, n, intercept, slope, refSlope).coefficient;
}

float LineRel(const int* x, const int* y, int n) {
  if (x == nullptr || y == nullptr || n <= 0) return 0.0f;
  return qmfv::correlation<true>(x, y, n, qmfv::accumulate<true>(x, y, n)).coefficient;
}

}  // extern "C"
