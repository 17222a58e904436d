// The detector, the normaliser and the frame-stream detector on the captures
// of the synthetic finger generator.
#if __has_include("fvsynth.h")

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "detect/detector.h"
#include "finger_fixture.h"
#include "fvsynth.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using fixture::DetectorPtr;

int detect(FingerDetector* d, fvsynth::Image& im, FingerRegion& region) {
  return fixture::detect(d, im.pixels, region);
}

TEST(Synthetic, EachRejectKindIsRefusedWithItsCode) {
  // The wide band covers the whole 240-row image, so its border rows are
  // lit; a 240-row sensor cannot report a band too wide (its edge walks end
  // at most 176 rows apart), see HeightLimitsOfTheBand.
  const std::map<fvsynth::Kind, int> expected = {
      {fvsynth::Kind::NoFinger, -414}, {fvsynth::Kind::TooBright, -410},  {fvsynth::Kind::TooDark, -411},
      {fvsynth::Kind::Flat, -412},     {fvsynth::Kind::Harsh, -413},      {fvsynth::Kind::Narrow, -403},
      {fvsynth::Kind::Wide, -414},     {fvsynth::Kind::NotParallel, -405}, {fvsynth::Kind::NoEdges, -401},
  };
  DetectorPtr d(DInit(320, 240, 128, 128));
  for (const auto& [kind, code] : expected) {
    int refused = 0, total = 0;
    std::map<int, int> seen;
    for (int finger = 0; finger < 6; ++finger)
      for (int capture = 0; capture < 4; ++capture) {
        fvsynth::Params p;
        p.seed = 11;
        p.kind = kind;
        fvsynth::Image im = fvsynth::capture(p, finger, capture);
        FingerRegion region{};
        const int r = detect(d.get(), im, region);
        refused += r == code;
        ++seen[r];
        ++total;
      }
    std::string codes;
    for (const auto& [c, n] : seen) codes += " " + std::to_string(c) + ":" + std::to_string(n);
    EXPECT_GE(refused, 0.9 * total) << fvsynth::kind_name(kind) << codes;
  }
}

double correlation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= a.size();
  mb /= b.size();
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

TEST(Synthetic, OrdinaryCapturesAreAcceptedAndCutOutStraight) {
  // At least 95 % of ordinary captures are accepted. The generator knows
  // where the finger lies: its straightened view is the cut a normaliser
  // should make, and the normalised captures must resemble it. Captures whose
  // edge search settles on a strong vein instead of a soft edge are cut
  // wrongly, so that bar is 90 %.
  DetectorPtr d(DInit(320, 240, 128, 128));
  int accepted = 0, total = 0, good = 0;
  for (uint64_t seed : {1u, 2u})
    for (int finger = 0; finger < 15; ++finger)
      for (int capture = 0; capture < 4; ++capture) {
        fvsynth::Params p;
        p.seed = seed;
        fvsynth::Image im = fvsynth::capture(p, finger, capture);
        FingerRegion region{};
        ++total;
        if (detect(d.get(), im, region) != 0) continue;
        ++accepted;
        std::vector<uint8_t> out(128 * 128);
        ASSERT_EQ(DNormImage2(d.get(), im.pixels.data(), &region, out.data(), 128, 128), 0);
        const fvsynth::Image truth = fvsynth::straightened(seed, finger, capture, 128);
        good += correlation(out, truth.pixels) >= 0.7;
      }
  EXPECT_GE(accepted, 0.95 * total) << accepted << " of " << total;
  EXPECT_GE(good, 0.9 * accepted) << good << " of " << accepted;
}

TEST(Synthetic, FrameSequencesAreReportedOnlyOnceTheFingerIsIn) {
  // Frames: a fifth empty sensor, a quarter finger moving in, a fifth
  // settling, the rest still. The detector watches the central brightness
  // only: it never reports an empty sensor or the frame where the finger
  // appears, and a finger lying still at a brightness it accepts (64 to 169,
  // never above 170 on the way) is reported on every still frame.
  const int count = 40, empty = count / 5, still_from = count / 5 + count / 4 + count / 5;
  int reported_still = 0, eligible = 0;
  for (int finger = 0; finger < 5; ++finger)
    for (int sequence = 0; sequence < 2; ++sequence) {
      fvsynth::Params p;
      p.seed = 5;
      const std::vector<fvsynth::Image> frames = fvsynth::frames(p, finger, sequence, count);
      ASSERT_EQ(frames.size(), static_cast<size_t>(count));
      DetectorPtr d(DInit(320, 240, 128, 128));
      bool in_range = true;
      int still_reports = 0;
      for (int i = 0; i < count; ++i) {
        testing::internal::CaptureStdout();
        const int r = DVideoDetect(d.get(), frames[i].pixels.data(), 0);
        testing::internal::GetCapturedStdout();
        const int mean = d->video_means[0];
        if (i <= empty) {
          EXPECT_EQ(r, 0) << "finger " << finger << " sequence " << sequence << " frame " << i;
        }
        if (i > empty && mean > 169) in_range = false;
        if (i >= still_from) still_reports += r;
      }
      if (in_range) {
        ++eligible;
        reported_still += still_reports == count - still_from;
      }
    }
  EXPECT_GT(eligible, 0);
  EXPECT_EQ(reported_still, eligible);
}

}  // namespace

#endif  // fvsynth.h
