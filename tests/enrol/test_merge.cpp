// The class merge and the learning order.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine/enrol.h"
#include "engine/template.h"
#include "qmfv.h"
#include "support/enrol_fixtures.h"
#include "support/testutil.h"

namespace {

using qmfvtest::finger_template;
using Tmpl = std::vector<uint8_t>;

constexpr int kG = 288;
constexpr int kVeinAt = 20 + kG;
constexpr int kVein = 393;

class Merge : public qmfvtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    qmfvtest::quiet_stdout([&] { h_ = QMFVInit(0, 0, ":memory:"); });
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    QMFVFinal(h_);
    TempDirTest::TearDown();
  }

  // Runs QMFVMerge and returns its result, with what it printed.
  int merge(const std::vector<Tmpl>& ts, Tmpl& out, std::string* printed = nullptr) {
    std::vector<const unsigned char*> p;
    for (const Tmpl& t : ts) p.push_back(t.data());
    out.assign(701, 0xEE);
    testing::internal::CaptureStdout();
    const int r = QMFVMerge(h_, p.data(), static_cast<int>(p.size()), out.data());
    const std::string s = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = s;
    return r;
  }

  // The straightforward choice of the vein section: fvtmatch of every
  // ordered pair, the highest non-negative sum, the later one on ties.
  static int reference_choice(const std::vector<Tmpl>& ts, long long* best_sum) {
    int best = 0;
    long long bs = 0;
    for (size_t i = 0; i < ts.size(); ++i) {
      long long s = 0;
      for (size_t j = 0; j < ts.size(); ++j)
        if (j != i) s += fvtmatch(ts[i].data() + kVeinAt, ts[j].data() + kVeinAt, 15, 16, 6, 5);
      if (s >= bs) {
        bs = s;
        best = static_cast<int>(i);
      }
    }
    *best_sum = bs;
    return best;
  }

  QMFVEngine* h_ = nullptr;
};

TEST_F(Merge, SingleTemplateIsCopied) {
  const Tmpl t = finger_template(*h_, 3, 1);
  Tmpl out;
  EXPECT_EQ(merge({t}, out), 701);
  EXPECT_EQ(out, t);
}

TEST_F(Merge, IdenticalTemplatesReproduceTheTemplate) {
  const Tmpl t = finger_template(*h_, 4, 0);
  ASSERT_EQ(fvtmatch(t.data() + kVeinAt, t.data() + kVeinAt, 15, 16, 6, 5), 160);
  Tmpl out;
  EXPECT_EQ(merge({t, t}, out), 701);
  EXPECT_EQ(out, t);
}

// One Gabor bit set in k of n templates is set in the class exactly when
// k >= n / 2 and k >= 1.
TEST_F(Merge, GaborBitsByVote) {
  const Tmpl base = finger_template(*h_, 5, 0);
  for (int n = 1; n <= 7; ++n) {
    for (int k = 0; k <= n; ++k) {
      std::vector<Tmpl> ts(static_cast<size_t>(n), base);
      for (Tmpl& t : ts) std::memset(t.data() + 20, 0, kG);
      // Bit 5 of Gabor byte 100 in the first k templates, bit 0 of byte 7 in
      // the last k: the vote does not depend on which templates carry a bit.
      for (int i = 0; i < k; ++i) {
        ts[i][20 + 100] |= 1u << 5;
        ts[n - 1 - i][20 + 7] |= 1u;
      }
      Tmpl out;
      ASSERT_EQ(merge(ts, out), 701) << n << " " << k;
      const bool want = k >= n / 2 && k >= 1;
      EXPECT_EQ((out[20 + 100] >> 5) & 1, want ? 1 : 0) << n << " " << k;
      EXPECT_EQ(out[20 + 7] & 1, want ? 1 : 0) << n << " " << k;
      for (int b = 0; b < kG; ++b)
        if (b != 100 && b != 7) {
          ASSERT_EQ(out[20 + b], 0) << b;
        }
    }
  }
}

// The chosen vein section is the one of the straightforward pairwise walk;
// the header is the first template's, whatever it holds.
TEST_F(Merge, VeinSectionOfTheMostConsistentCapture) {
  int merged = 0, refused = 0, chose_inner = 0;
  for (uint64_t finger = 10; finger < 16; ++finger) {
    for (int n = 2; n <= 6; ++n) {
      std::vector<Tmpl> ts;
      for (int c = 0; c < n; ++c) ts.push_back(finger_template(*h_, finger, c + 1));
      ts[0][6] = 0x5A;  // a reserved header byte: copied, not checked
      long long sum = 0;
      const int best = reference_choice(ts, &sum);
      Tmpl out;
      std::string printed;
      const int r = merge(ts, out, &printed);
      EXPECT_EQ(0, std::memcmp(out.data(), ts[0].data(), 20));
      if (sum >= 40LL * (n - 1)) {
        ASSERT_EQ(r, 701) << finger << " " << n;
        EXPECT_EQ(0, std::memcmp(out.data() + kVeinAt, ts[best].data() + kVeinAt, kVein));
        EXPECT_EQ(printed, "");
        ++merged;
        if (best != n - 1) ++chose_inner;
      } else {
        ++refused;
        EXPECT_EQ(r, -1);
        EXPECT_EQ(printed, "too low consistency, merge failed.\n");
      }
    }
  }
  // The generated captures exercise both outcomes and a choice other than
  // the last capture.
  EXPECT_GT(merged, 10);
  EXPECT_GT(chose_inner, 3);
}

