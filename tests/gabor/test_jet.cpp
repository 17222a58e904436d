// Gabor kernels and jets: kernel tables, integral arrays, grid means, and the
// separable fixed-point responses against the direct double-precision sum.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gabor/extract.h"
#include "gabor/jet.h"
#include "qmfv.h"
#include "support/testutil.h"

#if __has_include("fvsynth.h")
#include "fvsynth.h"
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFixed = 4194304.0;

struct JetDeleter {
  void operator()(GaborJet* j) const { GaborJetFree(j); }
};
using JetPtr = std::unique_ptr<GaborJet, JetDeleter>;

// The engine's bank on the engine's grid of a 128 x 128 image.
JetPtr engine_jet() {
  GaborJet* j = nullptr;
  EXPECT_EQ(GaborJetCreate(12, 0.2f, 2, 16, &j), 0);
  uint32_t xs[9], ys[8];
  for (int i = 0; i < 9; ++i) xs[i] = 21 + 10 * i;
  for (int i = 0; i < 8; ++i) ys[i] = 19 + 12 * i;
  GaborJetSetGrid(j, xs, 9, ys, 8, 128, 128);
  return JetPtr(j);
}

std::vector<uint8_t> random_image(int w, int h, uint64_t seed) {
  qmfvtest::Rng rng(seed);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (auto& p : img) p = static_cast<uint8_t>(rng.below(256));
  return img;
}

// A grating of wave number k along the direction phi (x right, y down).
std::vector<uint8_t> grating(int w, int h, double k, double phi) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img[y * w + x] = static_cast<uint8_t>(
          128.0 + 100.0 * std::cos(k * (x * std::cos(phi) + y * std::sin(phi))));
  return img;
}

TEST(GaborKernel, QuarterPiKernelWorkedExample) {
  GaborKernel* k = nullptr;
  ASSERT_EQ(GaborKernelCreate(kPi / 2, 0.3, &k), 0);
  EXPECT_EQ(k->width, 17);
  EXPECT_EQ(k->height, 17);
  EXPECT_DOUBLE_EQ(k->wave, kPi / 2);
  EXPECT_DOUBLE_EQ(k->orientation, 0.3);
  const int c = 8 * 17 + 8;
  EXPECT_EQ(k->real[c], 262144);  // s = 1/16 at the centre
  EXPECT_EQ(k->imag[c], 0);
  EXPECT_EQ(k->xsin[8], 0);
  EXPECT_EQ(k->ysin[8], 0);
  EXPECT_EQ(k->xcos[8], 262144);
  EXPECT_EQ(k->ycos[8], 4194304);
  // Point symmetry: the real part is even, the imaginary part odd, and both
  // agree with the product of the factor tables up to truncation.
  for (int j = 0; j < 17; ++j) {
    for (int i = 0; i < 17; ++i) {
      const int a = j * 17 + i, b = (16 - j) * 17 + (16 - i);
      EXPECT_EQ(k->real[a], k->real[b]);
      EXPECT_EQ(k->imag[a], -k->imag[b]);
      const double re = (double(k->xcos[i]) * k->ycos[j] - double(k->xsin[i]) * k->ysin[j]) / kFixed;
      EXPECT_NEAR(k->real[a], re, 2.0);
    }
  }
  GaborKernelFree(k);
}

TEST(GaborKernel, RefusesBadWaveNumbersAndNullOut) {
  const double bad[] = {0.0, -1.0, NAN, INFINITY, 4 * kPi / 1100};
  for (double k : bad) {
    GaborKernel* out = reinterpret_cast<GaborKernel*>(0x1);
    EXPECT_EQ(GaborKernelCreate(k, 0.0, &out), -1) << k;
    EXPECT_EQ(out, reinterpret_cast<GaborKernel*>(0x1)) << "out touched for " << k;
  }
  EXPECT_EQ(GaborKernelCreate(1.0, 0.0, nullptr), -1);
  GaborKernel* big = nullptr;
  ASSERT_EQ(GaborKernelCreate(4 * kPi / 1024, 0.0, &big), 0);  // the largest accepted
  EXPECT_EQ(big->width, 2049);
  GaborKernelFree(big);
  GaborKernelFree(nullptr);
}

