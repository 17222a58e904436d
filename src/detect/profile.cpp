// Row and column profiles, the moving average, the edge-peak walk and the
// profile picture of the finger detector.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "detect/detector.h"
#include "qmfv.h"
#include "util/bitmap.h"
#include "util/diag.h"

namespace qmfv {

// The text is formatted into a fixed local buffer, so a message over 511 characters is cut short.
// The line break is added by the diag format afterwards and survives the cut.
void detector_say(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  diag(QMFV_DIAG_INFO, kDiagDetect, "%s\n", line);
}

// `picture` must have room for (width + 128) * height bytes: a bar per row on the left, the edge
// image from column 128 on. `profile` needs one value per row.
bool build_hist_picture(const uint8_t* edges, const uint8_t* profile, int width, int height,
                        int top, int bottom, uint8_t* picture) {
  if (edges == nullptr || profile == nullptr || picture == nullptr || width <= 0 || height <= 0)
    return false;
  const size_t pw = static_cast<size_t>(width) + 128;
  std::memset(picture, 0, pw * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture + pw * static_cast<size_t>(y);
    // Halving keeps the longest bar at 255 / 2 = 127 pixels, so column 127 stays black between
    // bars and image.
    std::memset(row, 255, profile[y] / 2);
    std::memcpy(row + 128, edges + static_cast<size_t>(width) * y, static_cast<size_t>(width));
  }
  for (int y : {top, bottom}) {
    // A row outside the picture, such as -1, is simply not marked.
    if (y < 0 || y >= height) continue;
    uint8_t* row = picture + pw * static_cast<size_t>(y);
    row[0] = row[1] = 128;
  }
  return true;
}

}  // namespace qmfv

extern "C" {

// Writes the rounded mean of columns x0 to x1 - 1 for each row. An empty range after clamping
// still fills `out` with zeros and returns `rows`.
int hist_v(const unsigned char* img, int stride, int rows, int x0, int x1, unsigned char* out) {
  if (img == nullptr || out == nullptr || stride <= 0 || rows <= 0) return 0;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, stride);
  const int n = x1 - x0;
  for (int y = 0; y < rows; ++y) {
    if (n <= 0) {
      out[y] = 0;
      continue;
    }
    const unsigned char* p = img + static_cast<size_t>(stride) * y + x0;
    int64_t sum = 0;
    for (int x = 0; x < n; ++x) sum += p[x];
    // Adding n / 2 rounds to nearest: sum 10 over 4 pixels gives (10 + 2) / 4 = 3.
    out[y] = static_cast<unsigned char>((sum + n / 2) / n);
  }
  return rows;
}

// Means are stored at the image column, so out[x0] is the first one written and entries outside
// the range keep their old values. The result is the mean of the whole area, taken from the exact
// sums and not from the rounded column means.
int hist_h(const unsigned char* img, int stride, int rows, int x0, int x1, unsigned char* out) {
  if (img == nullptr || out == nullptr || stride <= 0 || rows <= 0) return 0;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, stride);
  if (x1 <= x0) return 0;
  int64_t total = 0;
  for (int x = x0; x < x1; ++x) {
    int64_t sum = 0;
    for (int y = 0; y < rows; ++y) sum += img[static_cast<size_t>(stride) * y + x];
    out[x] = static_cast<unsigned char>((sum + rows / 2) / rows);
    total += sum;
  }
  const int64_t count = static_cast<int64_t>(x1 - x0) * rows;
  return static_cast<int>((total + count / 2) / count);
}

void smooth_data(unsigned char* data, int size, int radius) {
  if (data == nullptr || size <= 0 || radius <= 0) return;
  // Prefix sums of the original values give each window sum in constant time
  // (and serve as the copy the averages are computed from).
  std::vector<int64_t> prefix;
  try {
    prefix.assign(static_cast<size_t>(size) + 1, 0);
  } catch (...) {
    return;  // out of memory: data left unchanged
  }
  for (int i = 0; i < size; ++i) prefix[i + 1] = prefix[i] + data[i];
  for (int i = 0; i < size; ++i) {
    // The window shrinks at both ends: with radius 2, element 0 averages elements 0 to 2 and
    // divides by 3. The 64-bit sums keep a huge radius from overflowing.
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(i) - radius);
    const int64_t hi = std::min<int64_t>(size - 1, static_cast<int64_t>(i) + radius);
    const int64_t count = hi - lo + 1;
    const int64_t sum = prefix[hi + 1] - prefix[lo];
    data[i] = static_cast<unsigned char>((sum + count / 2) / count);
  }
}

// Walks from `start` towards `limit`, which is itself excluded, and returns the chosen peak. A
// peak counts once the values fall after it, so a rise still going at the end is ignored; without
// a peak the result is `start`.
int find_max(const unsigned char* data, int size, int start, int limit) {
  if (data == nullptr || size <= 0 || start < 0 || start >= size) return start;
  int best = data[start], best_pos = start, peaks = 0, prev = data[start];
  bool rising = true;
  const int64_t s = start, l = limit;
  if (limit > start) {
    const int end = std::min(limit, size);
    // For start 10 and limit 30 this is 30 - 10 = 20.
    const int64_t near_end = l - (l - s) / 2;  // positions below it are in the nearer half
    for (int pos = start + 1; pos < end; ++pos) {
      const int v = data[pos];
      if (rising && v < prev) {
        // A higher peak always wins. The second accepted peak may also be lower, if it is in the
        // nearer half and at least 7 above the value three places before it: after a peak of 90,
        // one of 80 preceded by 70 is taken. `best` then drops to 80, so a later 85 wins too.
        if (prev > best || (peaks == 1 && pos >= 5 && prev - data[pos - 4] >= 7 && pos < near_end)) {
          best = prev;
          best_pos = pos - 1;
          ++peaks;
        }
        rising = false;
      } else if (!rising && v > prev) {
        rising = true;
      }
      prev = v;
    }
  } else if (limit < start) {
    const int end = std::max(limit, -1);
    const int64_t near_end = l + (s - l) / 2;  // positions above it are in the nearer half
    for (int pos = start - 1; pos > end; --pos) {
      const int v = data[pos];
      if (rising && v < prev) {
        // Mirror of the forward test; pos < size - 4 keeps the look back at pos + 4 inside the
        // data.
        if (prev > best ||
            (peaks == 1 && pos < size - 4 && prev - data[pos + 4] >= 7 && pos > near_end)) {
          best = prev;
          best_pos = pos + 1;
          ++peaks;
        }
        rising = false;
      } else if (!rising && v > prev) {
        rising = true;
      }
      prev = v;
    }
  }
  return best_pos;
}

void hist_save(const unsigned char* edges, const unsigned char* profile, int width, int height,
               int top, int bottom, const char* name) {
  if (name == nullptr || width <= 0 || height <= 0) return;
  std::vector<unsigned char> picture;
  try {
    picture.resize((static_cast<size_t>(width) + 128) * static_cast<size_t>(height));
  } catch (...) {
    return;  // out of memory: no picture
  }
  if (!qmfv::build_hist_picture(edges, profile, width, height, top, bottom, picture.data())) return;
  WriteBitmap(picture.data(), static_cast<unsigned>(width) + 128, static_cast<unsigned>(height), name);
}

}  // extern "C"
