// Comparison building blocks shared by verification, cache and database
// identification, enrolment and the video mode.
//
//   rank_insert     keeps a short best-first list of (position, score) pairs
//   gabor_compare   Gabor score of two Gabor sections with the column-shift
//                   search for borderline scores
//   score_captures  scores a probe capture against every capture of a
//                   template, fusing Gabor and vein scores, and rewards
//                   captures that agree with one another (consensus)
//   verify_core     header checks plus score_captures with the verification
//                   thresholds; not capped at 100
#pragma once

#include <cstdint>
#include <vector>

#include "engine/handle.h"
#include "engine/sensor_profile.h"
#include "engine/toplist.h"
#include "gabor/match.h"
#include "vein/match.h"

namespace qmfv {

constexpr int kTopListCapacity = 5;

// Largest Gabor section the comparison cuts onto its stack (the engine's is
// 288 bytes; engine_create refuses a Gabor context with larger sections).
constexpr int kMaxGaborSection = 2048;

// Signed Gabor score of two Gabor sections (185 for identical sections). When
// the plain score lies in 1..90 the sections are also compared with their
// grid columns shifted by -2, -1, 1 and 2 and the best score is kept. A
// profile with an axial shift searches every plain score up to 90 and may
// shift by more columns (gabor_column_shift).
int gabor_compare(const QMFVEngine& h, const uint8_t* a, const uint8_t* b);

// Vein score of two vein sections of the engine's size (fvtmatch with the
// handle's shifts, the x shift widened by an axial profile, and margins), reading no byte beyond the sections; a
// section whose block counts claim more bytes gives the vein matcher's
// argument error.
int vein_compare(const QMFVEngine& h, const uint8_t* a, const uint8_t* b);

// Gabor scores for which a capture pair goes on to the vein stage.
inline bool in_vein_stage(int g) { return g >= 31 && g <= 119; }

// Fused score of one capture pair: the Gabor score, blended 23 : 77 (the
// handle's gabor_weight) with the vein score when the Gabor score lies in
// 31..119. `a` is the registered capture, `b` the probe's. 0 when the vein
// sections are needed but cannot be compared (a damaged template).
int fuse_capture_pair(const QMFVEngine& h, const uint8_t* a, const uint8_t* b);
// fuse_capture_pair(h, a, b) when g is already gabor_compare(h, a, b).
int fuse_pair_after_gabor(const QMFVEngine& h, int g, const uint8_t* a, const uint8_t* b);

// A probe capture set up for comparison with many registered captures: its
// vein window is made once, when first needed (the column-shifted Gabor
// codes are read in place, so they need no setup). Scores equal those of gabor_compare and
// fuse_capture_pair with the probe as the second capture.
class ProbeCapture {
 public:
  ProbeCapture(const QMFVEngine& h, const uint8_t* capture);
  ~ProbeCapture();
  ProbeCapture(const ProbeCapture&) = delete;
  ProbeCapture& operator=(const ProbeCapture&) = delete;

  // gabor_compare(h, a, probe).
  int gabor(const uint8_t* a);
  // vein_compare(h, a + G, probe + G).
  int vein(const uint8_t* a);
  // fuse_capture_pair(h, a, probe).
  int fuse_with(const uint8_t* a);
  // fuse_with(a) when g is already gabor(a) (its Gabor section may be a copy
  // held elsewhere; only a's vein section is read here, when needed).
  int fuse_after_gabor(int g, const uint8_t* a);

  // Sets up the probe for many comparisons (an identification walk): the
  // divisors of the plain and shifted scores, which depend on the weights
  // only, are found here once (gabor() then divides through reciprocals).
  // Scores stay the same.
  void prepare_walk();

 private:
  int gabor_planned(const uint8_t* a) const;

  const QMFVEngine& h_;
  const uint8_t* capture_;
  // Set by prepare_walk: shift 0 (the plain score) and the searched column
  // shifts in gabor_compare's order, and a scorer for each.
  bool planned_ = false;
  int shift_count_ = 0;  // searched shifts, without shift 0
  int lowest_shifted_ = 1;  // plain scores from this up to 90 want the search
  int shifts_[1 + 2 * kMaxColumnShift] = {};
  uint32_t wsums_[1 + 2 * kMaxColumnShift] = {};
  GaborAgreementFn agreement_ = nullptr;  // the processor path's plain agreement
  std::vector<uint32_t> pair_weights_;  // for gabor_agreement_pairs, when it applies
  GaborScorer scorers_[1 + 2 * kMaxColumnShift];
  bool vein_tried_ = false;
  VeinProbe vein_;
};

// Scores the probe capture `probe` against the n captures starting at
// `captures` (capture i at captures + i x capture size). Captures scoring at
// most cut / 8 are ignored; a capture reaching `accept` ends the scoring with
// its score. Returns 0 or more.
int score_captures(const QMFVEngine& h, const uint8_t* captures, int n, const uint8_t* probe,
                   int cut, int accept);
int score_captures(const QMFVEngine& h, const uint8_t* captures, int n, ProbeCapture& probe,
                   int cut, int accept);

// Verification core: -1 unless the first 19 header bytes of both templates
// equal the engine's (so both are single-capture templates); otherwise the
// capture score with verify_threshold and verify_accept, at least 0 and not
// capped.
int verify_core(const QMFVEngine& h, const uint8_t* a, const uint8_t* b);

}  // namespace qmfv