TEST(GaborJet, EngineBankSizesAndWaveNumbers) {
  JetPtr j = engine_jet();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->scales, 2);
  EXPECT_EQ(j->orientations, 16);
  EXPECT_EQ(j->nx, 9);
  EXPECT_EQ(j->ny, 8);
  for (int o = 0; o < 16; ++o) {
    EXPECT_EQ(j->kernels[o]->width, 87);
    EXPECT_EQ(j->kernels[16 + o]->width, 99);
    EXPECT_NEAR(j->kernels[o]->wave, 0.2976102, 5e-7);
    EXPECT_NEAR(j->kernels[16 + o]->wave, 0.2590847, 5e-7);
    EXPECT_DOUBLE_EQ(j->kernels[o]->orientation, o * kPi / 16);
  }
}

TEST(GaborJet, CreateRefusals) {
  GaborJet* j = reinterpret_cast<GaborJet*>(0x1);
  EXPECT_EQ(GaborJetCreate(12, 0.2f, 0, 16, &j), -1);
  EXPECT_EQ(GaborJetCreate(12, 0.2f, 2, 0, &j), -1);
  EXPECT_EQ(GaborJetCreate(12, 0.2f, 300, 300, &j), -1);
  EXPECT_EQ(GaborJetCreate(100, 0.2f, 1, 1, &j), -1);  // k far below the smallest kernel
  EXPECT_EQ(j, reinterpret_cast<GaborJet*>(0x1));
  EXPECT_EQ(GaborJetCreate(12, 0.2f, 2, 16, nullptr), -1);
  GaborJetFree(nullptr);
  // A jet without a grid is released cleanly (the sanitizers check the rest).
  ASSERT_EQ(GaborJetCreate(0, 0.5f, 2, 4, &j), 0);
  EXPECT_EQ(j->nx, 0);
  EXPECT_EQ(j->xpos, nullptr);
  EXPECT_EQ(j->mean_real, nullptr);
  GaborJetFree(j);
}

TEST(GaborJet, NegativeStepSizesScratchFromLargestKernel) {
  // With a negative step the first kernel is the largest; the responses must
  // still stay inside their scratch (checked by the sanitizer build) and
  // agree with the direct sum.
  GaborJet* j = nullptr;
  ASSERT_EQ(GaborJetCreate(-2, -0.5f, 3, 4, &j), 0);
  EXPECT_GT(j->kernels[0]->width, j->kernels[8]->width);
  uint32_t xs[] = {5, 30}, ys[] = {10, 33};
  GaborJetSetGrid(j, xs, 2, ys, 2, 40, 44);
  std::vector<uint8_t> img = random_image(40, 44, 5);
  std::vector<int32_t> re(48), im(48);
  std::vector<double> dre(48), dim(48);
  ASSERT_EQ(GaborJetGetResponses(j, 40, 44, img.data(), re.data(), im.data()), 0);
  ASSERT_EQ(GaborJetGetResponsesDirect(j, 40, 44, img.data(), dre.data(), dim.data()), 0);
  for (int i = 0; i < 48; ++i) {
    EXPECT_NEAR(re[i] / kFixed, dre[i], 1.0) << i;
    EXPECT_NEAR(im[i] / kFixed, dim[i], 1.0) << i;
  }
  GaborJetFree(j);
}

TEST(Integral, FilterAndImageLayout) {
  const int32_t in[6] = {1, -2, 3, 4, 5, -6};  // 3 x 2
  int32_t out[12];
  for (auto& v : out) v = 77;
  CalculateIntegralFilter(3, 2, in, out);
  const int32_t want[12] = {0, 0, 0, 0, 0, 1, -1, 2, 0, 5, 8, 5};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], want[i]) << i;

  const unsigned char px[6] = {1, 2, 3, 4, 5, 250};
  uint32_t* ii = CalculateIntegralImage(3, 2, px);
  ASSERT_NE(ii, nullptr);
  const uint32_t want2[12] = {0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 265};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ii[i], want2[i]) << i;
  std::free(ii);
}

