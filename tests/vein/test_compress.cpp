#include <climits>
#include <cstring>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"
#include "vein/patterns.h"

namespace {

// Packing an image that is vein everywhere inside the border: with 55
// columns each row is six full bytes and a seventh with bits 0 to 6.
TEST(VeinSection, FullImagePacksToFullRows) {
  std::vector<uint8_t> veins(128 * 128, 0);
  for (int y = 9; y < 119; ++y)
    for (int x = 9; x < 119; ++x) veins[y * 128 + x] = 255;
  std::vector<uint8_t> out(400, 0xAA);
  ASSERT_EQ(compressFv(veins.data(), out.data(), 128, 128, 9, 2, 2), 393);
  EXPECT_EQ(out[0], 55);
  EXPECT_EQ(out[1], 55);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(out[i], 0) << "header byte " << i;
  for (int row = 0; row < 55; ++row) {
    for (int b = 0; b < 6; ++b) EXPECT_EQ(out[8 + row * 7 + b], 0xFF);
    EXPECT_EQ(out[8 + row * 7 + 6], 0x7F);
  }
  EXPECT_EQ(out[393], 0xAA) << "wrote past the section";
}

// One block decides by the sum of its pixels against half a full block.
TEST(VeinSection, BlockThreshold) {
  struct Case {
    int bw, bh;
    std::vector<uint8_t> px;  // the block's pixels, row-major
    int bit;
  };
  const Case cases[] = {
      {2, 2, {255, 255, 0, 0}, 0},       // two of four: sum 510 is not above 510
      {2, 2, {255, 0, 0, 255}, 0},
      {2, 2, {255, 255, 255, 0}, 1},     // three of four
      {2, 2, {0, 255, 255, 255}, 1},
      {2, 2, {128, 128, 128, 128}, 1},   // the sum counts, not the number of pixels: 512
      {2, 2, {127, 128, 127, 128}, 0},   // 510
      {3, 1, {255, 0, 0}, 0},            // threshold (3 * 255) / 2 = 382
      {3, 1, {255, 128, 0}, 1},          // 383
      {3, 1, {255, 127, 0}, 0},          // 382
      {1, 1, {128}, 1},                  // threshold 127
      {1, 1, {127}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(16, 0xAA);
    ASSERT_EQ(compressFv(c.px.data(), out.data(), c.bw, c.bh, 0, c.bw, c.bh), 9);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[8], c.bit) << c.bw << "x" << c.bh << " block " << int(c.px[0]) << ","
                             << int(c.px[1]);
  }
}

// Block column c is bit c % 8 of byte c / 8, leftmost lowest; unused bits 0.
TEST(VeinSection, BitOrderAndRowLayout) {
  const int w = 11, h = 3;  // 1 x 1 blocks: 3 rows of 11 columns, 2 bytes per row
  std::vector<uint8_t> veins(w * h, 0);
  veins[0 * w + 0] = 255;   // row 0, column 0
  veins[0 * w + 9] = 255;   // row 0, column 9 -> byte 1 bit 1
  veins[1 * w + 7] = 255;   // row 1, column 7 -> byte 0 bit 7
  veins[2 * w + 10] = 255;  // row 2, column 10 -> byte 1 bit 2
  std::vector<uint8_t> out(14, 0xAA);
  ASSERT_EQ(compressFv(veins.data(), out.data(), w, h, 0, 1, 1), 14);
  const std::vector<uint8_t> want = {3, 11, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x80, 0x00, 0x00, 0x04};
  EXPECT_EQ(out, want);
}

// Pixels right of or below the last whole block belong to no block.
TEST(VeinSection, OddInnerSizeDropsLastColumnAndRow) {
  const int w = 2 * 3 + 7, h = 2 * 3 + 5;  // inner 7 x 5 with border 3: 3 x 2 blocks
  std::vector<uint8_t> veins(w * h, 0);
  for (int y = 3; y < h - 3; ++y) veins[y * w + (w - 4)] = 255;  // last inner column
  for (int x = 3; x < w - 3; ++x) veins[(h - 4) * w + x] = 255;  // last inner row
  std::vector<uint8_t> out(8 + 2, 0xAA);
  ASSERT_EQ(compressFv(veins.data(), out.data(), w, h, 3, 2, 2), 10);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(out[9], 0);
  // The same pixels one block further in are counted.
  std::vector<uint8_t> in(w * h, 0);
  for (int y = 3; y < 5; ++y)
    for (int x = 7; x < 9; ++x) in[y * w + x] = 255;  // block (0, 2)
  ASSERT_EQ(compressFv(in.data(), out.data(), w, h, 3, 2, 2), 10);
  EXPECT_EQ(out[8], 0x04);
}

// Unpacking the engine's section with 1 x 1 blocks and margins 6 and 5.
TEST(VeinSection, UnpackEngineGeometry) {
  std::vector<uint8_t> grid = veintest::vein_grid(7, 110, 110, 0, 0, 110, 110, 6);
  std::vector<uint8_t> veins(128 * 128, 0);
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < 110; ++x) veins[(y + 9) * 128 + x + 9] = grid[y * 110 + x];
  std::vector<uint8_t> sec(393);
  ASSERT_EQ(compressFv(veins.data(), sec.data(), 128, 128, 9, 2, 2), 393);
  sec[2] = 77;  // quality and border bytes do not enter unpacking
  sec[3] = 200;
  int w = 0, h = 0;
  ASSERT_EQ(decompressFv(nullptr, sec.data(), &w, &h, 1, 1, 6, 5), 4355);
  EXPECT_EQ(w, 67);
  EXPECT_EQ(h, 65);
  std::vector<uint8_t> img(4355 + 1, 0xAA);
  w = h = 0;
  ASSERT_EQ(decompressFv(img.data(), sec.data(), &w, &h, 1, 1, 6, 5), 4355);
  EXPECT_EQ(w, 67);
  EXPECT_EQ(h, 65);
  EXPECT_EQ(img[4355], 0xAA) << "wrote past the image";
  int set = 0;
  for (int y = 0; y < 65; ++y)
    for (int x = 0; x < 67; ++x) {
      const uint8_t v = img[y * 67 + x];
      if (x < 6 || x >= 61 || y < 5 || y >= 60) {
        EXPECT_EQ(v, 0) << x << "," << y;
        continue;
      }
      const int c = x - 6, r = y - 5;
      const int bit = (sec[8 + r * 7 + c / 8] >> (c % 8)) & 1;
      EXPECT_EQ(v, bit ? 255 : 0) << x << "," << y;
      set += bit;
    }
  EXPECT_GT(set, 100);
}

