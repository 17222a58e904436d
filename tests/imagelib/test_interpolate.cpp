#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

// Floor division by 1024 of a position, independent of the shifts under test.
int64_t floor_px(int64_t v) { return v >= 0 ? v / 1024 : -((-v + 1023) / 1024); }

template <class T>
struct InterpFamily {
  const char* word;
  void (*biline_r)(int32_t, int32_t, const T*, T*, int32_t, int32_t, uint32_t*);
  void (*biline)(int32_t, int32_t, const T*, T*, int32_t, int32_t);
  void (*cut)(int32_t, int32_t, const T*, T*, int32_t, int32_t);
};

// An affine image f(x, y) = 3x - 2y + c. Bilinear interpolation reproduces an
// affine function exactly, so at position (X, Y) / 1024 the exact value times
// 2^20 is 1024 (3X - 2Y) + c 2^20, and the integer members must give that
// truncated toward zero; the floating members must come within rounding.
template <class T>
void check_affine(const InterpFamily<T>& f, int32_t c) {
  SCOPED_TRACE(std::string(f.word) + " c=" + std::to_string(c));
  const int32_t w = 9, h = 7;
  std::vector<T> px(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) px[y * w + x] = static_cast<T>(3 * x - 2 * y + c);
  for (int32_t Y = 0; Y < (h - 1) * 1024; Y += 97) {
    for (int32_t X = 0; X < (w - 1) * 1024; X += 89) {
      const int64_t scaled = 1024 * (3 * int64_t{X} - 2 * int64_t{Y}) + int64_t{c} * 1048576;
      T got{}, got2{};
      uint32_t flag = 7;
      f.biline_r(w, h, px.data(), &got, X, Y, &flag);
      f.biline(w, h, px.data(), &got2, X, Y);
      EXPECT_EQ(flag, 1u);
      EXPECT_EQ(std::memcmp(&got, &got2, sizeof(T)), 0) << X << "," << Y;
      if constexpr (std::is_integral_v<T>) {
        EXPECT_EQ(static_cast<int64_t>(got), scaled / 1048576) << X << "," << Y;
      } else {
        const double exact = static_cast<double>(scaled) / 1048576.0;
        const double tol = std::is_same_v<T, float> ? 1e-4 : 1e-12;
        EXPECT_NEAR(static_cast<double>(got), exact, tol) << X << "," << Y;
      }
    }
  }
}

// Flags, zeros outside, the last row and column returned unchanged, and the
// nearest-pixel rounding, over positions in and around a 5 x 4 image.
template <class T>
void check_edges(const InterpFamily<T>& f) {
  SCOPED_TRACE(f.word);
  const int32_t w = 5, h = 4;
  std::vector<T> px(w * h);
  for (int32_t i = 0; i < w * h; ++i) px[i] = static_cast<T>(10 + i);
  for (int32_t Y = -2048; Y <= h * 1024 + 1024; Y += 256) {
    for (int32_t X = -2048; X <= w * 1024 + 1024; X += 256) {
      const int64_t bx = floor_px(X), by = floor_px(Y);
      const bool in = bx >= 0 && bx < w && by >= 0 && by < h;
      T v{};
      uint32_t flag = 7;
      f.biline_r(w, h, px.data(), &v, X, Y, &flag);
      EXPECT_EQ(flag, in ? 1u : 0u) << X << "," << Y;
      if (!in) {
        EXPECT_EQ(v, T(0)) << X << "," << Y;
      } else if (bx == w - 1 || by == h - 1) {
        EXPECT_EQ(v, px[by * w + bx]) << X << "," << Y;  // no interpolation
      }
      // Nearest: halves away from zero.
      auto round_away = [](int64_t c) { return c > 0 ? (c + 512) / 1024 : (c - 512) / 1024; };
      const int64_t nx = round_away(X), ny = round_away(Y);
      const bool nin = nx >= 0 && nx < w && ny >= 0 && ny < h;
      T n{};
      f.cut(w, h, px.data(), &n, X, Y);
      EXPECT_EQ(n, nin ? px[ny * w + nx] : T(0)) << X << "," << Y;
    }
  }
  // An image without pixels, or without data, has every position outside.
  T v = T(5);
  uint32_t flag = 7;
  f.biline_r(0, 4, px.data(), &v, 0, 0, &flag);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(v, T(0));
  f.biline_r(-5, 4, px.data(), &v, 0, 0, &flag);
  EXPECT_EQ(flag, 0u);
  f.biline_r(5, 4, nullptr, &v, 0, 0, &flag);
  EXPECT_EQ(flag, 0u);
  v = T(5);
  f.cut(5, 4, nullptr, &v, 0, 0);
  EXPECT_EQ(v, T(0));
  f.biline(5, 4, px.data(), nullptr, 0, 0);  // no output pointer: nothing written
}

