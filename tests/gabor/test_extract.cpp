// Gabor template extraction: context settings, the bit encoding, response
// magnitudes, the preprocessing chain, flat images and bad input.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gabor/extract.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

struct CtxDeleter {
  void operator()(GFContext* c) const { GFFinal(c); }
};
using CtxPtr = std::unique_ptr<GFContext, CtxDeleter>;

CtxPtr engine_context() { return CtxPtr(GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12)); }

std::vector<uint8_t> random_image(int w, int h, uint64_t seed) {
  qmfvtest::Rng rng(seed);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (auto& p : img) p = static_cast<uint8_t>(rng.below(256));
  return img;
}

// A finger-like test picture: a bright band with dark curved lines.
std::vector<uint8_t> veiny_image(uint64_t seed) {
  qmfvtest::Rng rng(seed);
  std::vector<uint8_t> img(128 * 128);
  const double a = 0.02 + rng.below(100) / 4000.0, b = rng.below(628) / 100.0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      double v = 150.0 + 40.0 * std::sin(y * 0.03 + b);
      for (int k = 0; k < 4; ++k) {
        const double c = 20.0 + 25.0 * k + 10.0 * std::sin(x * a * (k + 1) + b * k);
        v -= 60.0 * std::exp(-(y - c) * (y - c) / 8.0);
      }
      v += static_cast<double>(rng.below(9)) - 4.0;
      img[y * 128 + x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
  }
  return img;
}

TEST(GaborContext, EngineSettingsAndInfoCodes) {
  CtxPtr ctx = engine_context();
  ASSERT_TRUE(ctx);
  const struct {
    int32_t code, value;
  } table[] = {{0x10001, 288}, {0x10002, 9},  {0x10003, 8},  {0x10004, 128},
               {0x10005, 128}, {0x10006, 16}, {0x10007, 12}, {0x10008, 2}};
  for (const auto& t : table) {
    const int32_t* v = GFInfo(ctx.get(), t.code);
    ASSERT_NE(v, nullptr) << std::hex << t.code;
    EXPECT_EQ(*v, t.value) << std::hex << t.code;
  }
  EXPECT_EQ(GFInfo(ctx.get(), 0x10000), nullptr);
  EXPECT_EQ(GFInfo(ctx.get(), 0x10009), nullptr);
  EXPECT_EQ(GFInfo(nullptr, 0x10001), nullptr);
  EXPECT_EQ(ctx->points, 72);
  EXPECT_EQ(ctx->xpos[0], 21u);
  EXPECT_EQ(ctx->xpos[8], 101u);
  EXPECT_EQ(ctx->ypos[7], 103u);
  EXPECT_EQ(ctx->self_quotient_on, 0);
  EXPECT_EQ(ctx->averaging_on, 1);
  EXPECT_EQ(ctx->local_norm_on, 1);
  EXPECT_EQ(ctx->local_norm_radius, 4);
  // The pointer reads the live context: a new Init shows through it.
  int32_t* nx = GFInfo(ctx.get(), 0x10002);
  ASSERT_EQ(Init(ctx.get(), 12, 0.2f, 2, 16, 128, 128, 21, 19, 20, 12), 0);
  EXPECT_EQ(*nx, 5);
  EXPECT_EQ(*GFInfo(ctx.get(), 0x10001), 5 * 8 * 4);
}

