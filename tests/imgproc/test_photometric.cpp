// Photometric normalisation: the fixed-point helpers, the clipped window
// functions against brute-force windows, and the worked examples.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "util/cpu.h"
#include "imgproc/photometric.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t n, uint64_t seed, uint32_t levels = 256) {
  qmfvtest::Rng rng(seed);
  Bytes v(n);
  for (auto& p : v) p = static_cast<uint8_t>(rng.below(levels));
  return v;
}

ByteImage rec(Bytes& v, uint32_t w, uint32_t h) { return ByteImage{w, h, v.data()}; }

// ---- fixed-point helpers ----

TEST(FixedSqrt, TableIsFloorOf1024TimesRoot) {
  EXPECT_EQ(sqrtfx64[0], 0u);
  EXPECT_EQ(sqrtfx64[1], 1024u);
  EXPECT_EQ(sqrtfx64[2], 1448u);
  EXPECT_EQ(sqrtfx64[3], 1773u);
  EXPECT_EQ(sqrtfx64[16383], 131067u);
  for (uint64_t i = 0; i < 16384; ++i) {
    const uint64_t e = sqrtfx64[i], n = i << 20;
    ASSERT_LE(e * e, n) << i;
    ASSERT_GT((e + 1) * (e + 1), n) << i;
  }
}

TEST(FixedSqrt, WorkedValuesAndBounds) {
  const struct {
    int32_t x;
    uint32_t want;
  } cases[] = {{0, 0}, {-5, 0}, {INT32_MIN, 0}, {1, 1024}, {16384, 131072}, {1 << 20, 1048576},
               {4, 2048}, {8192, 92681}};
  for (const auto& c : cases) EXPECT_EQ(fxsqrtfunc(c.x), c.want) << c.x;
  for (int32_t x = 1; x < 16384; ++x) ASSERT_EQ(fxsqrtfunc(x), sqrtfx64[x]) << x;
  qmfvtest::Rng rng(3);
  for (int i = 0; i < 200000; ++i) {
    const int32_t x = static_cast<int32_t>(16384 + rng.below(INT32_MAX - 16384));
    const double exact = 1024.0 * std::sqrt(static_cast<double>(x));
    const double got = fxsqrtfunc(x);
    ASSERT_LE(got, exact) << x;
    ASSERT_GT(got, exact * (1.0 - 0.00014)) << x;
  }
  EXPECT_LE(fxsqrtfunc(INT32_MAX), 1024.0 * std::sqrt(2147483647.0));
}

TEST(WholeDegrees, WorkedValues) {
  const struct {
    int32_t a, cos, sin;
  } cases[] = {{0, 1024, 0},     {90, 0, 1024},  {180, -1024, 0}, {270, 0, -1024},
               {-90, 0, -1024},  {540, -1024, 0}, {300, 512, -887}, {60, 512, 887},
               {-300, 512, 887}, {45, 724, 724}};
  for (const auto& c : cases) {
    EXPECT_EQ(cos360(c.a), c.cos) << c.a;
    EXPECT_EQ(sin360(c.a), c.sin) << c.a;
  }
}

TEST(WholeDegrees, EveryAngleIsTheRoundedCosine) {
  const double rad = 3.14159265358979323846 / 180.0;
  for (int32_t a = -1080; a <= 1080; ++a) {
    ASSERT_EQ(cos360(a), std::lround(1024.0 * std::cos(a * rad))) << a;
    ASSERT_EQ(sin360(a), std::lround(1024.0 * std::sin(a * rad)) + 0) << a;
  }
  // The extremes reduce without overflow: INT32_MIN = -5965232 x 360 - 128.
  EXPECT_EQ(cos360(INT32_MIN), cos360(128));
  EXPECT_EQ(cos360(INT32_MAX), cos360(127));
  EXPECT_EQ(sin360(INT32_MAX), sin360(127));
  EXPECT_EQ(sin360(INT32_MIN), sin360(-128));
}

// ---- clipped box blur ----

// Brute-force clipped window mean, truncating toward zero.
template <typename T>
std::vector<T> blur_oracle(const std::vector<T>& src, int w, int h, int r) {
  std::vector<T> out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int64_t s = 0, n = 0;
      for (int yy = y - r; yy <= y + r; ++yy)
        for (int xx = x - r; xx <= x + r; ++xx)
          if (xx >= 0 && xx < w && yy >= 0 && yy < h) s += src[yy * w + xx], ++n;
      out[y * w + x] = static_cast<T>(s / n);
    }
  }
  return out;
}

