// Measurements of a sensor image taken the way the finger detector takes
// them: the grey statistics of the central window, the border rows, and the
// dark-to-bright edge response of its six column strips. The tests use them to
// check that synthetic captures pass (or fail) those checks for the intended
// reason, independently of the detector's own code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fvsynth.h"

namespace sensorstats {

struct Window {
  int low = 0;   // first level at which the count from below exceeds a twelfth
  int high = 0;  // first level at which the count from above exceeds a sixth
  int mean = 0;
  int contrast() const { return high - low; }
};

// Rows 90 ... h - 91, columns 40 ... w - 41.
inline Window central_window(const fvsynth::Image& img) {
  int hist[256] = {0};
  long sum = 0;
  int total = 0;
  for (int y = 90; y <= img.height - 91; ++y)
    for (int x = 40; x <= img.width - 41; ++x) {
      const uint8_t v = img.pixels[static_cast<size_t>(y * img.width + x)];
      ++hist[v];
      sum += v;
      ++total;
    }
  Window w;
  w.mean = total > 0 ? static_cast<int>(sum / total) : 0;
  int acc = 0;
  for (int v = 0; v <= 254; ++v) {
    acc += hist[v];
    if (acc > total / 12) {
      w.low = v;
      break;
    }
  }
  w.high = 255;
  acc = 0;
  for (int v = 255; v >= 1; --v) {
    acc += hist[v];
    if (acc > total / 6) {
      w.high = v;
      break;
    }
  }
  return w;
}

// Which brightness-and-contrast verdict the window gets: 0 passes, else the
// detector's code (-410 too bright, -411 too dark, -412 flat, -413 harsh).
inline int brightness_verdict(const Window& w) {
  if (w.high >= 245) return -410;
  if (w.low <= 10) return -411;
  if (w.contrast() <= 20) return -412;
  if (w.contrast() >= 171) return -413;
  return 0;
}

// Rounded mean of columns x0 ... x1 - 1 of each row.
inline std::vector<int> row_means(const std::vector<uint8_t>& px, int w, int h, int x0, int x1) {
  std::vector<int> out(static_cast<size_t>(h));
  const int n = x1 - x0;
  for (int y = 0; y < h; ++y) {
    int s = 0;
    for (int x = x0; x < x1; ++x) s += px[static_cast<size_t>(y * w + x)];
    out[static_cast<size_t>(y)] = (s + n / 2) / n;
  }
  return out;
}

// Sum of the row means (columns 0 ... h - 2) of the ten top and ten bottom rows.
inline int side_sum(const fvsynth::Image& img) {
  const std::vector<int> p = row_means(img.pixels, img.width, img.height, 0, std::min(img.height - 1, img.width));
  int s = 0;
  for (int i = 0; i < 10; ++i) s += p[static_cast<size_t>(i)] + p[static_cast<size_t>(img.height - 1 - i)];
  return s;
}

// Edge response of one strip: per row, the mean over the strip's columns of
// outer / 15 + (inner - outer) * inner * 2 / (outer + 2000), clamped to 0 ... 255,
// inner being the three pixels toward the middle (the row itself twice) and
// outer the four away from it; then a centred moving average over 5 rows.
inline std::vector<int> strip_profile(const fvsynth::Image& img, int x0, int x1) {
  const int w = img.width, h = img.height;
  auto p = [&](int x, int y) { return static_cast<int>(img.pixels[static_cast<size_t>(y * w + x)]); };
  std::vector<uint8_t> edge(static_cast<size_t>(w * h), 0);
  for (int x = x0; x < x1; ++x) {
    for (int y = 4; y < h / 2; ++y) {
      const int inner = 2 * p(x, y) + p(x, y + 1) + p(x, y + 2);
      const int outer = p(x, y - 1) + p(x, y - 2) + p(x, y - 3) + p(x, y - 4);
      edge[static_cast<size_t>(y * w + x)] =
          static_cast<uint8_t>(std::clamp(outer / 15 + ((inner - outer) * inner * 2) / (outer + 2000), 0, 255));
    }
    for (int y = h / 2; y < h - 4; ++y) {
      const int inner = 2 * p(x, y) + p(x, y - 1) + p(x, y - 2);
      const int outer = p(x, y + 1) + p(x, y + 2) + p(x, y + 3) + p(x, y + 4);
      edge[static_cast<size_t>(y * w + x)] =
          static_cast<uint8_t>(std::clamp(outer / 15 + ((inner - outer) * inner * 2) / (outer + 2000), 0, 255));
    }
  }
  const std::vector<int> raw = row_means(edge, w, h, x0, x1);
  std::vector<int> out(raw.size());
  for (int i = 0; i < h; ++i) {
    int s = 0, n = 0;
    for (int j = std::max(0, i - 2); j <= std::min(h - 1, i + 2); ++j) s += raw[static_cast<size_t>(j)], ++n;
    out[static_cast<size_t>(i)] = (s + n / 2) / n;
  }
  return out;
}

// The two edges of one strip, searched from the dark outside toward the
// middle (rows 18 ... 119 and 222 ... 121 of 240): each edge is the first
// dark-to-bright step, the peak of the response after it first reaches 20.
// Also the strongest response of each range.
struct StripEdges {
  int centre = 0;           // centre column of the strip
  int top = 0, bottom = 0;  // rows of the edge peaks (0 / last row: none found)
  int top_strength = 0, bottom_strength = 0;
  int top_max = 0, bottom_max = 0;  // rows of the strongest responses
  // The band as the detector would report it: the rows just inside both
  // peaks, each pulled inward by a thirteenth of the distance less one.
  int pulled_top() const { return top + 1 + (bottom - top - 2) / 13 - 1; }
  int pulled_bottom() const { return bottom - 1 - (bottom - top - 2) / 13 + 1; }
  int height_before_pull() const { return bottom - top - 2; }
  int height() const { return pulled_bottom() - pulled_top(); }
};

// The first peak walking from `start` by `step` (+1 or -1) up to `limit`
// (exclusive) once the response has reached 20; `start` when there is none.
inline int first_peak(const std::vector<int>& prof, int start, int step, int limit) {
  int i = start;
  while (i != limit && prof[static_cast<size_t>(i)] < 20) i += step;
  if (i == limit) return start;
  while (i + step != limit && prof[static_cast<size_t>(i + step)] >= prof[static_cast<size_t>(i)]) i += step;
  return i;
}

// The six strips of the search region (columns 10 ... w - 11).
inline std::vector<StripEdges> strip_edges(const fvsynth::Image& img, std::vector<std::vector<int>>* profiles = nullptr) {
  std::vector<StripEdges> out;
  const int left = 10, span = img.width - 20;
  const int first = 18, last = img.height - 18, mid = (17 + 17 + img.height - 34) / 2;
  for (int s = 0; s < 6; ++s) {
    const int x0 = left + span * s / 6, x1 = x0 + span / 6;
    const std::vector<int> prof = strip_profile(img, x0, x1);
    StripEdges e;
    e.centre = (x0 + x1 + 1) / 2;
    e.top = first_peak(prof, first, 1, mid);
    e.bottom = first_peak(prof, last, -1, mid);
    e.top_strength = prof[static_cast<size_t>(e.top)];
    e.bottom_strength = prof[static_cast<size_t>(e.bottom)];
    e.top_max = static_cast<int>(std::max_element(prof.begin() + first, prof.begin() + mid) - prof.begin());
    e.bottom_max = static_cast<int>(std::max_element(prof.begin() + mid + 1, prof.begin() + last + 1) - prof.begin());
    out.push_back(e);
    if (profiles != nullptr) profiles->push_back(prof);
  }
  return out;
}

// Least-squares slope of y over x.
inline double slope(const std::vector<int>& x, const std::vector<int>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += static_cast<double>(x[i]) * x[i];
    sxy += static_cast<double>(x[i]) * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

}  // namespace sensorstats