TEST(GaborContext, InitRefusesUnusableSettings) {
  const struct {
    const char* what;
    int32_t first, scales, orientations, w, h, xs, ys, xstep, ystep, rc;
  } cases[] = {
      {"x step 0", 12, 2, 16, 128, 128, 21, 19, 0, 12, -1},
      {"y step negative", 12, 2, 16, 128, 128, 21, 19, 10, -3, -1},
      {"negative start", 12, 2, 16, 128, 128, -1, 19, 10, 12, -1},
      {"grid beyond the image", 12, 2, 16, 30, 128, 21, 19, 10, 12, -1},
      {"more than 100 columns", 12, 1, 2, 400, 8, 0, 0, 1, 1, -1},
      {"windows beyond the tables", 12, 2, 16, 128, 128, 0, 0, 5, 5, -1},
      {"no scales", 12, 0, 16, 128, 128, 21, 19, 10, 12, -1},
      {"zero width", 12, 2, 16, 0, 128, 21, 19, 10, 12, -1},
      {"jet cannot be made", 100, 2, 16, 128, 128, 21, 19, 10, 12, -2},
  };
  std::vector<uint8_t> img = random_image(128, 128, 1);
  for (const auto& c : cases) {
    EXPECT_EQ(GFInit(c.first, 0.2f, c.scales, c.orientations, c.w, c.h, c.xs, c.ys, c.xstep,
                     c.ystep),
              nullptr)
        << c.what;
    CtxPtr ctx = engine_context();
    EXPECT_EQ(Init(ctx.get(), c.first, 0.2f, c.scales, c.orientations, c.w, c.h, c.xs, c.ys,
                   c.xstep, c.ystep),
              c.rc)
        << c.what;
    EXPECT_EQ(ctx->jet, nullptr) << c.what;
    EXPECT_EQ(*GFInfo(ctx.get(), 0x10001), -1) << c.what;
    std::vector<uint8_t> out(300, 0xAB);
    EXPECT_EQ(GFExtract(ctx.get(), img.data(), out.data()), -1) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(300, 0xAB)) << c.what;
  }
  EXPECT_EQ(Init(nullptr, 12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12), -1);
  GFFinal(nullptr);
}

TEST(GaborContext, TemplateSizeNotWholeBytes) {
  // 3 x 3 points of 1 x 3 kernels: 27 bits, no whole byte count.
  CtxPtr ctx(GFInit(4, 0.5f, 1, 3, 40, 40, 5, 5, 14, 14));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(*GFInfo(ctx.get(), 0x10001), -1);
  std::vector<uint8_t> img = random_image(40, 40, 2), out(16, 0x5C);
  EXPECT_EQ(GFExtract(ctx.get(), img.data(), out.data()), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0x5C));
}

TEST(GaborEncode, BitOrderWithoutModel) {
  // Two points of V = 32: rising magnitudes, then falling ones.
  std::vector<double> rec(2 * 33);
  rec[0] = rec[33] = 1.0;
  for (int i = 0; i < 32; ++i) {
    rec[1 + i] = 1.0 + (i % 16);
    rec[34 + i] = 100.0 - (i % 16);
  }
  uint8_t out[8];
  std::memset(out, 0x33, sizeof out);
  EncodeTemplate(out, rec.data(), 2, 2, 16, 0);
  const uint8_t want[8] = {0x00, 0x80, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x7F};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(GaborEncode, EqualNeighboursAndCyclicWithinScale) {
  // Scale 0 flat except orientation 15 above orientation 0: only bit 15. The
  // big orientation 0 of scale 1 must not count for scale 0's bit 15.
  std::vector<double> rec(33, 5.0);
  rec[1 + 15] = 6.0;
  rec[1 + 16] = 50.0;  // scale 1, orientation 0
  uint8_t out[4];
  EncodeTemplate(out, rec.data(), 1, 2, 16, 0);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x80);
  // Scale 1: orientation 15 (5) against orientation 0 (50): 0; orientation 0
  // against 1: 1.
  EXPECT_EQ(out[2], 0x01);
  EXPECT_EQ(out[3], 0x00);
}

TEST(GaborEncode, BitsThatDoNotFillAByteAreDropped) {
  // V = 12: one byte per point, bits 8..11 dropped, each point a fresh byte.
  std::vector<double> rec(2 * 13);
  for (int i = 0; i < 12; ++i) {
    rec[1 + i] = (i % 4 == 1) ? 9.0 : 1.0;  // orientation 1 peaks in each scale
    rec[14 + i] = 12.0 - i;
  }
  uint8_t out[3] = {0x11, 0x22, 0x33};
  EncodeTemplate(out, rec.data(), 2, 3, 4, 0);
  EXPECT_EQ(out[0], 0x22);  // bits 1 and 5 (orientation 1 of scales 0 and 1)
  EXPECT_EQ(out[1], 0x77);  // falling: bits 0-2 and 4-6 set, 3 and 7 compare with orientation 0
  EXPECT_EQ(out[2], 0x33);
  // V = 3: no whole byte, nothing written.
  EncodeTemplate(out, rec.data(), 1, 1, 3, 0);
  EXPECT_EQ(out[0], 0x22);
}

