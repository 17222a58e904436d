// The comparison the engine runs (a probe set up once, Gabor codes cut once,
// the probe's vein section unpacked once) against the straightforward form:
// the two Gabor sections copied, GFMatch on the copies, four shifted copies,
// fvtmatch on the vein sections, the scorer written out step by step.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/match.h"
#include "engine/toplist.h"
#include "util/cpu.h"
#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::EngineTest;

// A Gabor section is 8 rows of 9 columns of 4 bytes, 288 in all. A first score above 90 or not
// above 0 is returned as it is; from 1 to 90, the four column shifts can raise it but never lower
// it.
int ref_gabor(const QMFVEngine& h, const uint8_t* a, const uint8_t* b) {
  const int C = 9, R = 8, G = 288;
  uint8_t ca[G], cb[G];
  std::memcpy(ca, a, G);
  std::memcpy(cb, b, G);
  const int s0 = GFMatch(ca, cb, G, C, h.word_weights, 3500, 58800);
  if (s0 > 90 || s0 <= 0) return s0;
  int best = s0;
  for (int k : {-2, -1, 1, 2}) {
    // A shift drops the columns without a partner. For k = -2, w is 7, and columns 2 to 8 of a
    // meet columns 0 to 6 of b, 224 bytes in all.
    const int w = C - std::abs(k);
    uint8_t first[G], second[G];
    for (int r = 0; r < R; ++r) {
      // Rows are packed at the new width, because GFMatch is told w columns and would otherwise
      // read across the dropped ones.
      std::memcpy(first + 4 * w * r, a + 4 * C * r + 4 * std::max(-k, 0), static_cast<size_t>(4 * w));
      std::memcpy(second + 4 * w * r, b + 4 * C * r + 4 * std::max(k, 0), static_cast<size_t>(4 * w));
    }
    best = std::max(best, GFMatch(first, second, w * R * 4, w, h.word_weights, 3500, 58800));
  }
  return best;
}

// Keeps up to five captures that pass the cut, then lets the ranked captures support one another.
// The result is the best supported total, or 0 when no capture passes.
int ref_scorer(const QMFVEngine& h, const uint8_t* captures, int n, const uint8_t* probe, int cut,
               int accept) {
  int scores[5], positions[5], count = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t* c = captures + i * 681;
    int g = ref_gabor(h, c, probe);
    if (g >= 31 && g <= 119) {
      const int v = fvtmatch(c + 288, probe + 288, 15, 16, 6, 5);
      // Rounded blend of 23 % Gabor and 77 % vein: g = 60 and v = 80 give (1380 + 6160 + 50) / 100
      // = 75.
      g = (23 * g + 77 * v + 50) / 100;
    }
    // With cut 80 a score must exceed 10, with cut 480 it must exceed 60.
    if (g > cut / 8) {
      count = qmfv::rank_insert(i, g, 5, scores, positions, count);
      // The first capture to reach accept ends the walk with its own score, without support, so
      // capture order matters.
      if (g >= accept) return g;
    }
  }
  if (count == 0) return 0;
  int result = 0;
  for (int e = 0; e < count; ++e) {
    int t = scores[e], m = 0;
    for (int f = e + 1; f < count; ++f) {
      m = std::max(m, ref_gabor(h, captures + positions[e] * 681, captures + positions[f] * 681));
      // m is the largest agreement met so far for entry e, so captures that resemble each other
      // add less. A score of 60 with m = 50 adds 240 / 150 = 1.
      const int d = 4 * scores[f] / (m + 100);
      if (d > 0) t += d;
    }
    if (e == 0 || t > result) result = t;
  }
  return result;
}

class ReferenceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int f = 0; f < 12; ++f)
      for (int c = 0; c < 3; ++c) {
        Bytes t = enginetest::synth_template(h, f, c);
        ASSERT_FALSE(t.empty());
        all.push_back(t);
      }
    // Crafted sections with chosen Gabor scores land in every band.
    const Bytes base = enginetest::crafted_template(*h, 1);
    for (int s : {-20, 0, 1, 15, 30, 31, 45, 60, 75, 90, 91, 119, 120, 150}) {
      // s & 7 stays within 0 to 7 even for a negative s (-20 gives 4), so the pointer lands among
      // the synthetic templates.
      all.push_back(enginetest::with_gabor_score(*h, base, s, 400 + s, &all[static_cast<size_t>(s & 7)]));
    }
    all.push_back(base);
  }
  // Indices 0 to 35 are three captures for each of 12 fingers, 36 to 49 the crafted scores, 50 the
  // base. The scorer test relies on this order.
  std::vector<Bytes> all;
};