TEST(Integral, BadArguments) {
  int32_t out[4] = {9, 9, 9, 9};
  const int32_t in[1] = {5};
  CalculateIntegralFilter(1, 1, nullptr, out);
  CalculateIntegralFilter(-1, 1, in, out);
  CalculateIntegralFilter(1, 1, in, nullptr);
  for (int v : out) EXPECT_EQ(v, 9);
  const unsigned char px[1] = {1};
  EXPECT_EQ(CalculateIntegralImage(1, 1, nullptr), nullptr);
  EXPECT_EQ(CalculateIntegralImage(-1, 1, px), nullptr);
  // The byte count of (2^31)^2 entries cannot be allocated: refused, not wrapped.
  EXPECT_EQ(CalculateIntegralImage(INT32_MAX, INT32_MAX, px), nullptr);
  uint32_t* zero = CalculateIntegralImage(0, 3, px);  // an empty image: 4 zeros
  ASSERT_NE(zero, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(zero[i], 0u);
  std::free(zero);
}

TEST(GaborJet, ImageSumsAndMeansOverClippedSupport) {
  // Grid points in a corner, on an edge and inside: sums and means are taken
  // over the part of the support inside the image only.
  GaborJet* j = nullptr;
  ASSERT_EQ(GaborJetCreate(0, 0.0f, 1, 3, &j), 0);  // k = pi / 2, half 8, 17 x 17
  const uint32_t xs[] = {0, 12, 29}, ys[] = {2, 19};
  const int W = 30, H = 20;
  GaborJetSetGrid(j, xs, 3, ys, 2, W, H);
  std::vector<uint8_t> img = random_image(W, H, 11);
  uint32_t* sums = CalculateImageSums(j, W, H, img.data());
  ASSERT_NE(sums, nullptr);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int x = static_cast<int>(xs[c]), y = static_cast<int>(ys[r]);
      uint32_t want = 0;
      int64_t mre[3] = {0, 0, 0}, mim[3] = {0, 0, 0};
      int n = 0;
      for (int dy = -8; dy <= 8; ++dy) {
        for (int dx = -8; dx <= 8; ++dx) {
          if (x + dx < 0 || x + dx >= W || y + dy < 0 || y + dy >= H) continue;
          want += img[(y + dy) * W + x + dx];
          ++n;
          for (int o = 0; o < 3; ++o) {
            mre[o] += j->kernels[o]->real[(dy + 8) * 17 + dx + 8];
            mim[o] += j->kernels[o]->imag[(dy + 8) * 17 + dx + 8];
          }
        }
      }
      EXPECT_EQ(sums[r * 3 + c], want) << r << "," << c;
      for (int o = 0; o < 3; ++o) {
        EXPECT_EQ(j->mean_real[(o * 2 + r) * 3 + c], mre[o] / n);
        EXPECT_EQ(j->mean_imag[(o * 2 + r) * 3 + c], mim[o] / n);
      }
      if (c == 0 && r == 0) {
        EXPECT_EQ(n, 9 * 11);  // corner: 9 columns, 11 rows
      }
    }
  }
  std::free(sums);
  GaborJetFree(j);
}

TEST(GaborJet, ImpulseWorkedExample) {
  // One pixel of 100 on a black image at the grid point: the fixed-point
  // response is exactly 100 x (centre coefficient - kernel mean).
  GaborJet* j = nullptr;
  ASSERT_EQ(GaborJetCreate(0, 0.0f, 1, 4, &j), 0);
  const uint32_t xs[] = {20}, ys[] = {20};
  GaborJetSetGrid(j, xs, 1, ys, 1, 41, 41);
  std::vector<uint8_t> img(41 * 41, 0);
  img[20 * 41 + 20] = 100;
  int32_t re[4], im[4];
  ASSERT_EQ(GaborJetGetResponses(j, 41, 41, img.data(), re, im), 0);
  for (int o = 0; o < 4; ++o) {
    EXPECT_EQ(re[o], 100 * (262144 - j->mean_real[o])) << o;
    EXPECT_EQ(im[o], -100 * j->mean_imag[o]) << o;
  }
  GaborJetFree(j);
}

TEST(GaborJet, ConstantImagesAnswerNearZero) {
  JetPtr j = engine_jet();
  std::vector<int32_t> re(2304), im(2304);
  std::vector<double> dre(2304), dim(2304);
  for (int v : {0, 1, 77, 128, 255}) {
    std::vector<uint8_t> img(128 * 128, static_cast<uint8_t>(v));
    ASSERT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), re.data(), im.data()), 0);
    ASSERT_EQ(GaborJetGetResponsesDirect(j.get(), 128, 128, img.data(), dre.data(), dim.data()), 0);
    // The truncated kernel mean leaves at most v x area / 2^22 behind in the
    // direct sum; the fixed-point sum adds its own bound of 1.0.
    const double direct_tol = v * 99.0 * 99.0 / kFixed + 1e-9;
    for (int i = 0; i < 2304; ++i) {
      EXPECT_NEAR(dre[i], 0.0, direct_tol) << v << " " << i;
      EXPECT_NEAR(dim[i], 0.0, direct_tol) << v << " " << i;
      EXPECT_NEAR(re[i] / kFixed, 0.0, 1.0 + direct_tol) << v << " " << i;
      EXPECT_NEAR(im[i] / kFixed, 0.0, 1.0 + direct_tol) << v << " " << i;
    }
  }
}