TEST(Blur, MatchesBruteForceWindows) {
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {13, 9}, {32, 20}};
  for (const auto& sz : sizes) {
    for (int r : {0, 1, 2, 5, 40}) {
      Bytes src = random_bytes(sz.w * sz.h, sz.w * 100 + r);
      Bytes dst(src.size(), 0);
      BlurImageByte(sz.w, sz.h, src.data(), dst.data(), r);
      EXPECT_EQ(dst, blur_oracle(src, sz.w, sz.h, r)) << sz.w << "x" << sz.h << " r" << r;

      std::vector<int32_t> isrc(src.size());
      qmfvtest::Rng rng(r + 7);
      for (auto& v : isrc) v = static_cast<int32_t>(rng.below(200001)) - 100000;
      std::vector<int32_t> idst(src.size(), 0);
      BlurImageInt(sz.w, sz.h, isrc.data(), idst.data(), r);
      EXPECT_EQ(idst, blur_oracle(isrc, sz.w, sz.h, r)) << sz.w << "x" << sz.h << " r" << r;
    }
  }
}

TEST(Blur, WorkedExamplesAndInPlace) {
  // Corner windows hold (r + 1)^2 pixels: a 2 x 2 block of 100 in the corner
  // of a 5 x 5 black image keeps 100 at the corner with radius 1.
  Bytes img(25, 0);
  img[0] = img[1] = img[5] = img[6] = 100;
  Bytes out(25);
  BlurImageByte(5, 5, img.data(), out.data(), 1);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 66);  // 400 / 6
  EXPECT_EQ(out[6], 44);  // 400 / 9
  // Radius 0 copies; a null destination works in place.
  BlurImageByte(5, 5, img.data(), out.data(), 0);
  EXPECT_EQ(out, img);
  Bytes in_place = img;
  BlurImageByte(5, 5, in_place.data(), nullptr, 1);
  BlurImageByte(5, 5, img.data(), out.data(), 1);
  EXPECT_EQ(in_place, out);
  // Int pixels truncate toward zero: (-7 + 0) / 2 = -3, not -4.
  std::vector<int32_t> iv = {-7, 0}, io(2);
  BlurImageInt(2, 1, iv.data(), io.data(), 1);
  EXPECT_EQ(io[0], -3);
  EXPECT_EQ(io[1], -3);
}

TEST(Blur, BadArgumentsWriteNothing) {
  Bytes src = random_bytes(12, 1), dst(12, 9);
  BlurImageByte(0, 3, src.data(), dst.data(), 1);
  BlurImageByte(4, -3, src.data(), dst.data(), 1);
  BlurImageByte(4, 3, nullptr, dst.data(), 1);
  EXPECT_EQ(dst, Bytes(12, 9));
  // Negative radius counts as 0; a huge radius as the whole image.
  BlurImageByte(4, 3, src.data(), dst.data(), -5);
  EXPECT_EQ(dst, src);
  BlurImageByte(4, 3, src.data(), dst.data(), INT32_MAX);
  EXPECT_EQ(dst, blur_oracle(src, 4, 3, 10));
}

// ---- local normalisation ----

TEST(Normalize, WorkedExamples) {
  // Mean 100, deviation 32, gain 32 sqrt(128 / 32) = 64: 132 -> 192, 68 -> 64.
  EXPECT_EQ(qmfv::normalize_pixel(132, 200, 68 * 68 + 132 * 132, 2, 128, 128), 192);
  Bytes img = {68, 132}, out(2);
  NormalizeForEachPixel(rec(out, 2, 1), rec(img, 2, 1), 1, 128, 128);
  EXPECT_EQ(out, (Bytes{64, 192}));
  // Constant images give the target mean whatever the constant and radius.
  for (int v : {0, 1, 200, 255}) {
    for (int r : {0, 1, 4, 34}) {
      Bytes c(40 * 30, static_cast<uint8_t>(v)), o(40 * 30, 1);
      NormalizeForEachPixel(rec(o, 40, 30), rec(c, 40, 30), r, 128, 128);
      EXPECT_EQ(o, Bytes(40 * 30, 128)) << v << " r" << r;
      NormalizeForEachPixel(rec(o, 40, 30), rec(c, 40, 30), r, 77, 5);
      EXPECT_EQ(o, Bytes(40 * 30, 77)) << v << " r" << r;
    }
  }
}

