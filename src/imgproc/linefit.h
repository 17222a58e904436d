// Least-squares line fitting (internal entry points).
#pragma once

#include <cstdint>

namespace qmfv {

// Outcome of a line fit or a correlation: the coefficient returned to the
// caller, and whether the points all lay on one row (a level line). For a
// level line the coefficient is reported as 1; callers that must act as if
// the coefficient were undefined (the edge comparison of the finger detector)
// look at `level`.
struct LineFitOutcome {
  float coefficient = 0.0f;
  bool level = false;
};

// LineFit with the level flag. Writes through intercept/slope when not null.
LineFitOutcome line_fit(const int* x, const int* y, int n, float* intercept, float* slope);

// LineFit2 with the level flag.
LineFitOutcome line_fit_robust(const int* x, const int* y, int n, float* intercept, float* slope,
                               float ref_slope);

}  // namespace qmfv
