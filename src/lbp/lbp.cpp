// Uniform local-binary-pattern coding, block histograms and histogram scores.
//
// The transition and label tables are computed once (a function-local static,
// so concurrent first uses are safe) and become visible only after lbp_init
// has published them; before that every transition count and every label reads
// as 0, which is how a program that never initialises the tables behaves.
#include "lbp/lbp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imagelib/fixed.h"
#include "imagelib/small_image.h"
#include "util/diag.h"

namespace qmfv::lbp {
namespace {

struct Tables {
  std::array<int8_t, 256> transitions{};
  std::array<int8_t, 256> labels{};
};

int lcs8(uint8_t a, uint8_t b) {
  // Longest common subsequence of the two 8-bit strings, most significant bit
  // first.
  int t[9][9] = {};
  for (int i = 1; i <= 8; ++i) {
    for (int j = 1; j <= 8; ++j) {
      const int ai = (a >> (8 - i)) & 1, bj = (b >> (8 - j)) & 1;
      t[i][j] = ai == bj ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[8][8];
}

Tables build_tables() {
  Tables t;
  int next = 1;
  for (int c = 0; c < 256; ++c) {
    int changes = 0;
    for (int i = 0; i < 8; ++i) changes += ((c >> i) & 1) != ((c >> ((i + 1) & 7)) & 1);
    t.transitions[c] = static_cast<int8_t>(changes);
    t.labels[c] = changes <= 2 ? static_cast<int8_t>(next++) : 0;
  }
  for (int c = 0; c < 256; ++c) {
    if (t.labels[c] != 0) continue;
    int best = -1, best_dist = INT_MAX, best_gap = INT_MAX;
    for (int u = 0; u < 256; ++u) {
      if (t.labels[u] == 0) continue;
      const int d = 8 - lcs8(static_cast<uint8_t>(c), static_cast<uint8_t>(u));
      const int gap = std::abs(c - u);
      if (d < best_dist || (d == best_dist && gap < best_gap)) {
        best = u;
        best_dist = d;
        best_gap = gap;
      }
    }
    if (best >= 0 && best_dist <= 1) t.labels[c] = t.labels[best];
  }
  return t;
}

const Tables& built() {
  static const Tables tables = build_tables();
  return tables;
}

std::atomic<bool> g_published{false};

const Tables* published() {
  return g_published.load(std::memory_order_acquire) ? &built() : nullptr;
}

// Sum of the 3 x 3 block centred on (x, y); the block must lie inside.
int32_t sum3x3(const SmallImage& im, int32_t y, int32_t x) {
  const uint8_t* p = im.data + (static_cast<size_t>(y) - 1) * im.width + (x - 1);
  int32_t s = 0;
  for (int r = 0; r < 3; ++r, p += im.width) s += p[0] + p[1] + p[2];
  return s;
}

// Pattern code of a centre value against its eight neighbours, read from a
// row-major grid `v` with row length `stride` at index `i`.
template <typename T>
uint8_t pattern(const T* v, size_t i, size_t stride) {
  const T c = v[i];
  const T* up = v + i - stride;
  const T* dn = v + i + stride;
  return static_cast<uint8_t>((up[-1] >= c) << 7 | (up[0] >= c) << 6 | (up[1] >= c) << 5 |
                              (v[i + 1] >= c) << 4 | (dn[1] >= c) << 3 | (dn[0] >= c) << 2 |
                              (dn[-1] >= c) << 1 | (v[i - 1] >= c));
}

// Checks shared by both coders; 0 when coding may go ahead.
int check_pair(const SmallImage* src, const SmallImage* labels) {
  if (!qmfv::small_image_valid(src) || !qmfv::small_image_valid(labels)) return -1;
  if (src->width != labels->width || src->height != labels->height) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "must have save size!\n");
    return -1;
  }
  return 0;
}

// Codes the grid `v` (width x height values) into `labels`, leaving a border
// of `margin` pixels at label 0.
template <typename T>
void code_grid(const T* v, int32_t width, int32_t height, int32_t margin, SmallImage* labels) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (n > 0) std::memset(labels->data, 0, n);
  const Tables* t = published();
  for (int32_t y = margin; y < height - margin; ++y) {
    uint8_t* out = labels->data + static_cast<size_t>(y) * width;
    for (int32_t x = margin; x < width - margin; ++x) {
      const uint8_t code = pattern(v, static_cast<size_t>(y) * width + x, static_cast<size_t>(width));
      out[x] = t ? static_cast<uint8_t>(t->labels[code]) : 0;
    }
  }
}

}  // namespace

