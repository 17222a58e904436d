// Frame sequences: an empty sensor, a finger coming in, settling, lying still.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fvsynth.h"
#include "support/testutil.h"

namespace {

using fvsynth::Image;

double mean_abs_diff(const Image& a, const Image& b) {
  long s = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) s += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  return static_cast<double>(s) / static_cast<double>(a.pixels.size());
}

// Columns whose middle rows (100 ... 139) are lit on average: where the finger is.
int lit_columns(const Image& img) {
  int n = 0;
  for (int x = 0; x < img.width; ++x) {
    int s = 0;
    for (int y = 100; y < 140; ++y) s += img.pixels[static_cast<size_t>(y * img.width + x)];
    n += s > 40 * 40;
  }
  return n;
}

int brightest(const Image& img) {
  int m = 0;
  for (uint8_t v : img.pixels) m = std::max<int>(m, v);
  return m;
}

TEST(FvsynthFrames, EmptySensorThenFingerComingInThenSettlingThenStill) {
  fvsynth::Params p;
  p.seed = 21;
  constexpr int kCount = 40;
  // A fifth empty, a quarter moving, a fifth settling, the rest still.
  constexpr int kEmpty = 8, kMove = 10, kSettle = 8;
  for (int finger = 0; finger < 3; ++finger)
    for (int sequence = 0; sequence < 2; ++sequence) {
      SCOPED_TRACE(testing::Message() << "finger " << finger << " sequence " << sequence);
      const std::vector<Image> fr = fvsynth::frames(p, finger, sequence, kCount);
      ASSERT_EQ(fr.size(), static_cast<size_t>(kCount));
      for (const Image& f : fr) ASSERT_EQ(f.pixels.size(), 320u * 240u);
      for (int i = 0; i < kEmpty; ++i) EXPECT_LT(brightest(fr[i]), 12) << "frame " << i;
      // The finger comes in from the left and covers more of the sensor
      // from frame to frame until it covers nearly all of it.
      int covered = 0;
      for (int i = kEmpty; i < kEmpty + kMove; ++i) {
        const int now = lit_columns(fr[i]);
        EXPECT_GE(now, covered) << "frame " << i;
        covered = now;
      }
      EXPECT_LT(lit_columns(fr[kEmpty]), 300);
      EXPECT_GE(covered, 300);
      // Still frames show the placement of the capture with the sequence's
      // number and differ from each other only by sensor noise.
      const Image still = fr[kCount - 1];
      const Image cap = fvsynth::capture(p, finger, sequence);
      const Image other = fvsynth::capture(p, finger, sequence + 2);
      EXPECT_LT(mean_abs_diff(still, cap), 2.5);
      EXPECT_GT(mean_abs_diff(still, other), 3 * mean_abs_diff(still, cap));
      for (int i = kEmpty + kMove + kSettle; i < kCount - 1; ++i) {
        EXPECT_LT(mean_abs_diff(fr[i], still), 2.5) << "frame " << i;
        EXPECT_NE(fr[i].pixels, still.pixels) << "frame " << i;
      }
      // While settling the finger is still a little off its final place, less
      // so toward the end.
      const double first = mean_abs_diff(fr[kEmpty + kMove], still);
      const double last = mean_abs_diff(fr[kEmpty + kMove + kSettle - 1], still);
      EXPECT_GT(first, 2 * mean_abs_diff(fr[kCount - 2], still));
      EXPECT_GT(first, last);
    }
}

TEST(FvsynthFrames, ShortSequencesEndStill) {
  fvsynth::Params p;
  p.seed = 21;
  const Image cap = fvsynth::capture(p, 2, 1);
  for (int count : {1, 2, 3}) {
    const std::vector<Image> fr = fvsynth::frames(p, 2, 1, count);
    ASSERT_EQ(fr.size(), static_cast<size_t>(count));
    EXPECT_LT(mean_abs_diff(fr.back(), cap), 2.5) << count;
  }
  // Five frames: one empty, one moving, one settling, two still.
  const std::vector<Image> fr = fvsynth::frames(p, 2, 1, 5);
  EXPECT_LT(brightest(fr[0]), 12);
  EXPECT_GT(mean_abs_diff(fr[1], cap), 5.0);
  EXPECT_LT(mean_abs_diff(fr[3], cap), 2.5);
}

}  // namespace
