// Template matching and score fusion.
#include "engine/match.h"

#include <algorithm>
#include <cstring>

#include "engine/template.h"
#include "vein/match.h"
#include "qmfv.h"

namespace qmfv {

// Largest Gabor section the comparison copies onto its stack: GFMatch works on
// codes of at most this many bytes when they are not 4-byte aligned.
constexpr int kMaxGaborSection = 8192;

namespace {

int gabor_match(const QMFVEngine& h, const uint8_t* a, const uint8_t* b, int length, int columns) {
  return GFMatch(a, b, length, columns, h.word_weights, h.gabor_scale, h.gabor_offset);
}

}  // namespace

int gabor_compare(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  const int columns = h.gabor_columns;
  const int rows = h.gabor_rows;
  const int g = columns * rows * 4;
  alignas(16) uint8_t ca[kMaxGaborSection];
  alignas(16) uint8_t cb[kMaxGaborSection];
  std::memcpy(ca, a, static_cast<size_t>(g));
  std::memcpy(cb, b, static_cast<size_t>(g));
  const int s0 = gabor_match(h, ca, cb, g, columns);
  if (s0 > 90 || s0 <= 0) return s0;

  int best = s0;
  alignas(16) uint8_t sa[kMaxGaborSection];
  alignas(16) uint8_t sb[kMaxGaborSection];
  for (int k : {-2, -1, 1, 2}) {
    const int w = columns - (k < 0 ? -k : k);
    if (w <= 0) continue;
    const int from_a = std::max(-k, 0);
    const int from_b = std::max(k, 0);
    for (int r = 0; r < rows; ++r) {
      std::memcpy(sa + 4 * w * r, a + 4 * (columns * r + from_a), static_cast<size_t>(4 * w));
      std::memcpy(sb + 4 * w * r, b + 4 * (columns * r + from_b), static_cast<size_t>(4 * w));
    }
    const int s = gabor_match(h, sa, sb, w * rows * 4, w);
    if (s > best) best = s;
  }
  return best;
}

int vein_compare(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  const size_t n = static_cast<size_t>(vein_section_size(h));
  return match_sections(a, n, b, n, h.shift_x, h.shift_y, 1, 1, h.pad_x, h.pad_y);
}

int fuse_capture_pair(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  int g = gabor_compare(h, a, b);
  if (g >= 31 && g <= 119) {
    const int gs = gabor_section_size(h);
    const int v = vein_compare(h, a + gs, b + gs);
    // A vein section that cannot be unpacked (only in damaged or forged
    // templates) makes the capture worthless.
    if (v == FV_MATCH_ERR_ARGUMENT || v == FV_MATCH_ERR_MEMORY) return 0;
    g = (h.gabor_weight * g + (100 - h.gabor_weight) * v + 50) / 100;
  }
  return g;
}

int score_captures(const QMFVEngine& h, const uint8_t* captures, int n, const uint8_t* probe,
                   int cut, int accept) {
  const int s = capture_size(h);
  int scores[kTopListCapacity];
  int positions[kTopListCapacity];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int g = fuse_capture_pair(h, captures + static_cast<ptrdiff_t>(i) * s, probe);
    if (g > cut / 8) {
      count = rank_insert(i, g, kTopListCapacity, scores, positions, count);
      if (g >= accept) return g;
    }
  }
  if (count == 0) return 0;

  // Consensus: an entry gains from every lower entry in proportion to that
  // entry's score, less when the two captures already agree strongly.
  int result = 0;
  for (int e = 0; e < count; ++e) {
    int t = scores[e];
    int m = 0;
    const uint8_t* ce = captures + static_cast<ptrdiff_t>(positions[e]) * s;
    for (int f = e + 1; f < count; ++f) {
      const uint8_t* cf = captures + static_cast<ptrdiff_t>(positions[f]) * s;
      m = std::max(m, gabor_compare(h, ce, cf));
      const int d = (4 * scores[f]) / (m + 100);
      if (d > 0) t += d;
    }
    if (e == 0 || t > result) result = t;
  }
  return result;
}

int verify_core(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  if (!header_comparable(h, a) || !header_comparable(h, b)) return -1;
  const int s = score_captures(h, a + kHeaderSize, capture_count(a), b + kHeaderSize,
                               h.verify_threshold, h.verify_accept);
  return s < 0 ? 0 : s;
}

}  // namespace qmfv

extern "C" int QMFVVerify(QMFVEngine* handle, const unsigned char* templateA,
                          const unsigned char* templateB) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (templateA == nullptr || templateB == nullptr) return QMFV_ERR_NULL;
  const int s = qmfv::verify_core(*handle, templateA, templateB);
  return s > 100 ? 100 : s;
}