TEST(GaborEncode, ModelDivisionAndZeroNormChoosesFirstModel) {
  // Norm 0: every model scores 0.0 and model 0 is taken. Magnitudes that are
  // model 0 times a rising (falling) ramp code as a rising (falling) profile.
  for (int p : {0, 17, 71}) {
    std::vector<double> rec(static_cast<size_t>(p + 1) * 33, 0.0);
    double* r = rec.data() + 33 * p;
    const float* m0 = fe_cluster_mResp0 + 33 * p;
    for (int i = 0; i < 16; ++i) r[1 + i] = m0[1 + i] * (1.0 + i);
    for (int i = 16; i < 32; ++i) r[1 + i] = m0[1 + i] * (100.0 - i);
    std::vector<uint8_t> out(4 * (p + 1));
    EncodeTemplate(out.data(), rec.data(), p + 1, 2, 16, 1);
    EXPECT_EQ(out[4 * p + 0], 0x00) << p;
    EXPECT_EQ(out[4 * p + 1], 0x80) << p;
    EXPECT_EQ(out[4 * p + 2], 0xFF) << p;
    EXPECT_EQ(out[4 * p + 3], 0x7F) << p;
  }
}

TEST(GaborEncode, BadArgumentsWriteNothing) {
  std::vector<double> rec(33, 1.0);
  uint8_t out[4] = {1, 2, 3, 4};
  EncodeTemplate(nullptr, rec.data(), 1, 2, 16, 1);
  EncodeTemplate(out, nullptr, 1, 2, 16, 1);
  EncodeTemplate(out, rec.data(), 0, 2, 16, 1);
  EncodeTemplate(out, rec.data(), 1, -2, 16, 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
}

TEST(GaborEncode, DoubleDotProduct) {
  const double a[4] = {2.0, 1.0, 2.0, 3.0};
  const float b[4] = {4.0f, 1.0f, 1.0f, 100.0f};
  EXPECT_DOUBLE_EQ(DoubleDotProduct(a, b, 3), (1.0 + 2.0) / 8.0);  // index 3 takes no part
  EXPECT_DOUBLE_EQ(DoubleDotProduct(a, b, 4), (1.0 + 2.0 + 300.0) / 8.0);
  const double a0[2] = {0.0, 5.0};
  const float b0[2] = {0.0f, 5.0f};
  EXPECT_EQ(DoubleDotProduct(a0, b, 2), 0.0);
  EXPECT_EQ(DoubleDotProduct(a, b0, 2), 0.0);
  EXPECT_EQ(DoubleDotProduct(nullptr, b, 2), 0.0);
  EXPECT_EQ(DoubleDotProduct(a, b, 1), 0.0);
}

TEST(GaborResponses, MagnitudesAreResponseModuli) {
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> img = veiny_image(3);
  std::vector<double> rec(72 * 33);
  ExtractResponses(rec.data(), ByteImage{128, 128, img.data()}, ctx->jet);
  std::vector<int32_t> re(2304), im(2304);
  ASSERT_EQ(GaborJetGetResponses(ctx->jet, 128, 128, img.data(), re.data(), im.data()), 0);
  for (int p = 0; p < 72; ++p) {
    double n2 = 0.0;
    for (int j = 0; j < 32; ++j) {
      const double mod = std::hypot(double(re[j * 72 + p]), double(im[j * 72 + p])) / 4194304.0;
      const double mag = rec[33 * p + 1 + j];
      ASSERT_NEAR(mag, mod, 1.0 / 32768) << p << " " << j;
      ASSERT_EQ(mag * 65536.0, std::floor(mag * 65536.0));  // an integer root over 2^16
      n2 += mag * mag;
    }
    EXPECT_NEAR(rec[33 * p], std::sqrt(n2), 0.01) << p;
  }
  EXPECT_EQ(qmfv::isqrt64(0), 0u);
  EXPECT_EQ(qmfv::isqrt64(15), 3u);
  EXPECT_EQ(qmfv::isqrt64(16), 4u);
  EXPECT_EQ(qmfv::isqrt64(UINT64_MAX), 4294967295u);
  EXPECT_EQ(qmfv::isqrt64((1ull << 62) - 1), (1ull << 31) - 1);
}

TEST(GaborResponses, FailureZeroesTheRecords) {
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> small = random_image(64, 64, 4);
  std::vector<double> rec(72 * 33, 7.0);
  ExtractResponses(rec.data(), ByteImage{64, 64, small.data()}, ctx->jet);  // grid does not fit
  for (double v : rec) ASSERT_EQ(v, 0.0);
  std::fill(rec.begin(), rec.end(), 7.0);
  ExtractResponses(rec.data(), ByteImage{128, 128, nullptr}, ctx->jet);
  for (double v : rec) ASSERT_EQ(v, 0.0);
  ExtractResponses(nullptr, ByteImage{128, 128, small.data()}, ctx->jet);  // no crash
}

TEST(GaborExtract, ChainIsStretchThenLocalNormalisation) {
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> img = veiny_image(5);
  ByteImage pre = qmfv::gabor_preprocess(ctx.get(), ByteImage{128, 128, img.data()});
  ASSERT_NE(pre.data, nullptr);
  std::vector<uint8_t> a(128 * 128), b(128 * 128);
  StretchContrast(ByteImage{128, 128, a.data()}, ByteImage{128, 128, img.data()}, 1);
  NormalizeForEachPixel(ByteImage{128, 128, b.data()}, ByteImage{128, 128, a.data()}, 4, 128, 128);
  EXPECT_EQ(std::memcmp(pre.data, b.data(), b.size()), 0);
  FreeByteImage(pre);
}

// The settings Init never changes, set by hand: the other chains compose the
// exported steps as documented.
TEST(GaborExtract, OtherPreprocessingSettings) {
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> img = veiny_image(8);
  const ByteImage in = {128, 128, img.data()};
  std::vector<uint8_t> st(128 * 128), sq(128 * 128), nm(128 * 128), nsq(128 * 128);
  StretchContrast(ByteImage{128, 128, st.data()}, in, 1);
  SelfQuotientImageWithGlobalHistEq(ByteImage{128, 128, sq.data()}, ByteImage{128, 128, st.data()},
                                    4);
  NormalizeForEachPixel(ByteImage{128, 128, nm.data()}, ByteImage{128, 128, st.data()}, 4, 128, 128);
  NormalizeForEachPixel(ByteImage{128, 128, nsq.data()}, ByteImage{128, 128, sq.data()}, 4, 128,
                        128);
  auto run = [&](int sq_on, int avg_on, int norm_on) {
    ctx->self_quotient_on = sq_on;
    ctx->averaging_on = avg_on;
    ctx->local_norm_on = norm_on;
    ByteImage pre = qmfv::gabor_preprocess(ctx.get(), in);
    std::vector<uint8_t> v(pre.data, pre.data + 128 * 128);
    FreeByteImage(pre);
    return v;
  };
  // Averaging both steps: their rounded mean, both taken from the stretch.
  std::vector<uint8_t> mean(128 * 128);
  for (size_t i = 0; i < mean.size(); ++i) mean[i] = static_cast<uint8_t>((1 + sq[i] + nm[i]) / 2);
  EXPECT_EQ(run(1, 1, 1), mean);
  // Without averaging the steps run one after the other.
  EXPECT_EQ(run(1, 0, 1), nsq);
  EXPECT_EQ(run(1, 0, 0), sq);
  EXPECT_EQ(run(0, 0, 1), nm);
  EXPECT_EQ(run(1, 1, 0), sq);
  // Nothing enabled, with or without averaging: the stretched image.
  EXPECT_EQ(run(0, 1, 0), st);
  EXPECT_EQ(run(0, 0, 0), st);
}

TEST(GaborExtract, EntryPointsAgreeAndAreDeterministic) {
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> img = veiny_image(6);
  std::vector<uint8_t> c1(288), c2(288), c3(288);
  EXPECT_EQ(GFExtract(ctx.get(), img.data(), c1.data()), 288);
  EXPECT_EQ(GFExtract(ctx.get(), img.data(), c2.data()), 288);
  EXPECT_EQ(Extract(ctx.get(), ByteImage{128, 128, img.data()}, c3.data()), 288);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(c1, c3);
  // The input is not modified.
  EXPECT_EQ(img, veiny_image(6));
}

TEST(GaborExtract, BadInputWritesNothing) {
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> img = veiny_image(7), out(300, 0xEE);
  EXPECT_EQ(GFExtract(nullptr, img.data(), out.data()), -1);
  EXPECT_EQ(GFExtract(ctx.get(), nullptr, out.data()), -1);
  EXPECT_EQ(GFExtract(ctx.get(), img.data(), nullptr), -1);
  EXPECT_EQ(Extract(ctx.get(), ByteImage{128, 127, img.data()}, out.data()), -1);
  EXPECT_EQ(Extract(ctx.get(), ByteImage{127, 128, img.data()}, out.data()), -1);
  EXPECT_EQ(Extract(ctx.get(), ByteImage{128, 128, nullptr}, out.data()), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(300, 0xEE));
}

TEST(GaborExtract, FlatImagesHaveADefinedCode) {
  // The stretch finds no range and writes nothing; the chain goes on with the
  // input itself, which the local normalisation turns into uniform grey 128.
  // So every flat image gets one and the same code, on every call. (Under
  // Valgrind this also shows that no uninitialised pixel is read.)
  CtxPtr ctx = engine_context();
  std::vector<uint8_t> grey(128 * 128, 128), want(288);
  ASSERT_EQ(GFExtract(ctx.get(), grey.data(), want.data()), 288);
  for (int v : {0, 90, 255, 128}) {
    std::vector<uint8_t> flat(128 * 128, static_cast<uint8_t>(v)), out(288, 0x5A);
    ASSERT_EQ(GFExtract(ctx.get(), flat.data(), out.data()), 288);
    EXPECT_EQ(out, want) << v;
  }
  // Nearly flat: one pixel of another level is inside the 1 percent tail, so
  // there is again no stretch range; the code is that of the image as it is.
  std::vector<uint8_t> two(128 * 128, 100);
  two[5000] = 160;
  std::vector<uint8_t> out(288), direct(288);
  ASSERT_EQ(GFExtract(ctx.get(), two.data(), out.data()), 288);
  std::vector<uint8_t> norm(128 * 128);
  NormalizeForEachPixel(ByteImage{128, 128, norm.data()}, ByteImage{128, 128, two.data()}, 4, 128,
                        128);
  std::vector<double> rec(72 * 33);
  ExtractResponses(rec.data(), ByteImage{128, 128, norm.data()}, ctx->jet);
  EncodeTemplate(direct.data(), rec.data(), 72, 2, 16, 1);
  EXPECT_EQ(out, direct);
}

// Each table is 81 records of 129 values whose value 0 is the Euclidean norm
// of the other 128, all positive. The extractor reads windows of 33 at 33 p;
// a window's value 0 is the norm of its 32 values, except in the windows of
// points 0 and 43, whose value 0 is also a record's (records 0 and 11).
TEST(GaborModels, TablesHoldTheRecordNormsAndWindowsWithTheirNorms) {
  const float* tables[6] = {fe_cluster_mResp0, fe_cluster_mResp1, fe_cluster_mResp2,
                            fe_cluster_mResp3, fe_cluster_mResp4, fe_cluster_mResp5};
  for (int m = 0; m < 6; ++m) {
    EXPECT_EQ(mResp[m], tables[m]);
    for (int i = 0; i < 10449; ++i) ASSERT_TRUE(tables[m][i] > 0.0f && std::isfinite(tables[m][i]));
    for (int r = 0; r < 81; ++r) {
      double n2 = 0.0;
      for (int i = 1; i < 129; ++i) n2 += double(tables[m][129 * r + i]) * tables[m][129 * r + i];
      ASSERT_NEAR(tables[m][129 * r], std::sqrt(n2), 1e-6 * std::sqrt(n2)) << m << " record " << r;
    }
    for (int p = 0; p < 72; ++p) {
      if (p == 0 || p == 43) continue;
      double n2 = 0.0;
      for (int i = 1; i <= 32; ++i) n2 += double(tables[m][33 * p + i]) * tables[m][33 * p + i];
      ASSERT_NEAR(tables[m][33 * p], std::sqrt(n2), 1e-4 * std::sqrt(n2)) << m << " " << p;
    }
  }
}

}  // namespace