int label_of(uint8_t code) {
  const Tables* t = published();
  return t ? t->labels[code] : 0;
}

int64_t file_hist_bytes(int32_t width, int32_t height) {
  if (width < 20 || height < 16) return 0;
  return int64_t{kLabels} * ((width - 20) / 10 + 1) * ((height - 16) / 8 + 1);
}

}  // namespace qmfv::lbp

using namespace qmfv::lbp;

extern "C" {

QMFV_API int32_t lbp_init(void) {
  built();
  g_published.store(true, std::memory_order_release);
  return kLabels;
}

QMFV_API int32_t lbp_is_uniform(int32_t code) {
  const Tables* t = published();
  const int changes = t ? t->transitions[code & 255] : 0;
  return changes < 3 ? 1 : 0;
}

QMFV_API int32_t lbp_uniform_index(int32_t code) { return label_of(static_cast<uint8_t>(code)); }

QMFV_API int32_t edit_dist(int32_t a, int32_t b) {
  return 8 - lcs8(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
}

QMFV_API int32_t image_sum3x3(const SmallImage* image, int32_t y, int32_t x) {
  if (!qmfv::small_image_valid(image)) return -1;
  if (x < 1 || y < 1 || x > image->width - 2 || y > image->height - 2) return -1;
  return sum3x3(*image, y, x);
}

QMFV_API int32_t image_lbp1(const SmallImage* src, SmallImage* labels) {
  if (check_pair(src, labels) != 0) return -1;
  code_grid(src->data, src->width, src->height, 1, labels);
  return 0;
}

QMFV_API int32_t image_lbp(const SmallImage* src, SmallImage* labels) {
  if (check_pair(src, labels) != 0) return -1;
  const int32_t w = src->width, h = src->height;
  // Block sums of every pixel that has a full 3 x 3 block; the coder reads
  // them only around pixels at least 2 from the border.
  std::vector<int32_t> sums;
  if (w >= 3 && h >= 3) {
    try {
      sums.assign(static_cast<size_t>(w) * h, 0);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    for (int32_t y = 1; y < h - 1; ++y)
      for (int32_t x = 1; x < w - 1; ++x) sums[static_cast<size_t>(y) * w + x] = sum3x3(*src, y, x);
  }
  code_grid(sums.empty() ? nullptr : sums.data(), w, h, 2, labels);
  return 0;
}

QMFV_API int32_t lbp_hist(const SmallImage* labels, uint8_t* out, int32_t bw, int32_t bh,
                          int32_t sx, int32_t sy) {
  if (labels == nullptr || bw < 1 || bh < 1 || sx < 1 || sy < 1) return -1;
  if (out != nullptr && !qmfv::small_image_valid(labels)) return -1;
  const int64_t w = labels->width, h = labels->height;
  int64_t count = 0;
  for (int64_t y0 = 0; y0 <= h - bh; y0 += sy) {
    for (int64_t x0 = 0; x0 <= w - bw; x0 += sx) {
      if (out != nullptr) {
        int counters[kLabels + 1] = {};
        for (int64_t y = y0; y < y0 + bh; ++y) {
          const uint8_t* row = labels->data + y * w;
          for (int64_t x = x0; x < x0 + bw; ++x) {
            const int label = row[x];
            if (label > kLabels) {
              qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "%d, %d, %d, %d, %d\n", int(y0), int(x0),
                         int(y), int(x), label);
              continue;
            }
            ++counters[label];
          }
        }
        for (int b = 1; b <= kLabels; ++b)
          out[count + b - 1] = static_cast<uint8_t>(std::min(counters[b], 255));
      }
      count += kLabels;
      if (count > INT32_MAX) return -1;  // only reachable when counting
    }
  }
  return static_cast<int32_t>(count);
}

QMFV_API int32_t lbp_hist_area(const SmallImage* labels, uint8_t* out, int32_t x0, int32_t y0,
                               int32_t w, int32_t h) {
  if (!qmfv::small_image_valid(labels) || out == nullptr) return -1;
  int counters[kLabels + 1] = {};
  // Only the part of the area inside the image is read.
  const int64_t xa = std::max<int64_t>(x0, 0), ya = std::max<int64_t>(y0, 0);
  const int64_t xb = std::min<int64_t>(int64_t{x0} + std::max(w, 0), labels->width);
  const int64_t yb = std::min<int64_t>(int64_t{y0} + std::max(h, 0), labels->height);
  for (int64_t y = ya; y < yb; ++y) {
    const uint8_t* row = labels->data + y * labels->width;
    for (int64_t x = xa; x < xb; ++x) {
      const int label = row[x];
      if (label > kLabels) {
        qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "ERROR LBP Code: %d, %d, %d\n", int(x), int(y),
                   label);
        continue;
      }
      ++counters[label];
    }
  }
  for (int b = 0; b < kLabels; ++b) out[b] = static_cast<uint8_t>(std::min(counters[b], 255));
  return kLabels;
}

QMFV_API int32_t lbp_match_ori(const uint8_t* a, const uint8_t* b, int32_t n) {
  if (a == nullptr || b == nullptr || n < 1) return -1;
  uint32_t sum = 0;  // 32-bit, wrapping
  for (int32_t i = 0; i < n; ++i) sum += 200u * static_cast<uint32_t>(std::abs(b[i] - a[i]));
  const int32_t d = qmfv::fx::wadd(static_cast<int32_t>(sum), n / 2) / n;
  const int32_t score = (750 - d) / 5;
  return score < 0 ? 0 : score;
}

QMFV_API int32_t lbp_match(uint8_t* a, const uint8_t* b, int32_t n) {
  if (a == nullptr || b == nullptr || n < 1) return -1;
  constexpr int kRows = 4, kCols = 9, kBlock = kLabels;
  constexpr int32_t kLayout = kRows * kCols * kBlock;
  uint8_t copy[kLayout];
  const int32_t kept = std::min(n, kLayout);
  std::memcpy(copy, a, static_cast<size_t>(kept));
  // Moves one block, cut at byte n of the histogram (the source block lies
  // after the destination for a left shift and before it for a right shift,
  // so the later of the two bounds the move).
  auto move = [&](int dst_block, int src_block) {
    const int32_t last = std::max(dst_block, src_block) * kBlock;
    const int32_t len = std::clamp(n - last, 0, kBlock);
    if (len > 0) std::memcpy(a + dst_block * kBlock, copy + src_block * kBlock, static_cast<size_t>(len));
  };
  int32_t s = lbp_match_ori(a, b, n);
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols - 1; ++k) move(r * kCols + k, r * kCols + k + 1);
  s = std::max(s, lbp_match_ori(a, b, n));
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols - 1; ++k) move(r * kCols + k + 1, r * kCols + k);
  return std::max(s, lbp_match_ori(a, b, n));
}

QMFV_API int32_t lbp_match_3(const uint8_t* a, const uint8_t* b, int32_t n) {
  if (a == nullptr || b == nullptr || n < 1) return INT32_MIN;
  int32_t acc = 0;
  for (int32_t off = 0; off + kLabels <= n; off += kLabels) {
    int32_t ab = 0, aa = 0, bb = 0;
    for (int i = off; i < off + kLabels; ++i) {
      ab += a[i] * b[i];
      aa += a[i] * a[i];
      bb += b[i] * b[i];
    }
    double corr;
    if (aa == 0 || bb == 0) {
      corr = (aa == 0 && bb == 0) ? 1.0 : 0.0;  // both empty: identical blocks
    } else {
      corr = std::sqrt(ab / std::sqrt(static_cast<double>(bb) * static_cast<double>(aa)));
    }
    const float diff = static_cast<float>(corr - 0.5);
    const float scaled = 3000.0f * diff;
    const float total = scaled + static_cast<float>(acc);
    acc = qmfv::fx::trunc_i32(static_cast<double>(total));
  }
  return (qmfv::fx::wadd(acc, n / 2) / n - 10) * 6;
}

}  // extern "C"