// Fixed point against double precision: every component within 1.0 (grey
// level x kernel unit). Random images, gratings at every orientation (which
// exercise the mirrored orientations), extremes, and finger images.
TEST(GaborJet, FixedPointMatchesDirectWithinOne) {
  JetPtr j = engine_jet();
  std::vector<std::vector<uint8_t>> images;
  for (uint64_t seed = 1; seed <= 4; ++seed) images.push_back(random_image(128, 128, seed));
  for (int o = 0; o < 16; o += 3) images.push_back(grating(128, 128, 0.28, o * kPi / 16 + 0.1));
  images.push_back(std::vector<uint8_t>(128 * 128, 255));
  std::vector<uint8_t> checker(128 * 128);
  for (int i = 0; i < 128 * 128; ++i) checker[i] = ((i % 128) / 3 + (i / 128) / 3) % 2 ? 255 : 0;
  images.push_back(checker);
#if __has_include("fvsynth.h")
  // Normalised synthetic fingers, as the extractor sees them: raw and after
  // its preprocessing.
  GFContext* ctx = GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12);
  for (int f = 0; f < 4; ++f) {
    fvsynth::Image finger = fvsynth::straightened(77, f, 0, 128);
    images.push_back(finger.pixels);
    ByteImage pre = qmfv::gabor_preprocess(ctx, ByteImage{128, 128, finger.pixels.data()});
    images.emplace_back(pre.data, pre.data + 128 * 128);
    FreeByteImage(pre);
  }
  GFFinal(ctx);
#endif
  std::vector<int32_t> re(2304), im(2304);
  std::vector<double> dre(2304), dim(2304);
  for (size_t n = 0; n < images.size(); ++n) {
    ASSERT_EQ(GaborJetGetResponses(j.get(), 128, 128, images[n].data(), re.data(), im.data()), 0);
    ASSERT_EQ(GaborJetGetResponsesDirect(j.get(), 128, 128, images[n].data(), dre.data(),
                                         dim.data()), 0);
    double worst = 0, largest = 0;
    for (int i = 0; i < 2304; ++i) {
      worst = std::max(worst, std::fabs(re[i] / kFixed - dre[i]));
      worst = std::max(worst, std::fabs(im[i] / kFixed - dim[i]));
      largest = std::max(largest, std::hypot(dre[i], dim[i]));
    }
    EXPECT_LE(worst, 1.0) << "image " << n;
    if (n >= 4 && n < 10) {
      EXPECT_GT(largest, 100.0) << "grating " << n;
    }
  }
}

TEST(GaborJet, GratingPeaksAtItsOrientation) {
  // x runs right and y down; orientation o is the wave direction o pi / 16.
  JetPtr j = engine_jet();
  std::vector<int32_t> re(2304), im(2304);
  for (int want = 0; want < 16; ++want) {
    std::vector<uint8_t> img = grating(128, 128, 0.2976102, want * kPi / 16);
    ASSERT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), re.data(), im.data()), 0);
    // Grid point (row 4, column 4) in the middle, scale 0.
    const int p = 4 * 9 + 4;
    int best = -1;
    double bestmag = -1;
    for (int o = 0; o < 16; ++o) {
      const double m = std::hypot(double(re[o * 72 + p]), double(im[o * 72 + p]));
      if (m > bestmag) bestmag = m, best = o;
    }
    EXPECT_EQ(best, want);
  }
}

