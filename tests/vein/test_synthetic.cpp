// The vein path on synthetic normalised fingers: the library against the
// straightforward forms, and genuine pairs against impostor pairs.
#include <vector>

#include "fvsynth.h"
#include "qmfv.h"
#include "support/testutil.h"
#include "vein/reference.h"

namespace {

class VeinSynthetic : public qmfvtest::TempDirTest {};

// Extracts one capture twice, by the library and by the reference, and compares all 393 bytes. The
// checks are EXPECTs, so a mismatch is reported and the section still goes on to the matching.
std::vector<uint8_t> section_of(int finger, int capture) {
  const fvsynth::Image img = fvsynth::straightened(11, finger, capture, 128);
  EXPECT_EQ(img.width, 128);
  EXPECT_EQ(img.height, 128);
  std::vector<uint8_t> sec(393);
  EXPECT_EQ(fvextract(img.pixels.data(), sec.data(), 128, 128, 9, 0, 120), 393);
  EXPECT_EQ(sec, veinref::extract(img.pixels.data(), 128, 128, 9, 0, 120))
      << "finger " << finger << " capture " << capture;
  return sec;
}

TEST_F(VeinSynthetic, ExtractAndMatchAgreeWithReference) {
  const int fingers = 4, captures = 3;
  std::vector<std::vector<uint8_t>> secs;
  for (int f = 0; f < fingers; ++f)
    for (int c = 0; c < captures; ++c) secs.push_back(section_of(f, c));
  double genuine = 0, impostor = 0;
  int ng = 0, ni = 0;
  for (size_t i = 0; i < secs.size(); ++i) {
    for (size_t j = 0; j < secs.size(); ++j) {
      // Both orders of a pair are scored, since i and j swap roles; only a section against itself
      // is left out.
      if (i == j) continue;
      const int score = fvtmatch(secs[i].data(), secs[j].data(), 15, 16, 6, 5);
      const veinref::Match m = veinref::match(veinref::unpack(secs[i].data(), 15, 16, 1, 1, 6, 5),
                                              veinref::unpack(secs[j].data(), 15, 16, 1, 1, 6, 5));
      ASSERT_EQ(score, m.score) << i << " vs " << j;
      // Sections were pushed finger by finger, so index / captures is the finger: 4 and 5 both
      // give 1 (genuine), 2 and 3 give 0 and 1 (impostor).
      if (i / captures == j / captures) {
        genuine += score;
        ++ng;
      } else {
        impostor += score;
        ++ni;
      }
    }
  }
  // Means, not sums, because the groups differ in size: 12 * 2 = 24 genuine and 12 * 9 = 108
  // impostor scores.
  EXPECT_GT(genuine / ng, impostor / ni + 30);
}

}  // namespace
