// Template matching and score fusion.
#include "engine/match.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/template.h"
#include "gabor/gabor.h"
#include "gabor/match.h"
#include "qmfv.h"
#include "util/cpu.h"
#include "vein/match.h"

namespace qmfv {

namespace {

int gabor_match(const QMFVEngine& h, const uint8_t* a, const uint8_t* b, int length, int columns) {
  return GFMatch(a, b, length, columns, h.word_weights, h.gabor_scale, h.gabor_offset);
}

// Shift i of the 2 K column shifts searched (K = gabor_column_shift): -K,
// ..., -1, 1, ..., K; with the default K = 2 that is -2, -1, 1, 2.
int shift_at(int K, int i) { return i < K ? i - K : i - K + 1; }

int shift_width(const QMFVEngine& h, int k) { return h.gabor_columns - (k < 0 ? -k : k); }

// The plain score and, when gabor_shift_wanted (plain scores in 1..90 by
// default), the best of it and the column-shifted scores: for shift k,
// GFMatch of the codes cut to the columns -k.. of `a` and k.. of `b` (w =
// columns - |k| words of every grid row, rows back to back). The cut codes
// are read in place, all shifts in one pass over the rows where the
// processor allows.
int gabor_search(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  const int columns = h.gabor_columns, rows = h.gabor_rows;
  const int s0 = gabor_match(h, a, b, gabor_section_size(h), columns);
  if (!gabor_shift_wanted(h, s0)) return s0;
  const int K = gabor_column_shift(h);
  int shifts[2 * kMaxColumnShift];
  int n = 0;
  for (int i = 0; i < 2 * K; ++i) {
    const int k = shift_at(K, i);
    if (shift_width(h, k) > 0) shifts[n++] = k;
  }
  uint32_t sums[2 * kMaxColumnShift], wsums[2 * kMaxColumnShift];
  gabor_agreement_shifts(a, b, columns, rows, h.word_weights, shifts, n, sums, wsums, -1);
  int best = s0;
  for (int i = 0; i < n; ++i) {
    const int w = shift_width(h, shifts[i]);
    const int s = gabor_score(sums[i], wsums[i], w * rows * 4, h.gabor_scale, h.gabor_offset);
    if (s > best) best = s;
  }
  return best;
}

bool vein_failed(int v) { return v == FV_MATCH_ERR_ARGUMENT || v == FV_MATCH_ERR_MEMORY; }

int fuse(const QMFVEngine& h, int g, int v) {
  return (h.gabor_weight * g + (100 - h.gabor_weight) * v + 50) / 100;
}

}  // namespace

int gabor_compare(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  return gabor_search(h, a, b);
}

int vein_compare(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  const size_t n = static_cast<size_t>(vein_section_size(h));
  return match_sections(a, n, b, n, vein_shift_x(h), h.shift_y, 1, 1, h.pad_x, h.pad_y);
}

int fuse_capture_pair(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  return fuse_pair_after_gabor(h, gabor_compare(h, a, b), a, b);
}

int fuse_pair_after_gabor(const QMFVEngine& h, int g, const uint8_t* a, const uint8_t* b) {
  if (!in_vein_stage(g)) return g;
  const int gs = gabor_section_size(h);
  const int v = vein_compare(h, a + gs, b + gs);
  // A vein section that cannot be unpacked (only in damaged or forged
  // templates) makes the capture worthless.
  return vein_failed(v) ? 0 : fuse(h, g, v);
}

ProbeCapture::ProbeCapture(const QMFVEngine& h, const uint8_t* capture) : h_(h), capture_(capture) {}

ProbeCapture::~ProbeCapture() = default;

void ProbeCapture::prepare_walk() {
  const int columns = h_.gabor_columns, rows = h_.gabor_rows;
  const int length = gabor_section_size(h_);
  planned_ = false;
  if (h_.word_weights == nullptr || columns <= 0 || rows <= 0 || length != 4 * columns * rows)
    return;  // left to gabor_search
  const auto weight_sum = [&](int words) {
    uint32_t w = 0;
    for (int k = 0; k < words; ++k) w += h_.word_weights[k];
    return w;
  };
  shifts_[0] = 0;
  wsums_[0] = weight_sum(length / 4);
  scorers_[0] = GaborScorer(wsums_[0], length, h_.gabor_scale, h_.gabor_offset);
  const int K = gabor_column_shift(h_);
  int n = 0;
  for (int i = 0; i < 2 * K; ++i) {
    const int k = shift_at(K, i);
    const int w = shift_width(h_, k);
    if (w <= 0) continue;
    ++n;
    shifts_[n] = k;
    wsums_[n] = weight_sum(w * rows);
    scorers_[n] = GaborScorer(wsums_[n], w * rows * 4, h_.gabor_scale, h_.gabor_offset);
  }
  shift_count_ = n;
  agreement_ = gabor_agreement_fn(-1);
  pair_weights_.clear();
  if (gabor_pairs_supported(columns, rows, shifts_ + 1, n, -1)) {
    try {
      pair_weights_.resize(static_cast<size_t>(16 * n * ((rows + 1) / 2)));
      gabor_pair_weights(h_.word_weights, columns, rows, shifts_ + 1, n, pair_weights_.data());
    } catch (const std::bad_alloc&) {
      pair_weights_.clear();  // the one-row form then
    }
  }
  lowest_shifted_ = gabor_shift_wanted(h_, INT32_MIN) ? INT32_MIN : 1;
  planned_ = true;
}

int ProbeCapture::gabor_planned(const uint8_t* a) const {
  const int columns = h_.gabor_columns, rows = h_.gabor_rows;
  uint32_t sums[1 + 2 * kMaxColumnShift], wsums[1 + 2 * kMaxColumnShift];
  agreement_(a, capture_, columns * rows, h_.word_weights, sums[0], wsums[0]);
  const int s0 = scorers_[0].score(sums[0]);
  // gabor_shift_wanted, with the handle's part of the test made once.
  if (s0 > 90 || s0 < lowest_shifted_) return s0;
  // (Computing the plain agreement as shift 0 of the same pass measured
  // slower: most walks' plain scores need no shift search.)
  if (!pair_weights_.empty() && cpu_path() == CpuPath::Avx512)
    gabor_agreement_pairs(a, capture_, columns, rows, pair_weights_.data(), shifts_ + 1,
                          shift_count_, wsums_ + 1, sums + 1);
  else
    gabor_agreement_shifts(a, capture_, columns, rows, h_.word_weights, shifts_ + 1, shift_count_,
                           sums + 1, wsums + 1, -1);
  int best = s0;
  for (int i = 1; i <= shift_count_; ++i) best = std::max(best, scorers_[i].score(sums[i]));
  return best;
}

int ProbeCapture::gabor(const uint8_t* a) {
  return planned_ ? gabor_planned(a) : gabor_search(h_, a, capture_);
}

int ProbeCapture::vein(const uint8_t* a) {
  const int gs = gabor_section_size(h_);
  const size_t n = static_cast<size_t>(vein_section_size(h_));
  if (!vein_tried_) {
    // The probe's compared window, made once for every comparison.
    vein_tried_ = true;
    vein_.set(capture_ + gs, n, vein_shift_x(h_), h_.shift_y, 1, 1, h_.pad_x, h_.pad_y);
  }
  if (vein_.status() != 0) {
    // The registered section's errors come first, as in vein_compare.
    int w = 0, hh = 0;
    const int rc = section_geometry(a + gs, n, vein_shift_x(h_), h_.shift_y, 1, 1, h_.pad_x,
                                    h_.pad_y, &w, &hh);
    if (rc != 0) return rc;
  }
  return vein_.match(a + gs, n);
}

int ProbeCapture::fuse_with(const uint8_t* a) { return fuse_after_gabor(gabor(a), a); }

int ProbeCapture::fuse_after_gabor(int g, const uint8_t* a) {
  if (!in_vein_stage(g)) return g;
  const int v = vein(a);
  return vein_failed(v) ? 0 : fuse(h_, g, v);
}

int score_captures(const QMFVEngine& h, const uint8_t* captures, int n, ProbeCapture& probe,
                   int cut, int accept) {
  const int s = capture_size(h);
  int scores[kTopListCapacity];
  int positions[kTopListCapacity];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int g = probe.fuse_with(captures + static_cast<ptrdiff_t>(i) * s);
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

int score_captures(const QMFVEngine& h, const uint8_t* captures, int n, const uint8_t* probe,
                   int cut, int accept) {
  ProbeCapture p(h, probe);
  return score_captures(h, captures, n, p, cut, accept);
}

int verify_core(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  if (!header_comparable(h, a) || !header_comparable(h, b)) return QMFV_ERR_FAIL;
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