TEST(GaborJet, ResponseErrorsWriteNothing) {
  JetPtr j = engine_jet();
  std::vector<uint8_t> img(128 * 128, 9);
  std::vector<int32_t> re(2304, 7), im(2304, 7);
  std::vector<double> dre(2304, 7), dim(2304, 7);
  EXPECT_EQ(GaborJetGetResponses(nullptr, 128, 128, img.data(), re.data(), im.data()), -1);
  EXPECT_EQ(GaborJetGetResponses(j.get(), 128, 128, nullptr, re.data(), im.data()), -1);
  EXPECT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), nullptr, im.data()), -1);
  EXPECT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), re.data(), nullptr), -1);
  EXPECT_EQ(GaborJetGetResponsesDirect(j.get(), 128, 128, img.data(), nullptr, dim.data()), -1);
  // An image smaller than the grid: refused instead of read out of bounds.
  EXPECT_EQ(GaborJetGetResponses(j.get(), 100, 100, img.data(), re.data(), im.data()), -2);
  EXPECT_EQ(GaborJetGetResponsesDirect(j.get(), 128, 100, img.data(), dre.data(), dim.data()), -2);
  EXPECT_EQ(CalculateImageSums(j.get(), 100, 128, img.data()), nullptr);
  // An empty grid.
  GaborJetSetGrid(j.get(), nullptr, 0, nullptr, 0, 128, 128);
  EXPECT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), re.data(), im.data()), -2);
  EXPECT_EQ(GaborJetGetResponsesDirect(j.get(), 128, 128, img.data(), dre.data(), dim.data()), -2);
  for (int i = 0; i < 2304; ++i) {
    ASSERT_EQ(re[i], 7);
    ASSERT_EQ(im[i], 7);
    ASSERT_EQ(dre[i], 7.0);
    ASSERT_EQ(dim[i], 7.0);
  }
}

TEST(GaborJet, SetGridRefusesPositionsOutsideTheImage) {
  struct Case {
    const char* what;
    std::vector<uint32_t> xs, ys;
    int32_t nx, ny, w, h;
  };
  const Case cases[] = {
      {"x at width", {0, 128}, {5}, 2, 1, 128, 128},
      {"y at height", {5}, {127, 128}, 1, 2, 128, 128},
      {"huge x", {0xFFFFFFF0u}, {5}, 1, 1, 128, 128},
      {"negative count", {5}, {5}, -1, 1, 128, 128},
      {"zero image", {0}, {0}, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    JetPtr j = engine_jet();
    GaborJetSetGrid(j.get(), c.xs.data(), c.nx, c.ys.data(), c.ny, c.w, c.h);
    EXPECT_EQ(j->nx, 0) << c.what;
    EXPECT_EQ(j->ny, 0) << c.what;
    EXPECT_EQ(j->xpos, nullptr) << c.what;
    EXPECT_EQ(j->mean_real, nullptr) << c.what;
  }
  // A null position array with a positive count.
  JetPtr j = engine_jet();
  const uint32_t ys[] = {3};
  GaborJetSetGrid(j.get(), nullptr, 2, ys, 1, 128, 128);
  EXPECT_EQ(j->nx, 0);
  GaborJetSetGrid(nullptr, ys, 1, ys, 1, 128, 128);  // no jet: nothing happens
}

TEST(GaborJet, SetGridAgainReplacesTheGrid) {
  JetPtr j = engine_jet();
  const uint32_t xs[] = {64}, ys[] = {64, 70};
  GaborJetSetGrid(j.get(), xs, 1, ys, 2, 128, 128);
  EXPECT_EQ(j->nx, 1);
  EXPECT_EQ(j->ny, 2);
  EXPECT_EQ(j->ypos[1], 70u);
  std::vector<uint8_t> img = random_image(128, 128, 3);
  std::vector<int32_t> re(64), im(64);
  std::vector<double> dre(64), dim(64);
  ASSERT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), re.data(), im.data()), 0);
  ASSERT_EQ(GaborJetGetResponsesDirect(j.get(), 128, 128, img.data(), dre.data(), dim.data()), 0);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(re[i] / kFixed, dre[i], 1.0);
}

}  // namespace

