// The detector and the normaliser on the shared real captures (skipped when
// the captures are absent).
#include <cmath>
#include <memory>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

struct DetectorDeleter {
  void operator()(FingerDetector* d) const { DFinal(d); }
};
using DetectorPtr = std::unique_ptr<FingerDetector, DetectorDeleter>;

class RealCaptures : public qmfvtest::TempDirTest {};

// Finger 2 tapers: its edges differ in slope by more than the last step of
// the detector allows in captures 06 to 09.
int expected_code(int finger, int capture) {
  return (finger == 2 && capture >= 6 && capture <= 9) ? -405 : 0;
}

TEST_F(RealCaptures, AcceptsAndRefusesAsTheEdgesDemand) {
  QMFV_SKIP_WITHOUT_REAL_FINGERS();
  DetectorPtr d(DInit(320, 240, 128, 128));
  ASSERT_NE(d, nullptr);
  for (int finger = 1; finger <= 2; ++finger) {
    for (int capture = 1; capture <= 10; ++capture) {
      std::vector<uint8_t> px;
      unsigned w = 0, h = 0;
      ASSERT_TRUE(qmfvtest::load_real_capture(finger, capture, px, w, h));
      ASSERT_EQ(w, 320u);
      ASSERT_EQ(h, 240u);
      FingerRegion region{};
      testing::internal::CaptureStdout();
      const int code = DDetect(d.get(), px.data(), &region);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(code, expected_code(finger, capture)) << "finger " << finger << " capture " << capture;
      if (code == 0) {
        EXPECT_EQ(region.region_left, 10);
        EXPECT_EQ(region.region_width, 300);
        // Both edges lie inside the image and the finger is between 80 and
        // 180 rows thick at the centre column.
        const float top = region.top_intercept + region.top_slope * 160;
        const float bottom = region.bottom_intercept + region.bottom_slope * 160;
        EXPECT_GT(top, 17);
        EXPECT_LT(bottom, 223);
        EXPECT_GE(bottom - top, 80);
        EXPECT_LE(bottom - top, 180);
      } else {
        EXPECT_GT(std::fabs(region.top_slope - region.bottom_slope), 0.12f);
      }
    }
  }
}

}  // namespace