TEST(Normalize, SlidingWindowMatchesBruteForce) {
  const struct {
    int w, h, r;
  } cases[] = {{1, 1, 3}, {9, 1, 2}, {1, 9, 2}, {17, 13, 1}, {17, 13, 4}, {64, 48, 34}, {30, 30, 0}};
  for (const auto& c : cases) {
    Bytes src = random_bytes(c.w * c.h, c.w * 31 + c.r), out(src.size());
    NormalizeForEachPixel(rec(out, c.w, c.h), rec(src, c.w, c.h), c.r, 128, 128);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        int32_t s = 0, q = 0, n = 0;
        for (int yy = std::max(0, y - c.r); yy <= std::min(c.h - 1, y + c.r); ++yy)
          for (int xx = std::max(0, x - c.r); xx <= std::min(c.w - 1, x + c.r); ++xx) {
            const int p = src[yy * c.w + xx];
            s += p, q += p * p, ++n;
          }
        ASSERT_EQ(out[y * c.w + x], qmfv::normalize_pixel(src[y * c.w + x], s, q, n, 128, 128))
            << c.w << "x" << c.h << " r" << c.r << " at " << x << "," << y;
      }
    }
  }
}

// The row form (stages over a row, divisions by N through a reciprocal)
// against the pixel form, on arbitrary 32-bit sums, counts and targets --
// including values that wrap -- as well as on real windows.
TEST(Normalize, RowFormIsBitExactWithPixelForm) {
  const int W = 64;
  std::vector<int32_t> S(W), Q(W), N(W), scratch(3 * W);
  Bytes px(W), out(W);
  // Every processor path: the staged scalar form, and the 16-lane form that
  // takes runs of equal counts (kinds 3 and 4 make such runs, of lengths
  // around 16, with counts of 1 and up to the largest).
  for (int path = 0; path <= static_cast<int>(qmfv::cpu_best_path()); ++path) {
    qmfv::cpu_force_path(path);
    qmfvtest::Rng rng(21);
    for (int round = 0; round < 3000; ++round) {
      const int kind = round % 5;
      int32_t run_n = 0;
      int run_left = 0;
      for (int x = 0; x < W; ++x) {
        px[x] = static_cast<uint8_t>(rng.below(256));
        if (kind == 0 || kind == 3) {  // what windows of 8-bit pixels give
          N[x] = kind == 3 && x > 0 ? N[0] : 1 + static_cast<int32_t>(rng.below(x < 8 ? 81 : 8224));
          int64_t s = 0, q = 0;
          for (int i = 0; i < 4; ++i) {
            const int p = static_cast<int>(rng.below(256));
            s += p, q += p * p;
          }
          S[x] = static_cast<int32_t>(s * N[x] / 4);
          Q[x] = static_cast<int32_t>(q * N[x] / 4);
        } else {  // anything at all
          if (kind == 4) {
            if (run_left == 0) {
              run_left = 1 + static_cast<int>(rng.below(40));
              const uint32_t pick = rng.below(4);
              run_n = pick == 0 ? 1 : pick == 1 ? INT32_MAX
                                    : 1 + static_cast<int32_t>(rng.below(pick == 2 ? 100 : INT32_MAX));
            }
            --run_left;
            N[x] = run_n;
          } else {
            N[x] = kind == 1 ? 1 + static_cast<int32_t>(rng.below(100))
                             : 1 + static_cast<int32_t>(rng.below(INT32_MAX));
          }
          S[x] = static_cast<int32_t>(rng.next());
          Q[x] = static_cast<int32_t>(rng.next());
        }
      }
      const int32_t M = round % 5 == 0 ? static_cast<int32_t>(rng.next()) : 128;
      const int32_t D = round % 7 == 0 ? static_cast<int32_t>(rng.next()) : 128;
      qmfv::normalize_row(px.data(), S.data(), Q.data(), N.data(), W, M, D, scratch.data(),
                          out.data());
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(out[x], qmfv::normalize_pixel(px[x], S[x], Q[x], N[x], M, D))
            << "path " << path << " round " << round << " x " << x << " N " << N[x];
    }
  }
  qmfv::cpu_force_path(-1);
  // The reciprocal division on its own, at the edges of the 32-bit range.
  for (int32_t d : {1, 2, 3, 7, 81, 4761, 8224, 65537, INT32_MAX}) {
    const qmfv::Divider by(d);
    for (int32_t n : {0, 1, -1, d - 1, d, -d, INT32_MAX, INT32_MIN, INT32_MIN + 1, 123456789}) {
      ASSERT_EQ(by(n), n / d) << n << " / " << d;
    }
  }
}

