// The trained model tables make codes that tell fingers apart: on synthetic
// fingers that took no part in the training, captures of one finger score
// clearly higher than captures of different fingers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

#if __has_include("fvsynth.h")
#include "fvsynth.h"

namespace {

struct Codes {
  std::vector<std::vector<uint8_t>> code;  // [finger * captures + capture]
  std::vector<bool> ok;
};

// Sensor captures of a seed the trainer never saw, through the detector and
// normaliser at 128 x 128, coded as the engine codes them.
Codes make_codes(uint64_t seed, int fingers, int captures) {
  Codes out;
  GFContext* ctx = GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12);
  FingerDetector* det = DInit(320, 240, 128, 128);
  std::vector<uint8_t> norm(128 * 128);
  testing::internal::CaptureStdout();  // the detector's progress lines
  for (int f = 0; f < fingers; ++f) {
    for (int c = 0; c < captures; ++c) {
      fvsynth::Params p;
      p.seed = seed;
      fvsynth::Image cap = fvsynth::capture(p, f, c);
      FingerRegion region;
      std::vector<uint8_t> code(288);
      const bool ok = DDetect(det, cap.pixels.data(), &region) == 0 &&
                      DNormImage(det, cap.pixels.data(), &region, norm.data()) == 0 &&
                      GFExtract(ctx, norm.data(), code.data()) == 288;
      out.code.push_back(code);
      out.ok.push_back(ok);
    }
  }
  testing::internal::GetCapturedStdout();
  DFinal(det);
  GFFinal(ctx);
  return out;
}

TEST(GaborSeparation, GenuinePairsScoreClearlyAboveImpostorPairs) {
  const int F = 30, C = 3;
  Codes codes = make_codes(991, F, C);
  const std::vector<uint32_t> w(10240, 11);
  auto score = [&](int i, int j) {
    return GFMatch(codes.code[i].data(), codes.code[j].data(), 288, 9, w.data(), 3500, 58800);
  };
  std::vector<int> genuine, impostor;
  for (int i = 0; i < F * C; ++i) {
    for (int j = i + 1; j < F * C; ++j) {
      if (!codes.ok[i] || !codes.ok[j]) continue;
      (i / C == j / C ? genuine : impostor).push_back(score(i, j));
    }
  }
  ASSERT_GE(genuine.size(), 80u);
  ASSERT_GE(impostor.size(), 3500u);
  std::sort(genuine.begin(), genuine.end());
  std::sort(impostor.begin(), impostor.end());
  auto mean = [](const std::vector<int>& v) {
    double s = 0;
    for (int x : v) s += x;
    return s / v.size();
  };
  const double gm = mean(genuine), im = mean(impostor);
  const int imp99 = impostor[impostor.size() * 99 / 100];
  const int gen10 = genuine[genuine.size() / 10];
  std::printf("genuine: mean %.1f, min %d, 10th percentile %d; impostor: mean %.1f, "
              "99th percentile %d, max %d\n",
              gm, genuine.front(), gen10, im, imp99, impostor.back());
  EXPECT_GT(gm - im, 60.0);
  EXPECT_GT(gen10, imp99);
  // Impostor codes agree about half their bits: scores near -10.
  EXPECT_LT(im, 20.0);
}

}  // namespace


namespace {

// The same on the real captures (two fingers, ten captures each), which the
// training never saw: every genuine pair above every impostor pair is not
// asked for -- real captures shift and roll more than the shift search of
// the plain code comparison covers -- but the means must lie far apart.
TEST(GaborSeparation, RealCaptures) {
  QMFV_SKIP_WITHOUT_REAL_FINGERS();
  GFContext* ctx = GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12);
  FingerDetector* det = DInit(320, 240, 128, 128);
  std::vector<std::vector<uint8_t>> codes;
  std::vector<int> finger;
  std::vector<uint8_t> norm(128 * 128);
  testing::internal::CaptureStdout();
  for (int f = 1; f <= 2; ++f) {
    for (int c = 1; c <= 10; ++c) {
      std::vector<uint8_t> px;
      unsigned w = 0, h = 0;
      if (!qmfvtest::load_real_capture(f, c, px, w, h) || w != 320 || h != 240) continue;
      FingerRegion region;
      std::vector<uint8_t> code(288);
      if (DDetect(det, px.data(), &region) == 0 &&
          DNormImage(det, px.data(), &region, norm.data()) == 0 &&
          GFExtract(ctx, norm.data(), code.data()) == 288) {
        codes.push_back(code);
        finger.push_back(f);
      }
    }
  }
  testing::internal::GetCapturedStdout();
  DFinal(det);
  GFFinal(ctx);
  const std::vector<uint32_t> w(10240, 11);
  double gs = 0, is = 0;
  int gn = 0, in = 0, gmin = 1000, imax = -1000;
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = i + 1; j < codes.size(); ++j) {
      const int s = GFMatch(codes[i].data(), codes[j].data(), 288, 9, w.data(), 3500, 58800);
      if (finger[i] == finger[j]) gs += s, ++gn, gmin = std::min(gmin, s);
      else is += s, ++in, imax = std::max(imax, s);
    }
  }
  ASSERT_GE(gn, 20);
  ASSERT_GE(in, 20);
  std::printf("real: %zu captures coded; genuine mean %.1f (min %d), impostor mean %.1f (max %d)\n",
              codes.size(), gs / gn, gmin, is / in, imax);
  EXPECT_GT(gs / gn - is / in, 30.0);
}

}  // namespace
#endif
