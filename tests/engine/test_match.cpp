// Gabor comparison with its shift search, score fusion, capture scorer with
// consensus, verification.
#include <cstring>

#include "engine/match.h"
#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::crafted_template;
using enginetest::EngineTest;
using enginetest::with_gabor_score;

class MatchTest : public EngineTest {
 protected:
  const uint8_t* gabor(const Bytes& t, int capture = 0) const {
    return t.data() + 20 + capture * 681;
  }
  int plain(const Bytes& a, const Bytes& b) const {
    return GFMatch(gabor(a), gabor(b), 288, 9, h->word_weights, 3500, 58800);
  }
};

// b's grid row r, column c+k holds a's column c (k > 0) or the other way
// round; the columns that take no part get other random words.
Bytes shifted_columns(const Bytes& a, int k, uint64_t seed) {
  Bytes b = a;
  qmfvtest::Rng rng(seed);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 9; ++c) {
      const int from = c - k;
      uint8_t* dst = b.data() + 20 + 4 * (9 * r + c);
      if (from >= 0 && from < 9)
        std::memcpy(dst, a.data() + 20 + 4 * (9 * r + from), 4);
      else
        for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(rng.next());
    }
  }
  return b;
}

TEST_F(MatchTest, ShiftSearchFindsColumnShiftedSections) {
  // Neighbouring grid columns of `a` share about 70 % of their bits, so that
  // comparing a with a column-shifted copy of itself scores in 1..90, where
  // the search runs; the right shift then agrees fully.
  Bytes a = crafted_template(*h, 1);
  qmfvtest::Rng rng(11);
  for (int r = 0; r < 8; ++r)
    for (int c = 1; c < 9; ++c)
      for (int i = 0; i < 4; ++i) {
        uint8_t flip = 0;
        for (int bit = 0; bit < 8; ++bit)
          if (rng.below(10) < 3) flip |= static_cast<uint8_t>(1u << bit);
        a[static_cast<size_t>(20 + 4 * (9 * r + c) + i)] = a[static_cast<size_t>(20 + 4 * (9 * r + c - 1) + i)] ^ flip;
      }
  // Full agreement over 9 - |k| columns: 212 for one column, 243 for two.
  const struct {
    int k;
    int want;
  } cases[] = {{1, 212}, {-1, 212}, {2, 243}, {-2, 243}};
  for (const auto& c : cases) {
    const Bytes b = shifted_columns(a, c.k, 100 + c.k);
    const int s0 = plain(a, b);
    ASSERT_GE(s0, 1) << c.k;
    ASSERT_LE(s0, 90) << c.k;
    EXPECT_EQ(qmfv::gabor_compare(*h, gabor(a), gabor(b)), c.want) << "shift " << c.k;
  }
}

TEST_F(MatchTest, ShiftSearchRunsOnlyForPlainScoresFrom1To90) {
  const Bytes a = crafted_template(*h, 2);
  // A pure one-column shift: the plain score is near -10, so no search runs
  // although a shift would match perfectly.
  const Bytes b = shifted_columns(a, 1, 5);
  const int s0 = plain(a, b);
  ASSERT_LE(s0, 0);
  EXPECT_EQ(qmfv::gabor_compare(*h, gabor(a), gabor(b)), s0);
  // Identical sections: 185, no search.
  EXPECT_EQ(qmfv::gabor_compare(*h, gabor(a), gabor(a)), 185);
  // Scores 91 and 90 against a random probe: the search never beats the
  // plain score there, but 90 is searched and 91 is not; both stay.
  for (int s : {91, 90, 1}) {
    const Bytes c = with_gabor_score(*h, a, s, 40 + s);
    ASSERT_EQ(plain(a, c), s);
    EXPECT_EQ(qmfv::gabor_compare(*h, gabor(a), gabor(c)), s);
  }
}

TEST_F(MatchTest, VeinScoreIsFusedOnlyForGaborScores31To119) {
  const Bytes probe = crafted_template(*h, 3);
  // Identical vein sections score 160: fused (23 g + 77 x 160 + 50) / 100.
  const struct {
    int g;
    int fused;
  } cases[] = {{30, 30}, {31, 130}, {60, 137}, {119, 151}, {120, 120}, {185, 185}};
  for (const auto& c : cases) {
    const Bytes t = c.g == 185 ? probe : with_gabor_score(*h, probe, c.g, 70 + c.g);
    ASSERT_EQ(qmfv::gabor_compare(*h, gabor(t), gabor(probe)), c.g);
    EXPECT_EQ(qmfv::fuse_capture_pair(*h, gabor(t), gabor(probe)), c.fused) << "g = " << c.g;
  }
}

TEST_F(MatchTest, ScorerKeepsScoresAboveCutOverEight) {
  const Bytes probe = crafted_template(*h, 4);
  for (int s : {7, 8, 20}) {
    const Bytes t = with_gabor_score(*h, probe, s, 90 + s);
    // cut 60: scores of 7 or less are dropped.
    EXPECT_EQ(qmfv::score_captures(*h, gabor(t), 1, gabor(probe), 60, 80), s > 7 ? s : 0);
    // cut 160: the limit is 20.
    EXPECT_EQ(qmfv::score_captures(*h, gabor(t), 1, gabor(probe), 160, 80), s > 20 ? s : 0);
  }
  EXPECT_EQ(qmfv::score_captures(*h, gabor(probe), 0, gabor(probe), 60, 80), 0);
}