// Captures of one finger merge; captures of different fingers do not.
TEST_F(Merge, ConsistencyDecides) {
  Tmpl out;
  EXPECT_EQ(merge({finger_template(*h_, 20, 1), finger_template(*h_, 20, 2),
                   finger_template(*h_, 20, 3)},
                  out),
            701);
  std::string printed;
  const std::vector<Tmpl> strangers = {finger_template(*h_, 21, 1), finger_template(*h_, 22, 1),
                                       finger_template(*h_, 23, 1)};
  long long sum = 0;
  reference_choice(strangers, &sum);
  ASSERT_LT(sum, 80);
  EXPECT_EQ(merge(strangers, out, &printed), -1);
  EXPECT_EQ(printed, "too low consistency, merge failed.\n");
  // The header and the Gabor section are written before the refusal.
  EXPECT_EQ(0, std::memcmp(out.data(), strangers[0].data(), 20));
}

// Equal sums go to the later capture: three identical vein sections that
// differ only in the quality byte, which the comparison does not read.
TEST_F(Merge, TiesGoToTheLaterCapture) {
  std::vector<Tmpl> ts(3, finger_template(*h_, 30, 0));
  for (int i = 0; i < 3; ++i) ts[i][kVeinAt + 2] = static_cast<uint8_t>(40 + i);
  Tmpl out;
  ASSERT_EQ(merge(ts, out), 701);
  EXPECT_EQ(out[kVeinAt + 2], 42);
}

// A vein section that cannot be unpacked scores as an error against every
// other; the sums stay far below zero instead of wrapping round into a pass.
TEST_F(Merge, BrokenVeinSectionIsNeverChosen) {
  const Tmpl good = finger_template(*h_, 31, 0);
  Tmpl broken = good;
  broken[kVeinAt + 0] = 200;  // more block rows than the section's 393 bytes hold
  Tmpl out;
  EXPECT_EQ(merge({good, broken}, out), -1);
  std::vector<Tmpl> many(40, broken);
  many.push_back(good);
  EXPECT_EQ(merge(many, out), -1);
  // Every sum takes in the broken capture's error score, so even a majority of
  // good captures is refused rather than stored beside an unreadable one.
  EXPECT_EQ(merge({good, good, good, good, broken}, out), -1);
}

TEST_F(Merge, BadArguments) {
  const Tmpl t = finger_template(*h_, 32, 0);
  const unsigned char* one[1] = {t.data()};
  const unsigned char* with_null[2] = {t.data(), nullptr};
  Tmpl out(701, 0xEE);
  EXPECT_EQ(QMFVMerge(nullptr, one, 1, out.data()), -3);
  EXPECT_EQ(QMFVMerge(h_, nullptr, 1, out.data()), -3);
  EXPECT_EQ(QMFVMerge(h_, one, 1, nullptr), -3);
  EXPECT_EQ(QMFVMerge(h_, with_null, 2, out.data()), -3);
  EXPECT_EQ(QMFVMerge(h_, one, 0, out.data()), -100);
  EXPECT_EQ(QMFVMerge(h_, one, -5, out.data()), -100);
  EXPECT_EQ(out, Tmpl(701, 0xEE));
}

// --- learning order -------------------------------------------------------

std::vector<int> order_of(const std::vector<uint8_t>& m, int n) {
  std::vector<int> o(static_cast<size_t>(n), -1);
  qmfv::learning_order(m.data(), n, o.data());
  return o;
}

TEST(LearningOrder, HandWorkedCases) {
  struct Case {
    int n;
    std::vector<uint8_t> m;
    std::vector<int> want;
  };
  const Case cases[] = {
      {1, {0}, {0}},
      {2, {0, 30, 50, 0}, {1, 0}},
      {2, {0, 50, 50, 0}, {0, 1}},  // tie: the lower index
      // Row sums 100, 150, 80: template 1 first. Then 20 y - 32 x + 15000
      // gives 12640 for 0 and 13160 for 2.
      {3, {0, 90, 10, 80, 0, 70, 20, 60, 0}, {1, 2, 0}},
      // Rows 0 and 1 tie at 100 (0 first). Then 1 matches the rest better
      // (90 against 60) but 0 matches it well (90 against 10): 13920 for 1,
      // 15880 for 2.
      {3, {0, 90, 10, 10, 0, 90, 20, 60, 0}, {0, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(order_of(c.m, c.n), c.want) << c.n;
}

// Any matrix up to 30 x 30, even with every entry at its largest, gives a
// permutation (and no overflow under the sanitizers).
TEST(LearningOrder, AlwaysAPermutation) {
  qmfvtest::Rng rng(77);
  for (int n = 1; n <= 30; ++n) {
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<uint8_t> m(static_cast<size_t>(n * n));
      for (int i = 0; i < n * n; ++i)
        m[i] = fill == 0 ? 0 : fill == 1 ? 255 : static_cast<uint8_t>(rng.below(101));
      for (int i = 0; i < n; ++i) m[i * n + i] = 0;
      std::vector<int> o = order_of(m, n);
      std::sort(o.begin(), o.end());
      std::vector<int> want(static_cast<size_t>(n));
      std::iota(want.begin(), want.end(), 0);
      EXPECT_EQ(o, want) << n;
    }
  }
}

}  // namespace
