// Capture order and learning with an engine handle.
#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

#include "engine/enrol.h"
#include "qmfv.h"
#include "support/enrol_fixtures.h"
#include "support/testutil.h"

namespace {

using Tmpl = std::vector<uint8_t>;
// A 20-byte header, 288 Gabor bytes and 393 vein bytes.
constexpr int kT = 701;

class Learning : public qmfvtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testing::internal::CaptureStdout();
    h_ = QMFVInit(0, 0, "learn.db");
    // The capture is ended before the assertion, as GoogleTest allows one stdout capture at a time
    // and a failed assertion leaves SetUp at once.
    testing::internal::GetCapturedStdout();
    ASSERT_NE(h_, nullptr);
    // Captures 0 to 5 of finger 3 are the stored set; the learning test takes capture 7 as its new
    // one, so it is not among them.
    for (int c = 0; c < 6; ++c) {
      Tmpl t = qmfvtest::synth_template(h_, 3, c);
      ASSERT_EQ(t.size(), static_cast<size_t>(kT)) << c;
      caps_.push_back(t);
    }
  }
  void TearDown() override {
    QMFVFinal(h_);
    TempDirTest::TearDown();
  }
  QMFVEngine* h_ = nullptr;
  std::vector<Tmpl> caps_;
};

// The straightforward sort: totals of QMFVVerify, stable descending.
std::vector<int> reference_sort(QMFVEngine* h, const std::vector<const unsigned char*>& t) {
  // Entry k of the result is the original index of the template that belongs at place k.
  const int n = static_cast<int>(t.size());
  std::vector<std::pair<int, int>> totals;
  for (int i = 0; i < n; ++i) {
    int s = 0;
    for (int j = 0; j < n; ++j)
      if (j != i) s += QMFVVerify(h, t[i], t[j]);
    totals.emplace_back(s, i);
  }
  // Comparing the totals alone leaves equal ones in input order, which the engine's sort has to
  // match.
  std::stable_sort(totals.begin(), totals.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int> order;
  for (const auto& p : totals) order.push_back(p.second);
  return order;
}

TEST_F(Learning, SortOrdersByTotalAgreement) {
  std::vector<const unsigned char*> p;
  for (const Tmpl& t : caps_) p.push_back(t.data());
  // A capture of another finger agrees least and must come last.
  const Tmpl stranger = qmfvtest::synth_template(h_, 40, 0);
  ASSERT_EQ(stranger.size(), static_cast<size_t>(kT));
  // Placed third, the stranger has to be moved to reach the end.
  p.insert(p.begin() + 2, stranger.data());
  const std::vector<int> want = reference_sort(h_, p);
  // The sort rewrites the pointer array in place, while want refers to the places before it.
  const std::vector<const unsigned char*> before = p;
  EXPECT_EQ(QMFVSortTemplates(h_, p.data(), static_cast<int>(p.size())), 7);
  for (size_t k = 0; k < p.size(); ++k) EXPECT_EQ(p[k], before[want[k]]) << k;
  EXPECT_EQ(p.back(), stranger.data());
}

TEST_F(Learning, SortEdgeCases) {
  const unsigned char* one[1] = {caps_[0].data()};
  EXPECT_EQ(QMFVSortTemplates(h_, one, 1), 1);
  EXPECT_EQ(one[0], caps_[0].data());
  EXPECT_EQ(QMFVSortTemplates(h_, one, 0), 0);
  EXPECT_EQ(QMFVSortTemplates(nullptr, one, 1), -3);
  EXPECT_EQ(QMFVSortTemplates(h_, nullptr, 1), -3);
  // A header that differs stops the sort with -1 and leaves the array.
  Tmpl bad = caps_[1];
  // Byte 15 is the capture count in the header, so this template no longer matches the others.
  bad[15] = 2;
  std::vector<const unsigned char*> p = {caps_[0].data(), bad.data(), caps_[2].data()};
  const auto before = p;
  EXPECT_EQ(QMFVSortTemplates(h_, p.data(), 3), -1);
  EXPECT_EQ(p, before);
  // Only the first 50 are ordered; the rest stay where they are.
  std::vector<const unsigned char*> many;
  // The pointers repeat six captures, so many totals tie; places 50 to 54 lie past the limit.
  for (int i = 0; i < 55; ++i) many.push_back(caps_[i % 6].data());
  const auto tail = std::vector<const unsigned char*>(many.begin() + 50, many.end());
  EXPECT_EQ(QMFVSortTemplates(h_, many.data(), 55), 50);
  EXPECT_EQ(std::vector<const unsigned char*>(many.begin() + 50, many.end()), tail);
}

TEST_F(Learning, NewCaptureFirstThenLearningOrder) {
  Tmpl block;
  for (const Tmpl& t : caps_) block.insert(block.end(), t.begin(), t.end());
  const Tmpl fresh = qmfvtest::synth_template(h_, 3, 7);
  ASSERT_EQ(fresh.size(), static_cast<size_t>(kT));
  // The order the matrix of QMFVVerify scores gives.
  const int n = 6;
  // Row i holds the scores of capture i against the others, with 0 on the diagonal. Error codes
  // are raised to 0 first, because -1 stored in a byte would become 255, a very strong match.
  std::vector<uint8_t> m(n * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) m[i * n + j] = static_cast<uint8_t>(std::max(0, QMFVVerify(h_, caps_[i].data(), caps_[j].data())));
  std::vector<int> order(n);
  qmfv::learning_order(m.data(), n, order.data());

  const unsigned char* result[30] = {};
  ASSERT_EQ(QMFVLearning(h_, block.data(), n, result, 30, fresh.data()), 7);
  EXPECT_EQ(result[0], fresh.data());
  // Results point into the caller's block, 701 bytes apart, shifted by one place because the new
  // capture comes first. The block must therefore outlive them.
  for (int k = 0; k < n; ++k) EXPECT_EQ(result[k + 1], block.data() + order[k] * kT) << k;
  // maxResult bounds what is written.
  const unsigned char* few[3] = {};
  EXPECT_EQ(QMFVLearning(h_, block.data(), n, few, 3, fresh.data()), 3);
  EXPECT_EQ(few[1], result[1]);
  EXPECT_EQ(few[2], result[2]);
  const unsigned char* only[1] = {};
  // With room for a single entry, the new capture takes it and no stored one is returned.
  EXPECT_EQ(QMFVLearning(h_, block.data(), n, only, 1, fresh.data()), 1);
  EXPECT_EQ(only[0], fresh.data());
}

// Where two arguments are bad, the expected code fixes which check comes first: a null new capture
// gives -11 even when the count is 0, but -100 when maxResult is 0.
TEST_F(Learning, BadArguments) {
  const unsigned char* r[4];
  const unsigned char* t = caps_[0].data();
  EXPECT_EQ(QMFVLearning(nullptr, t, 1, r, 4, t), -3);
  EXPECT_EQ(QMFVLearning(h_, t, 1, r, 0, t), -100);
  EXPECT_EQ(QMFVLearning(h_, t, 1, r, 0, nullptr), -100);  // maxResult is checked first
  EXPECT_EQ(QMFVLearning(h_, t, 1, r, 4, nullptr), -11);
  EXPECT_EQ(QMFVLearning(h_, t, 0, r, 4, nullptr), -11);
  EXPECT_EQ(QMFVLearning(h_, t, 0, r, 4, t), -100);
  EXPECT_EQ(QMFVLearning(h_, nullptr, 1, r, 4, t), -3);
  EXPECT_EQ(QMFVLearning(h_, t, 1, nullptr, 4, t), -3);
  // A stored template with another header counts as 0 agreement.
  Tmpl block = caps_[0];
  block.insert(block.end(), caps_[1].begin(), caps_[1].end());
  // Damages the first header byte of the second stored template. It is still returned, so the
  // result is 3: the new capture and both stored ones.
  block[kT + 0] = 'X';
  EXPECT_EQ(QMFVLearning(h_, block.data(), 2, r, 4, t), 3);
}

}  // namespace