TEST(Normalize, FollowsTheSquareRootGain) {
  // The integer formula tracks M + (p - mean) sqrt(D / deviation) closely.
  qmfvtest::Rng rng(9);
  for (int i = 0; i < 20000; ++i) {
    const int n = 2 + static_cast<int>(rng.below(80));
    int32_t s = 0, q = 0;
    std::vector<int> px(n);
    for (auto& p : px) p = static_cast<int>(rng.below(256)), s += p, q += p * p;
    const double mean = static_cast<double>(s) / n;
    const double sd = std::sqrt(std::max(0.0, static_cast<double>(q) / n - mean * mean));
    if (sd < 4.0) continue;
    const int p = px[0];
    double want = 128.0 + (p - mean) * std::sqrt(128.0 / sd);
    want = std::min(255.0, std::max(0.0, want));
    ASSERT_NEAR(qmfv::normalize_pixel(p, s, q, n, 128, 128), want, 2.0) << i;
  }
}

TEST(Normalize, InPlaceRawEntryAndBadArguments) {
  Bytes src = random_bytes(50 * 40, 4), out(src.size());
  NormalizeForEachPixel(rec(out, 50, 40), rec(src, 50, 40), 4, 128, 128);
  Bytes raw_out(src.size());
  NormalizeForEachPixel0(src.data(), raw_out.data(), 50, 40, 4);
  EXPECT_EQ(raw_out, out);
  Bytes in_place = src;
  NormalizeForEachPixel(ByteImage{50, 40, nullptr}, rec(in_place, 50, 40), 4, 128, 128);
  EXPECT_EQ(in_place, out);
  Bytes raw_in_place = src;
  NormalizeForEachPixel0(raw_in_place.data(), nullptr, 50, 40, 4);
  EXPECT_EQ(raw_in_place, out);
  // Destination of another size, null source, bad sizes: nothing written.
  Bytes untouched(src.size(), 3);
  NormalizeForEachPixel(rec(untouched, 40, 50), rec(src, 50, 40), 4, 128, 128);
  NormalizeForEachPixel(rec(untouched, 50, 40), ByteImage{50, 40, nullptr}, 4, 128, 128);
  NormalizeForEachPixel0(src.data(), untouched.data(), 0, 40, 4);
  NormalizeForEachPixel0(nullptr, untouched.data(), 50, 40, 4);
  EXPECT_EQ(untouched, Bytes(src.size(), 3));
  // A negative radius counts as 0: every window is one pixel, deviation 0.
  NormalizeForEachPixel(rec(out, 50, 40), rec(src, 50, 40), -3, 100, 128);
  EXPECT_EQ(out, Bytes(src.size(), 100));
}

// ---- contrast stretch ----

TEST(Stretch, WorkedExamples) {
  // Four pixels, 25 percent: T = 1, lo = 10, hi = 40, scale 8.5.
  Bytes img = {10, 20, 30, 40}, out(4, 0);
  StretchContrast(rec(out, 2, 2), rec(img, 2, 2), 25);
  EXPECT_EQ(out, (Bytes{0, 85, 170, 255}));
  // Rounding half away from zero: lo 0, hi 2, scale 127.5. (At percent 1 the
  // tail of three pixels rounds to 0 and the image is kept as it is.)
  Bytes three = {0, 1, 2}, o3(3);
  StretchContrast(rec(o3, 3, 1), rec(three, 3, 1), 17);  // T = 1
  EXPECT_EQ(o3, (Bytes{0, 128, 255}));
  // Two grey levels on more than 1 percent each saturate to 0 and 255.
  Bytes two(128 * 128);
  for (size_t i = 0; i < two.size(); ++i) two[i] = i % 3 ? 90 : 140;
  Bytes o2(two.size());
  StretchContrast(rec(o2, 128, 128), rec(two, 128, 128), 1);
  for (size_t i = 0; i < two.size(); ++i) ASSERT_EQ(o2[i], i % 3 ? 0 : 255);
  // The tails: 164 pixels of 128 x 128 at percent 1. 163 dark outliers fall
  // inside the tail; the next level up becomes lo.
  Bytes tail(128 * 128, 100);
  for (int i = 0; i < 163; ++i) tail[i] = 5;
  for (int i = 0; i < 200; ++i) tail[1000 + i] = 200;
  for (int i = 0; i < 200; ++i) tail[2000 + i] = 120;
  Bytes ot(tail.size());
  StretchContrast(rec(ot, 128, 128), rec(tail, 128, 128), 1);
  EXPECT_EQ(ot[0], 0);      // 5 < lo = 100
  EXPECT_EQ(ot[5000], 0);   // lo itself
  EXPECT_EQ(ot[1000], 255); // hi = 200
  EXPECT_EQ(ot[2000], 51);  // (120 - 100) x 2.55
}