TEST_F(MatchTest, ConsensusAddsFourTimesEachLowerScoreOverAgreementPlus100) {
  const Bytes probe = crafted_template(*h, 5);
  // Independently flipped captures barely agree with one another (m stays
  // near 0), so each lower entry of 25 to 30 adds 4 x s / (m + 100) = 1.
  std::vector<Bytes> caps;
  for (int i = 0; i < 6; ++i) caps.push_back(with_gabor_score(*h, probe, 30 - i % 2, 200 + i));
  auto score_of = [&](const std::vector<Bytes>& v, int accept) {
    const Bytes reg = enginetest::registration(v);
    return qmfv::score_captures(*h, reg.data() + 20, static_cast<int>(v.size()), gabor(probe), 60,
                                accept);
  };
  EXPECT_EQ(score_of({caps[0]}, 80), 30);
  EXPECT_EQ(score_of({caps[1], caps[0]}, 80), 31);
  EXPECT_EQ(score_of({caps[0], caps[1], caps[2]}, 80), 32);
  // The top list holds five captures: the sixth adds nothing.
  EXPECT_EQ(score_of(caps, 80), 34);
  // Captures that agree perfectly with one another add nothing: m = 185.
  EXPECT_EQ(score_of({caps[0], caps[0], caps[0]}, 80), 30);
  // A capture reaching accept ends the scoring with its own score.
  EXPECT_EQ(score_of({caps[1], caps[0], caps[2]}, 30), 30);
  // Consensus may lift a score past accept when no single capture reached it.
  EXPECT_EQ(score_of({caps[1], caps[3], caps[5]}, 30), 31);
}

TEST_F(MatchTest, VerifyTable) {
  const Bytes a = crafted_template(*h, 6);
  EXPECT_EQ(QMFVVerify(h, a.data(), a.data()), 100);  // 185 reported as 100
  const struct {
    int g;
    int want;
  } cases[] = {{7, 0}, {8, 8}, {25, 25}, {-50, 0}};
  for (const auto& c : cases) {
    const Bytes b = with_gabor_score(*h, a, c.g, 300 + c.g);
    EXPECT_EQ(QMFVVerify(h, a.data(), b.data()), c.want) << c.g;
    EXPECT_EQ(qmfv::verify_core(*h, a.data(), b.data()), c.want) << c.g;
  }
  EXPECT_EQ(qmfv::verify_core(*h, a.data(), a.data()), 185);  // the core is not capped
}

TEST_F(MatchTest, VerifyRefusesForeignHeadersOnEitherSide) {
  const Bytes a = crafted_template(*h, 7);
  for (int byte : {0, 2, 3, 4, 5, 8, 12, 13, 14, 15, 16, 17, 18}) {
    Bytes b = a;
    b[static_cast<size_t>(byte)] ^= 0x02;
    EXPECT_EQ(QMFVVerify(h, a.data(), b.data()), -1) << byte;
    EXPECT_EQ(QMFVVerify(h, b.data(), a.data()), -1) << byte;
  }
  Bytes b = a;
  b[19] = 0x7F;  // the high byte of the LBP size takes no part
  EXPECT_EQ(QMFVVerify(h, a.data(), b.data()), 100);
  // A registration template does not pass the header comparison.
  const Bytes reg = enginetest::registration({a, a, a});
  EXPECT_EQ(QMFVVerify(h, reg.data(), a.data()), -1);
  EXPECT_EQ(QMFVVerify(nullptr, a.data(), a.data()), -3);
  EXPECT_EQ(QMFVVerify(h, nullptr, a.data()), -3);
  EXPECT_EQ(QMFVVerify(h, a.data(), nullptr), -3);
}

}  // namespace

namespace {

TEST_F(MatchTest, DamagedVeinSectionIsNeverReadPast) {
  const Bytes probe = crafted_template(*h, 8);
  // Block counts of 255 x 255 claim 8,168 bytes; the section has 393 and the
  // template ends there, so a read past it would be caught by the sanitizer.
  for (int side : {0, 1}) {
    Bytes a = with_gabor_score(*h, probe, 60, 8);
    Bytes b = probe;
    Bytes& bad = side == 0 ? a : b;
    bad[308] = 255;
    bad[309] = 255;
    EXPECT_EQ(qmfv::fuse_capture_pair(*h, gabor(a), gabor(b)), 0) << side;
    EXPECT_EQ(QMFVVerify(h, a.data(), b.data()), 0) << side;
    qmfv::ProbeCapture pc(*h, gabor(b));
    EXPECT_EQ(pc.fuse_with(gabor(a)), 0) << side;
  }
  // Without a vein comparison the section is not looked at.
  Bytes same = probe;
  same[308] = 255;
  EXPECT_EQ(QMFVVerify(h, same.data(), probe.data()), 100);
}

}  // namespace