#define INTERP_ENTRY(W, T)                                                            \
  TEST(Interpolation, W##Family) {                                                    \
    const InterpFamily<T> f{#W, Interpolate##W##PixBiLineR, Interpolate##W##PixBiLine, \
                            Interpolate##W##PixCut};                                  \
    check_affine(f, 100);                                                             \
    if (std::is_signed_v<T>) check_affine(f, -50);                                    \
    check_edges(f);                                                                   \
  }
QMFV_PIXEL_TYPES(INTERP_ENTRY)
#undef INTERP_ENTRY

TEST(Interpolation, WorkedExamples) {
  const uint8_t b[4] = {0, 255, 0, 255};  // 2 x 2
  uint8_t bv = 0;
  InterpolateBytePixBiLine(2, 2, b, &bv, 512, 0);
  EXPECT_EQ(bv, 127);

  const int8_t s[4] = {-1, 0, -1, 0};
  int8_t sv = 5;
  InterpolateSBytePixBiLine(2, 2, s, &sv, 512, 0);
  EXPECT_EQ(sv, 0);  // -0.5 truncated toward zero

  const uint16_t u[4] = {65535, 65535, 65535, 65535};
  for (int32_t f = 0; f < 1024; f += 31) {
    uint16_t uv = 0;
    InterpolateUShortPixBiLine(2, 2, u, &uv, f, 1023 - f);
    EXPECT_EQ(uv, 65535) << f;
  }

  // Half a pixel beyond the last column centre: the last pixel, flag 1.
  const uint8_t row[3] = {1, 2, 3};
  uint32_t flag = 0;
  InterpolateBytePixBiLineR(3, 1, row, &bv, 1024 * 2 + 512, 0, &flag);
  EXPECT_EQ(bv, 3);
  EXPECT_EQ(flag, 1u);
  InterpolateBytePixBiLineR(3, 1, row, &bv, -1, 0, &flag);
  EXPECT_EQ(bv, 0);
  EXPECT_EQ(flag, 0u);

  // Nearest: -512 is column -1 (outside), -511 column 0, 512 column 1.
  InterpolateBytePixCut(3, 1, row, &bv, -512, 0);
  EXPECT_EQ(bv, 0);
  InterpolateBytePixCut(3, 1, row, &bv, -511, 0);
  EXPECT_EQ(bv, 1);
  InterpolateBytePixCut(3, 1, row, &bv, 512, 0);
  EXPECT_EQ(bv, 2);
  InterpolateBytePixCut(3, 1, row, &bv, 511, 0);
  EXPECT_EQ(bv, 1);

  // Float and Double follow the same weights.
  const double d[4] = {0.0, 1.0, 2.0, 3.0};
  double dv = 0;
  InterpolateDoublePixBiLine(2, 2, d, &dv, 256, 768);
  EXPECT_DOUBLE_EQ(dv, 0.25 * 1.0 + 0.75 * 2.0);
}

// Hole filling: a 5 x 5 byte image with a mask; candidates are the nearest
// valid pixels up, down, left and right of the hole.
struct HoleCase {
  const char* name;
  std::vector<uint8_t> mask;  // 25 bytes
  uint32_t row, column;
  int want;  // the pixel's new value
};

TEST(Interpolation, PixelValueFillsHolesFromTheNearestValidPixels) {
  // Pixel (x, y) holds 10 x y + x, so each candidate is recognisable.
  std::vector<uint8_t> base(25);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) base[y * 5 + x] = static_cast<uint8_t>(10 * y + x);
  const std::vector<uint8_t> all(25, 1);
  auto with_holes = [&](std::initializer_list<int> holes, uint8_t hole_value = 0) {
    std::vector<uint8_t> m = all;
    for (int i : holes) m[i] = hole_value;
    return m;
  };
  const HoleCase cases[] = {
      // Hole at (2, 2): up 12, down 32, left 21, right 23 -> 88 / 4 = 22.
      {"four neighbours", with_holes({12}), 2, 2, 22},
      // Column above all holes to row 0, row 0 valid: 2 is a candidate.
      {"row 0 valid", with_holes({7, 12}), 2, 2, (2 + 32 + 21 + 23) / 4},
      // Row 0 a hole too: no candidate upwards.
      {"row 0 hole", with_holes({2, 7, 12}), 2, 2, (32 + 21 + 23) / 3},
      // Any value but 1 is a hole.
      {"mask value 2", with_holes({2, 7, 12}, 2), 2, 2, (32 + 21 + 23) / 3},
      // Corner hole (0, 0): down 10, right 1 -> 5 (rounded down).
      {"corner", with_holes({0}), 0, 0, (10 + 1) / 2},
      // Last row and column: up 34 and left 43, never beyond the edges.
      {"far corner", with_holes({24}), 4, 4, (34 + 43) / 2},
      // A valid pixel is left alone.
      {"valid pixel", all, 1, 1, 11},
      // No candidate at all: unchanged.
      {"no candidate", std::vector<uint8_t>(25, 0), 3, 1, 31},
      // Outside the image: nothing happens (checked on pixel (4, 4)).
      {"outside row", with_holes({24}), 5, 4, 44},
      {"outside column", with_holes({24}), 4, 5, 44},
  };
  for (const HoleCase& c : cases) {
    std::vector<uint8_t> px = base;
    const std::vector<uint8_t> mask_before = c.mask;
    InterpolatePixelValue(c.row, c.column, ByteImage{5, 5, px.data()}, c.mask.data());
    const uint32_t r = c.row < 5 ? c.row : 4, col = c.column < 5 ? c.column : 4;
    EXPECT_EQ(px[r * 5 + col], c.want) << c.name;
    for (int i = 0; i < 25; ++i)
      if (i != static_cast<int>(r * 5 + col)) {
        EXPECT_EQ(px[i], base[i]) << c.name << " " << i;
      }
    EXPECT_EQ(c.mask, mask_before) << c.name;
  }
  // The stated averages: 10, 11, 12 give 11; 10 and 11 give 10.
  // 3 x 2 image: hole at (1, 0) with left 10, right 12, down 11.
  uint8_t img[6] = {10, 0, 12, 0, 11, 0};
  const uint8_t m3[6] = {1, 0, 1, 1, 1, 1};
  InterpolatePixelValue(0, 1, ByteImage{3, 2, img}, m3);
  EXPECT_EQ(img[1], 11);
  const uint8_t m2[3] = {1, 0, 1};
  uint8_t img3[3] = {10, 99, 11};
  InterpolatePixelValue(0, 1, ByteImage{3, 1, img3}, m2);
  EXPECT_EQ(img3[1], 10);
  // No data or no mask: nothing happens, nothing is read.
  InterpolatePixelValue(0, 0, ByteImage{5, 5, nullptr}, all.data());
  std::vector<uint8_t> px = base;
  InterpolatePixelValue(0, 0, ByteImage{5, 5, px.data()}, nullptr);
  EXPECT_EQ(px, base);
}

}  // namespace