// Unpacking with 2 x 2 blocks and margins equal to the border puts every vein
// block back as a full square where it lay; packing that again gives the same
// section (pack -> unpack -> pack).
TEST(VeinSection, RoundTrip) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    qmfvtest::Rng rng(seed);
    const int border = static_cast<int>(rng.below(11));
    const int w = 2 * border + 2 * (1 + static_cast<int>(rng.below(60)));
    const int h = 2 * border + 2 * (1 + static_cast<int>(rng.below(60)));
    std::vector<uint8_t> veins = veintest::vein_grid(seed, w, h, 0, 0, w, h, 5);
    for (auto& v : veins)
      if (rng.below(10) == 0) v = static_cast<uint8_t>(255 - v);  // speckle
    std::vector<uint8_t> sec(static_cast<size_t>(fvtempsize(w, h, border)));
    ASSERT_EQ(compressFv(veins.data(), sec.data(), w, h, border, 2, 2), static_cast<int>(sec.size()));
    int uw = 0, uh = 0;
    std::vector<uint8_t> un(static_cast<size_t>(w) * h, 0xAA);
    ASSERT_EQ(decompressFv(un.data(), sec.data(), &uw, &uh, 2, 2, border, border), w * h);
    ASSERT_EQ(uw, w);
    ASSERT_EQ(uh, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x < border || y < border || x >= w - border || y >= h - border) {
          ASSERT_EQ(un[y * w + x], 0);
          continue;
        }
        const int bx = (x - border) / 2 * 2 + border, by = (y - border) / 2 * 2 + border;
        const int sum = veins[by * w + bx] + veins[by * w + bx + 1] + veins[(by + 1) * w + bx] +
                        veins[(by + 1) * w + bx + 1];
        ASSERT_EQ(un[y * w + x], sum > 510 ? 255 : 0) << "seed " << seed << " at " << x << "," << y;
      }
    std::vector<uint8_t> again(sec.size(), 0xAA);
    ASSERT_EQ(compressFv(un.data(), again.data(), w, h, border, 2, 2), static_cast<int>(sec.size()));
    EXPECT_EQ(again, sec) << "seed " << seed;
  }
}