namespace {

// The fast form against the straightforward form, bit for bit, over banks of
// several shapes (odd orientation counts, one orientation, negative steps),
// grids touching every border, and images of several kinds.
TEST(GaborJet, FastFormIsBitExactWithStraightforwardForm) {
  struct Bank {
    int32_t first;
    float step;
    int32_t scales, orientations;
    int32_t w, h;
  };
  const Bank banks[] = {
      {12, 0.2f, 2, 16, 128, 128}, {4, 0.5f, 1, 1, 20, 17}, {4, 0.5f, 3, 5, 61, 40},
      {-8, -0.5f, 3, 4, 33, 50},   {8, 0.25f, 2, 7, 128, 96},
  };
  int compared = 0;
  for (const Bank& b : banks) {
    GaborJet* raw = nullptr;
    ASSERT_EQ(GaborJetCreate(b.first, b.step, b.scales, b.orientations, &raw), 0);
    JetPtr j(raw);
    ASSERT_TRUE(qmfv::jet_fast_applies(j.get()));
    std::vector<uint32_t> xs = {0, 1, static_cast<uint32_t>(b.w / 2), static_cast<uint32_t>(b.w - 2),
                                static_cast<uint32_t>(b.w - 1)};
    std::vector<uint32_t> ys = {0, static_cast<uint32_t>(b.h / 3), static_cast<uint32_t>(b.h - 1)};
    GaborJetSetGrid(j.get(), xs.data(), 5, ys.data(), 3, b.w, b.h);
    const size_t n = static_cast<size_t>(b.scales) * b.orientations * 15;
    for (uint64_t seed = 0; seed < 4; ++seed) {
      std::vector<uint8_t> img = seed == 0 ? std::vector<uint8_t>(b.w * b.h, 255)
                                           : random_image(b.w, b.h, seed * 31 + b.w);
      std::vector<int32_t> re(n), im(n), rre(n), rim(n);
      ASSERT_EQ(qmfv::jet_responses_reference(j.get(), b.w, b.h, img.data(), rre.data(),
                                              rim.data()), 0);
      // Every build of the fast form the processor runs (SSE2, AVX2).
      for (int form = 0; form <= qmfv::jet_fast_best_form(); ++form) {
        ASSERT_EQ(qmfv::jet_responses_fast(j.get(), b.w, b.h, img.data(), re.data(), im.data(),
                                           form), 0);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(re[i], rre[i]) << "form " << form << " bank " << b.orientations << " seed "
                                   << seed << " i " << i;
          ASSERT_EQ(im[i], rim[i]) << "form " << form << " bank " << b.orientations << " seed "
                                   << seed << " i " << i;
        }
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 20);
}

TEST(GaborJet, FastFormIsBitExactOnTheEngineGrid) {
  JetPtr j = engine_jet();
  for (uint64_t seed = 100; seed < 110; ++seed) {
    std::vector<uint8_t> img = seed % 2 ? random_image(128, 128, seed)
                                        : grating(128, 128, 0.05 * (seed - 99), 0.3 * seed);
    std::vector<int32_t> re(2304), im(2304), rre(2304), rim(2304);
    ASSERT_EQ(qmfv::jet_responses_reference(j.get(), 128, 128, img.data(), rre.data(), rim.data()),
              0);
    ASSERT_EQ(GaborJetGetResponses(j.get(), 128, 128, img.data(), re.data(), im.data()), 0);
    EXPECT_EQ(re, rre) << seed;
    EXPECT_EQ(im, rim) << seed;
    for (int form = 0; form <= qmfv::jet_fast_best_form(); ++form) {
      ASSERT_EQ(qmfv::jet_responses_fast(j.get(), 128, 128, img.data(), re.data(), im.data(), form),
                0);
      EXPECT_EQ(re, rre) << seed << " form " << form;
      EXPECT_EQ(im, rim) << seed << " form " << form;
    }
  }
}

TEST(GaborJet, WideFactorsUseTheStraightforwardForm) {
  // k = 2.5 gives s = 0.158: centre factors of 663,000 do not fit 16 bits.
  GaborJet* raw = nullptr;
  ASSERT_EQ(GaborJetCreate(-1, 0.3f, 1, 4, &raw), 0);
  JetPtr j(raw);
  EXPECT_FALSE(qmfv::jet_fast_applies(j.get()));
  const uint32_t xs[] = {3, 8}, ys[] = {4};
  GaborJetSetGrid(j.get(), xs, 2, ys, 1, 12, 9);
  std::vector<uint8_t> img = random_image(12, 9, 77);
  std::vector<int32_t> re(8), im(8), rre(8), rim(8);
  ASSERT_EQ(GaborJetGetResponses(j.get(), 12, 9, img.data(), re.data(), im.data()), 0);
  ASSERT_EQ(qmfv::jet_responses_reference(j.get(), 12, 9, img.data(), rre.data(), rim.data()), 0);
  EXPECT_EQ(re, rre);
  EXPECT_EQ(im, rim);
}

}  // namespace
