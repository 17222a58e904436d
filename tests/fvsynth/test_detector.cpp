// The finger detector accepts ordinary synthetic captures and refuses every
// reject kind with the code it is built for.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fvsynth.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using fvsynth::Kind;

struct DetectorDeleter {
  void operator()(FingerDetector* d) const { DFinal(d); }
};
using DetectorPtr = std::unique_ptr<FingerDetector, DetectorDeleter>;

// Codes DDetect returns for a sample of captures of one kind, with their counts.
struct Tally {
  std::map<int, int> codes;
  int total = 0;
  int count(int code) const {
    const auto it = codes.find(code);
    return it == codes.end() ? 0 : it->second;
  }
  std::string text() const {
    std::string s;
    for (const auto& [c, n] : codes) s += " " + std::to_string(c) + ":" + std::to_string(n);
    return s;
  }
};

Tally run(Kind kind, uint64_t seed, int fingers, int captures, int width = 320, int height = 240) {
  fvsynth::Params p;
  p.seed = seed;
  p.kind = kind;
  p.width = width;
  p.height = height;
  fvsynth::Generator gen(p);
  DetectorPtr d(DInit(width, height, 128, 128));
  EXPECT_NE(d, nullptr);
  Tally t;
  for (int f = 0; f < fingers; ++f)
    for (int c = 0; c < captures; ++c) {
      fvsynth::Image img = gen.capture(f, c);
      FingerRegion region{};
      testing::internal::CaptureStdout();
      const int code = DDetect(d.get(), img.pixels.data(), &region);
      testing::internal::GetCapturedStdout();
      ++t.codes[code];
      ++t.total;
    }
  return t;
}

// In a temporary folder with debug pictures off, whatever the caller's
// environment says.
class FvsynthDetector : public qmfvtest::TempDirTest {};

TEST_F(FvsynthDetector, OrdinaryCapturesAreAccepted) {
  for (uint64_t seed : {1u, 2024u}) {
    const Tally t = run(Kind::Ordinary, seed, 50, 4);
    EXPECT_GE(t.count(0) * 100, 95 * t.total) << "seed " << seed << ":" << t.text();
  }
  // A sensor of the same shape with more pixels: the finger scales with the
  // image. (The detector's central window lies a fixed 90 rows from the top
  // and the bottom, so at other shapes a finger of the usual proportions no
  // longer covers it.)
  const Tally t = run(Kind::Ordinary, 3, 25, 4, 400, 300);
  EXPECT_GE(t.count(0) * 100, 95 * t.total) << "400 x 300:" << t.text();
}

TEST_F(FvsynthDetector, EachRejectKindIsRefusedWithItsCode) {
  // At 240 rows the detector cannot report a band too wide (-402): its edge
  // searches start at rows 18 and 222, so after pulling both edges inward the
  // widest band it can measure is 174 rows, below its limit of 180. A finger
  // too thick for the sensor therefore lights the border rows (-414).
  const std::map<Kind, int> expected = {
      {Kind::NoFinger, -414}, {Kind::TooBright, -410}, {Kind::TooDark, -411},
      {Kind::Flat, -412},     {Kind::Harsh, -413},     {Kind::Narrow, -403},
      {Kind::Wide, -414},     {Kind::NotParallel, -405}, {Kind::NoEdges, -401},
  };
  for (const auto& [kind, code] : expected) {
    const Tally t = run(kind, 9, 40, 3);
    EXPECT_EQ(t.count(0), 0) << fvsynth::kind_name(kind) << ":" << t.text();
    EXPECT_GE(t.count(code) * 100, 95 * t.total) << fvsynth::kind_name(kind) << ":" << t.text();
  }
}

}  // namespace
