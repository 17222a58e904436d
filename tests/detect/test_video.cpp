// The frame-stream detector.
#include <string>
#include <vector>

#include "detect/detector.h"
#include "finger_fixture.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using fixture::DetectorPtr;

// A frame whose central window alternates m - 15 and m + 15 (mean m,
// contrast 30, passing the brightness tests for 26 <= m <= 229), with dark
// border rows unless `lit` is set.
std::vector<uint8_t> frame(int m, bool lit = false) {
  std::vector<uint8_t> px(320 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool border = y < 10 || y >= 230;
      px[y * 320 + x] = static_cast<uint8_t>(border ? (lit ? 200 : 0) : ((x + y) % 2 ? m + 15 : m - 15));
    }
  return px;
}

// Runs one frame with standard output captured.
int run(FingerDetector* d, const std::vector<uint8_t>& px, int restart = 0) {
  testing::internal::CaptureStdout();
  const int r = DVideoDetect(d, px.data(), restart);
  testing::internal::GetCapturedStdout();
  return r;
}

struct Step {
  int mean;
  bool lit;
  int restart;
  int expect;
};

void play(const char* what, const std::vector<Step>& steps) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(run(d.get(), frame(s.mean, s.lit), s.restart), s.expect) << what << ", frame " << i;
  }
}

TEST(VideoDetect, SettlesAfterABrightnessJump) {
  // Right after creation the stored means are 0: the first bright frame is a
  // jump; a steady scene then reports a settled finger.
  play("steady", {{120, false, 0, 0}, {120, false, 0, 1}, {118, false, 0, 1}, {121, false, 0, 1}});
  // Placing: empty sensor, finger coming in (jumps), then settling.
  play("placing", {{20, false, 0, 0},
                   {20, false, 0, 0},
                   {60, false, 0, 0},   // jump: 66 % of 60
                   {100, false, 0, 0},  // jump: 40 %
                   {128, false, 0, 0},  // 21 %: no jump, not yet within 20 %
                   {135, false, 0, 1}});
}

TEST(VideoDetect, StaysIdleWithoutAJump) {
  // Small steps (at most 29 % of the newer mean) never start a placement.
  play("drift", {{30, false, 0, 0},
                 {38, false, 0, 0},
                 {48, false, 0, 0},
                 {60, false, 0, 0},
                 {75, false, 0, 0},
                 {90, false, 0, 0},
                 {110, false, 0, 0},
                 {110, false, 0, 0}});
  // A dark start (mean 40 or less) is no jump either.
  play("dark", {{40, false, 0, 0}, {40, false, 0, 0}});
}

TEST(VideoDetect, GivesUpWaitingAfterNineteenFrames) {
  // After the jump the mean keeps alternating by 20 % of the brighter frame,
  // never within 20 % and never a jump: the 19th frame in range reports.
  std::vector<Step> steps = {{100, false, 0, 0}};
  for (int i = 1; i <= 19; ++i) steps.push_back({i % 2 ? 125 : 100, false, 0, i == 19 ? 1 : 0});
  play("unsteady", steps);
}

TEST(VideoDetect, FailingFramesAndRestarts) {
  // A frame with a lit border in range is not reported but does not end
  // the following either.
  play("lit border", {{120, false, 0, 0}, {120, true, 0, 0}, {120, false, 0, 1}});
  // A lit border out of range, or a frame brighter than 170, ends it.
  play("lit border out of range", {{120, false, 0, 0}, {150, false, 0, 0}, {170, true, 0, 0},
                                   {160, false, 0, 0}});
  play("too bright", {{150, false, 0, 0}, {180, false, 0, 0}, {160, false, 0, 0}, {160, false, 0, 0}});
  play("restart", {{120, false, 0, 0}, {120, false, 1, 0}, {120, false, 0, 0}});
  // A frame that fails the tests while in range still counts toward the 19.
  std::vector<Step> steps = {{100, false, 0, 0}};
  for (int i = 1; i <= 18; ++i) steps.push_back({i % 2 ? 125 : 100, i == 5, 0, 0});
  steps.push_back({125, false, 0, 1});
  play("counted while failing", steps);
}

TEST(VideoDetect, RecordKeepsTheLastTenMeans) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  for (int m = 30; m <= 140; m += 10) run(d.get(), frame(m));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d->video_means[i], 140 - 10 * i);
}

TEST(VideoDetect, MessagesAndBadInput) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  std::vector<uint8_t> px(320 * 240, 250);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVideoDetect(d.get(), px.data(), 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t\t\ttoo bright: 250\n\n");
  EXPECT_EQ(DVideoDetect(nullptr, px.data(), 0), 0);
  EXPECT_EQ(DVideoDetect(d.get(), nullptr, 1), 0);
}

}  // namespace