// The bits above the last column are never read.
TEST(VeinSection, PaddingBitsAreIgnored) {
  const std::vector<uint8_t> sec = {1, 3, 0, 0, 0, 0, 0, 0, 0xFA};  // bits 1, 3 (cols 1) + padding
  int w = 0, h = 0;
  std::vector<uint8_t> img(3);
  ASSERT_EQ(decompressFv(img.data(), sec.data(), &w, &h, 1, 1, 0, 0), 3);
  EXPECT_EQ(img, (std::vector<uint8_t>{0, 255, 0}));
}

TEST(VeinSection, CompressRefusesBadArguments) {
  std::vector<uint8_t> img(600 * 600, 255);
  struct Case {
    const char* what;
    const uint8_t* veins;
    int w, h, border, bw, bh;
  };
  const Case cases[] = {
      {"null image", nullptr, 20, 20, 0, 2, 2},
      {"negative border", img.data(), 20, 20, -1, 2, 2},
      {"zero block width", img.data(), 20, 20, 0, 0, 2},
      {"negative block height", img.data(), 20, 20, 0, 2, -2},
      {"width below twice the border", img.data(), 9, 20, 5, 1, 1},
      {"height below twice the border", img.data(), 20, 9, 5, 1, 1},
      {"256 block columns", img.data(), 512, 20, 0, 2, 2},
      {"256 block rows", img.data(), 20, 256, 0, 1, 1},
      {"huge border", img.data(), 20, 20, INT_MAX, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(16, 0xAA);
    EXPECT_EQ(compressFv(c.veins, out.data(), c.w, c.h, c.border, c.bw, c.bh), FV_ERR_ARGUMENT)
        << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAA)) << c.what;
  }
  EXPECT_EQ(compressFv(img.data(), nullptr, 20, 20, 0, 2, 2), FV_ERR_ARGUMENT);
  // The largest grid and an empty one are fine.
  std::vector<uint8_t> out(8 + 255 * 32);
  EXPECT_EQ(compressFv(img.data(), out.data(), 510, 511, 0, 2, 2), 8 + 255 * 32);
  EXPECT_EQ(compressFv(img.data(), out.data(), 10, 10, 5, 2, 2), 8);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST(VeinSection, DecompressRefusesBadArguments) {
  std::vector<uint8_t> sec(8 + 255 * 32, 0);
  sec[0] = 255;
  sec[1] = 255;
  struct Case {
    const char* what;
    int bw, bh, px, py;
  };
  const Case cases[] = {
      {"zero block width", 0, 1, 0, 0},
      {"zero block height", 1, 0, 0, 0},
      {"negative margin x", 1, 1, -1, 0},
      {"negative margin y", 1, 1, 0, -1},
      {"size beyond int", 1 << 20, 1 << 20, 0, 0},
      {"margin beyond int", 1, 1, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    int w = -7, h = -7;
    EXPECT_EQ(decompressFv(nullptr, sec.data(), &w, &h, c.bw, c.bh, c.px, c.py), FV_ERR_ARGUMENT)
        << c.what;
    EXPECT_EQ(w, -7) << c.what;
    EXPECT_EQ(h, -7) << c.what;
  }
  int w = 0, h = 0;
  EXPECT_EQ(decompressFv(nullptr, nullptr, &w, &h, 1, 1, 0, 0), FV_ERR_ARGUMENT);
  EXPECT_EQ(decompressFv(nullptr, sec.data(), nullptr, &h, 1, 1, 0, 0), FV_ERR_ARGUMENT);
  EXPECT_EQ(decompressFv(nullptr, sec.data(), &w, nullptr, 1, 1, 0, 0), FV_ERR_ARGUMENT);
}

}  // namespace