TEST(Stretch, PercentZeroKeepsPixelsAndInPlace) {
  Bytes img = random_bytes(33 * 17, 8), out(img.size());
  StretchContrast(rec(out, 33, 17), rec(img, 33, 17), 0);
  EXPECT_EQ(out, img);
  Bytes narrow = random_bytes(33 * 17, 9, 60);
  for (auto& p : narrow) p = static_cast<uint8_t>(p + 50);
  Bytes o1(narrow.size()), in_place = narrow;
  StretchContrast(rec(o1, 33, 17), rec(narrow, 33, 17), 2);
  StretchContrast(ByteImage{33, 17, nullptr}, rec(in_place, 33, 17), 2);
  EXPECT_EQ(in_place, o1);
  EXPECT_NE(o1, narrow);
}

TEST(Stretch, NoRangeWritesNothing) {
  // A constant image, and a two-level image at a percent that swallows both
  // levels: lo >= hi, the destination keeps its contents.
  Bytes flat(64 * 64, 120), dst(flat.size(), 7);
  StretchContrast(rec(dst, 64, 64), rec(flat, 64, 64), 1);
  EXPECT_EQ(dst, Bytes(flat.size(), 7));
  Bytes two(100);
  for (int i = 0; i < 100; ++i) two[i] = i < 50 ? 10 : 20;
  StretchContrast(rec(dst, 10, 10), rec(two, 10, 10), 100);
  StretchContrast(rec(dst, 10, 10), rec(two, 10, 10), 60);
  EXPECT_EQ(dst, Bytes(flat.size(), 7));
  // Mismatched destination or null source: nothing written either.
  Bytes img = random_bytes(100, 2);
  StretchContrast(rec(dst, 20, 5), rec(img, 10, 10), 1);
  StretchContrast(rec(dst, 10, 10), ByteImage{10, 10, nullptr}, 1);
  EXPECT_EQ(dst, Bytes(flat.size(), 7));
}

// ---- self-quotient image ----

TEST(SelfQuotient, WorkedExamples) {
  // {100, 200} blurred to {150, 150}: quotients 2/3 and 4/3 rescale to 0 and
  // 255, and equalise to 128 and 255.
  Bytes img = {100, 200}, out(2);
  SelfQuotientImageWithGlobalHistEq(rec(out, 2, 1), rec(img, 2, 1), 1);
  EXPECT_EQ(out, (Bytes{128, 255}));
  // Constant images give 255 everywhere, black ones included (quotient 1.0).
  for (int v : {0, 1, 128, 255}) {
    Bytes c(20 * 10, static_cast<uint8_t>(v)), o(c.size(), 3);
    SelfQuotientImageWithGlobalHistEq(rec(o, 20, 10), rec(c, 20, 10), 4);
    EXPECT_EQ(o, Bytes(c.size(), 255)) << v;
  }
}

TEST(SelfQuotient, EqualisesAndWorksInPlace) {
  Bytes img = random_bytes(40 * 30, 12), out(img.size());
  SelfQuotientImageWithGlobalHistEq(rec(out, 40, 30), rec(img, 40, 30), 4);
  // Equalisation preserves the order of the quotients and ends at 255.
  Bytes blurred(img.size());
  BlurImageByte(40, 30, img.data(), blurred.data(), 4);
  uint8_t top = 0;
  for (size_t i = 0; i < img.size(); ++i) {
    top = std::max(top, out[i]);
    for (size_t j = 0; j < img.size(); j += 37) {
      const float qi = blurred[i] ? float(img[i]) / blurred[i] : 1.0f;
      const float qj = blurred[j] ? float(img[j]) / blurred[j] : 1.0f;
      if (qi < qj) {
        ASSERT_LE(out[i], out[j]);
      }
    }
  }
  EXPECT_EQ(top, 255);
  Bytes in_place = img;
  SelfQuotientImageWithGlobalHistEq(ByteImage{40, 30, nullptr}, rec(in_place, 40, 30), 4);
  EXPECT_EQ(in_place, out);
  Bytes untouched(img.size(), 5);
  SelfQuotientImageWithGlobalHistEq(rec(untouched, 30, 40), rec(img, 40, 30), 4);
  EXPECT_EQ(untouched, Bytes(img.size(), 5));
}

}  // namespace