TEST_F(ReferenceTest, PairScoresEqualTheStraightforwardForm) {
  int fused = 0, shifted = 0;
  for (const Bytes& p : all) {
    qmfv::ProbeCapture pc(*h, p.data() + 20);
    // A probe set up for a walk divides through reciprocals.
    qmfv::ProbeCapture walk(*h, p.data() + 20);
    walk.prepare_walk();
    for (const Bytes& a : all) {
      const uint8_t* ca = a.data() + 20;
      const int g = ref_gabor(*h, ca, p.data() + 20);
      ASSERT_EQ(qmfv::gabor_compare(*h, ca, p.data() + 20), g);
      ASSERT_EQ(pc.gabor(ca), g);
      ASSERT_EQ(walk.gabor(ca), g);
      int want = g;
      if (g >= 31 && g <= 119) {
        ++fused;
        const int v = fvtmatch(ca + 288, p.data() + 308, 15, 16, 6, 5);
        ASSERT_EQ(pc.vein(ca), v);
        want = (23 * g + 77 * v + 50) / 100;
      }
      const int s0 = GFMatch(ca, p.data() + 20, 288, 9, h->word_weights, 3500, 58800);
      if (s0 >= 1 && s0 <= 90) ++shifted;
      ASSERT_EQ(qmfv::fuse_capture_pair(*h, ca, p.data() + 20), want);
      ASSERT_EQ(pc.fuse_with(ca), want);
      ASSERT_EQ(walk.fuse_with(ca), want);
    }
  }
  // The set reaches every path.
  EXPECT_GT(fused, 20);
  EXPECT_GT(shifted, 20);
}

// The walk's prepared probe with every processor path forced, either way
// round: the database walk prepares its probe once and scores the classes
// against it, where verification compares the probe with the class.
TEST_F(ReferenceTest, PreparedProbeEqualsTheStraightforwardFormOnEveryPath) {
  const int best = static_cast<int>(qmfv::cpu_best_path());
  for (int path = 0; path <= best; ++path) {
    qmfv::cpu_force_path(path);
    for (const Bytes& p : all) {
      qmfv::ProbeCapture walk(*h, p.data() + 20);
      walk.prepare_walk();
      for (const Bytes& a : all) {
        const int g = walk.gabor(a.data() + 20);
        ASSERT_EQ(g, ref_gabor(*h, a.data() + 20, p.data() + 20)) << "path " << path;
        ASSERT_EQ(g, ref_gabor(*h, p.data() + 20, a.data() + 20)) << "path " << path;
      }
    }
  }
  qmfv::cpu_force_path(-1);
}

TEST_F(ReferenceTest, ScorerAndIdentificationEqualTheStraightforwardForm) {
  // Registration templates of three to five captures of one finger.
  std::vector<Bytes> regs;
  for (int f = 0; f < 12; ++f) {
    std::vector<Bytes> caps(all.begin() + 3 * f, all.begin() + 3 * f + 3);
    // Finger 0 gets both extras and has five captures; 3, 4, 6, 8 and 9 have four, the rest three.
    if (f % 3 == 0) caps.push_back(all[static_cast<size_t>(36 + f % 14)]);
    if (f % 4 == 0) caps.push_back(all[static_cast<size_t>(36 + (f + 5) % 14)]);
    regs.push_back(enginetest::registration(caps));
  }
  for (const Bytes& p : all) {
    for (const Bytes& r : regs) {
      const int n = r[15];
      for (int cut : {80, 480}) {
        for (int accept : {95, 1000}) {
          ASSERT_EQ(qmfv::score_captures(*h, r.data() + 20, n, p.data() + 20, cut, accept),
                    ref_scorer(*h, r.data() + 20, n, p.data() + 20, cut, accept));
        }
      }
    }
  }
  // Identification over the cache: the best user by the reference scorer.
  for (size_t u = 0; u < regs.size(); ++u)
    ASSERT_GT(QMFVCacheSet(h, ("user" + std::to_string(u)).c_str(), regs[u].data()), 0);
  for (int accept : {95, 400}) {
    QMFVSetParam(h, 2, accept);
    for (const Bytes& p : all) {
      int best = -1;
      size_t who = 0;
      for (size_t u = 0; u < regs.size(); ++u) {
        const int s = ref_scorer(*h, regs[u].data() + 20, regs[u][15], p.data() + 20, 80, accept);
        if (s >= 20) {
          // The strict comparison keeps the earlier user on a tie.
          if (best < 0 || s > best) {
            best = s;
            who = u;
          }
          if (s >= accept) break;
        }
      }
      // A best score of 20 also returns 0, so the id, not the result, tells a match from none.
      char id[40] = "none";
      const int r = QMFVCacheIdentify(h, p.data(), id, sizeof id);
      if (best < 0) {
        EXPECT_EQ(r, 0);
        EXPECT_STREQ(id, "none");
      } else {
        EXPECT_EQ(r, std::clamp(best - 20, 0, 100));
        EXPECT_EQ(std::string(id), "user" + std::to_string(who));
      }
    }
  }
}

}  // namespace
