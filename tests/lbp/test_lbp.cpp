#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <array>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

using ImagePtr = std::unique_ptr<SmallImage, void (*)(SmallImage*)>;

ImagePtr make(int32_t w, int32_t h, uint8_t fill = 0) {
  ImagePtr im(image_create(w, h), image_free);
  if (im && w * h > 0) std::memset(im->data, fill, static_cast<size_t>(w) * h);
  return im;
}

uint8_t& at(SmallImage& im, int x, int y) { return im.data[y * im.width + x]; }

std::string stdout_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Must run before anything calls lbp_init in this process (CTest runs every
// test in its own process; this one is also first in the program).
TEST(LbpTablesBeforeInit, EveryLabelIsZero) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(lbp_uniform_index(c), 0);
    EXPECT_EQ(lbp_is_uniform(c), 1);  // every transition count reads 0
  }
  ImagePtr src = make(6, 5, 7), labels = make(6, 5, 99);
  ASSERT_EQ(image_lbp1(src.get(), labels.get()), 0);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(labels->data[i], 0);
  std::vector<uint8_t> h(58 * 4, 1);
  ASSERT_EQ(lbp_hist(labels.get(), h.data(), 3, 3, 3, 2), 58 * 4);
  EXPECT_EQ(std::count(h.begin(), h.end(), 0), 58 * 4);
}

class Lbp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(lbp_init(), 58); }
};

TEST_F(Lbp, LabelTableRuns) {
  // Runs of codes sharing a label: {first code, last code, label}.
  const int runs[][3] = {
      {0, 0, 1},       {1, 1, 2},       {2, 2, 3},       {3, 3, 4},       {4, 5, 5},
      {6, 6, 6},       {7, 7, 7},       {8, 11, 8},      {12, 13, 9},     {14, 14, 10},
      {15, 15, 11},    {16, 23, 12},    {24, 27, 13},    {28, 29, 14},    {30, 30, 15},
      {31, 31, 16},    {32, 47, 17},    {48, 55, 18},    {56, 59, 19},    {60, 61, 20},
      {62, 62, 21},    {63, 63, 22},    {64, 95, 23},    {96, 111, 24},   {112, 119, 25},
      {120, 123, 26},  {124, 125, 27},  {126, 126, 28},  {127, 127, 29},  {128, 128, 30},
      {129, 130, 31},  {131, 131, 32},  {132, 134, 31},  {135, 135, 33},  {136, 142, 31},
      {143, 143, 34},  {144, 158, 31},  {159, 159, 35},  {160, 190, 31},  {191, 191, 36},
      {192, 192, 37},  {193, 194, 38},  {195, 195, 39},  {196, 198, 38},  {199, 199, 40},
      {200, 206, 38},  {207, 207, 41},  {208, 222, 38},  {223, 223, 42},  {224, 224, 43},
      {225, 226, 44},  {227, 227, 45},  {228, 230, 44},  {231, 231, 46},  {232, 238, 44},
      {239, 239, 47},  {240, 240, 48},  {241, 242, 49},  {243, 243, 50},  {244, 246, 49},
      {247, 247, 51},  {248, 248, 52},  {249, 250, 53},  {251, 251, 54},  {252, 252, 55},
      {253, 253, 56},  {254, 254, 57},  {255, 255, 58},
  };
  int covered = 0;
  for (const auto& r : runs) {
    for (int c = r[0]; c <= r[1]; ++c, ++covered) EXPECT_EQ(lbp_uniform_index(c), r[2]) << c;
  }
  EXPECT_EQ(covered, 256);
  EXPECT_EQ(lbp_uniform_index(85), 23);
  EXPECT_EQ(lbp_uniform_index(256 + 85), 23);  // low 8 bits
  EXPECT_EQ(lbp_init(), 58);                    // a second call keeps the tables
  EXPECT_EQ(lbp_uniform_index(10), 8);
}

TEST_F(Lbp, UniformCodesTakeLabelsOneToFiftyEightInOrder) {
  std::vector<int> uniform;
  for (int c = 0; c < 256; ++c) {
    // Circular bit changes, counted independently of the library.
    int changes = 0;
    for (int i = 0; i < 8; ++i) changes += ((c >> i) & 1) != ((c >> ((i + 1) % 8)) & 1);
    EXPECT_EQ(lbp_is_uniform(c), changes <= 2 ? 1 : 0) << c;
    if (changes <= 2) uniform.push_back(c);
    EXPECT_NE(lbp_uniform_index(c), 0) << c;  // no code is left unlabelled
  }
  ASSERT_EQ(uniform.size(), 58u);
  for (size_t i = 0; i < uniform.size(); ++i) EXPECT_EQ(lbp_uniform_index(uniform[i]), int(i) + 1);
  EXPECT_EQ(lbp_is_uniform(85), 0);
  EXPECT_EQ(lbp_is_uniform(0x0F), 1);
  EXPECT_EQ(lbp_is_uniform(0x81), 1);  // 10000001: 2 changes circularly
}

TEST_F(Lbp, EditDistance) {
  struct Case {
    int a, b, d;
  } cases[] = {
      {5, 4, 1},       {0, 255, 8},   {77, 77, 0},  {0x80, 0x01, 1},  // 10000000 vs 00000001
      {0x0F, 0xF0, 4}, {0xAA, 0x55, 1}, {0, 1, 1},  {0x0F, 0x3C, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_dist(c.a, c.b), c.d) << c.a << " " << c.b;
    EXPECT_EQ(edit_dist(c.b, c.a), c.d);
  }
  EXPECT_EQ(edit_dist(0x100 | 5, 4), 1);  // low 8 bits
}

TEST_F(Lbp, EachNeighbourHasItsBitWeight) {
  // Only neighbour k at least as bright as the centre gives the code 1 << k:
  // left 1, lower-left 2, down 4, lower-right 8, right 16, upper-right 32,
  // up 64, upper-left 128.
  const int pos[8][2] = {{0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}};
  for (int k = 0; k < 8; ++k) {
    ImagePtr src = make(3, 3, 10), labels = make(3, 3, 77);
    at(*src, 1, 1) = 100;
    at(*src, pos[k][0], pos[k][1]) = 100;  // equal counts as at least as bright
    ASSERT_EQ(image_lbp1(src.get(), labels.get()), 0);
    EXPECT_EQ(at(*labels, 1, 1), lbp_uniform_index(1 << k)) << k;
    for (int i = 0; i < 9; ++i) {
      if (i != 4) { EXPECT_EQ(labels->data[i], 0); }
    }
  }
}

TEST_F(Lbp, ConstantImageCodesEveryInteriorPixelAs255) {
  ImagePtr src = make(9, 7, 123), l1 = make(9, 7, 5), l3 = make(9, 7, 5);
  ASSERT_EQ(image_lbp1(src.get(), l1.get()), 0);
  ASSERT_EQ(image_lbp(src.get(), l3.get()), 0);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      const bool in1 = x >= 1 && x <= 7 && y >= 1 && y <= 5;
      const bool in3 = x >= 2 && x <= 6 && y >= 2 && y <= 4;
      EXPECT_EQ(at(*l1, x, y), in1 ? 58 : 0) << x << "," << y;
      EXPECT_EQ(at(*l3, x, y), in3 ? 58 : 0) << x << "," << y;
    }
  }
}

TEST_F(Lbp, BlockSumVariantComparesNeighbourSums) {
  // All 10 but a dark corner: the sum centred on (1, 1) is 80, every other
  // sum around (2, 2) is 90, so only the upper-left bit is clear: code 127.
  ImagePtr src = make(5, 5, 10), labels = make(5, 5, 3);
  at(*src, 0, 0) = 0;
  ASSERT_EQ(image_lbp(src.get(), labels.get()), 0);
  EXPECT_EQ(at(*labels, 2, 2), lbp_uniform_index(127));
  EXPECT_EQ(lbp_uniform_index(127), 29);
  for (int i = 0; i < 25; ++i) {
    if (i != 12) { EXPECT_EQ(labels->data[i], 0); }
  }
  // The plain variant sees the dark corner only from (1, 1).
  ASSERT_EQ(image_lbp1(src.get(), labels.get()), 0);
  EXPECT_EQ(at(*labels, 2, 2), 58);
  EXPECT_EQ(at(*labels, 1, 1), 29);
}

TEST_F(Lbp, SizeMismatchAndBadRecords) {
  ImagePtr src = make(5, 5, 1), labels = make(5, 4, 42);
  for (auto fn : {image_lbp1, image_lbp}) {
    int r = 0;
    EXPECT_EQ(stdout_of([&] { r = fn(src.get(), labels.get()); }), "must have save size!\n");
    EXPECT_EQ(r, -1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(labels->data[i], 42);  // untouched
    EXPECT_EQ(fn(nullptr, labels.get()), -1);
    EXPECT_EQ(fn(src.get(), nullptr), -1);
    SmallImage hollow{nullptr, 5, 5};
    EXPECT_EQ(fn(&hollow, src.get()), -1);
  }
  // Too small to hold a coded pixel: all labels 0, success.
  ImagePtr tiny = make(2, 2, 9), tl = make(2, 2, 9);
  EXPECT_EQ(image_lbp(tiny.get(), tl.get()), 0);
  EXPECT_EQ(std::count(tl->data, tl->data + 4, 0), 4);
  EXPECT_EQ(image_create(-1, 5), nullptr);
  ImagePtr empty = make(0, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(image_lbp1(empty.get(), empty.get()), 0);
  image_free(nullptr);
}

TEST_F(Lbp, Sum3x3InsideOnly) {
  ImagePtr im = make(4, 3, 0);
  for (int i = 0; i < 12; ++i) im->data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(image_sum3x3(im.get(), 1, 1), 0 + 1 + 2 + 4 + 5 + 6 + 8 + 9 + 10);
  EXPECT_EQ(image_sum3x3(im.get(), 1, 2), 1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11);
  for (auto yx : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 1}, std::pair{1, 3},
                  std::pair{-5, -5}}) {
    EXPECT_EQ(image_sum3x3(im.get(), yx.first, yx.second), -1);
  }
  EXPECT_EQ(image_sum3x3(nullptr, 1, 1), -1);
  ImagePtr white = make(3, 3, 255);
  EXPECT_EQ(image_sum3x3(white.get(), 1, 1), 2295);
}

TEST_F(Lbp, HistogramsOfTheEngineLayout) {
  // The engine's 50 x 39 image, blocks 15 x 15 at steps 7 and 8.
  SmallImage no_pixels{nullptr, 50, 39};
  EXPECT_EQ(lbp_hist(&no_pixels, nullptr, 15, 15, 7, 8), 1392);
  EXPECT_EQ(lbp_hist(&no_pixels, std::vector<uint8_t>(1392).data(), 15, 15, 7, 8), -1);

  ImagePtr src = make(50, 39, 200), labels = make(50, 39);
  ASSERT_EQ(image_lbp1(src.get(), labels.get()), 0);
  std::vector<uint8_t> h(1392, 0xEE);
  ASSERT_EQ(lbp_hist(labels.get(), h.data(), 15, 15, 7, 8), 1392);
  const int xs[] = {0, 7, 14, 21, 28, 35}, ys[] = {0, 8, 16, 24};
  int block = 0;
  for (int y0 : ys) {
    for (int x0 : xs) {
      // Coded columns 1..48 and rows 1..37 inside the block.
      const int cols = std::min(x0 + 14, 48) - std::max(x0, 1) + 1;
      const int rows = std::min(y0 + 14, 37) - std::max(y0, 1) + 1;
      const uint8_t* b = h.data() + 58 * block++;
      EXPECT_EQ(b[57], cols * rows) << x0 << "," << y0;
      for (int i = 0; i < 57; ++i) EXPECT_EQ(b[i], 0);
    }
  }
  EXPECT_EQ(h[58 * 7 + 57], 225);  // block (7, 8) lies wholly inside the coded area
}

TEST_F(Lbp, HistogramEdgeCases) {
  ImagePtr labels = make(14, 30, 1);
  std::vector<uint8_t> h(58, 0xAB);
  EXPECT_EQ(lbp_hist(labels.get(), h.data(), 15, 15, 7, 8), 0);  // narrower than a block
  EXPECT_EQ(h[0], 0xAB);
  for (auto bad : {std::array{0, 5, 1, 1}, std::array{5, 0, 1, 1}, std::array{5, 5, 0, 1},
                   std::array{5, 5, 1, -3}}) {
    EXPECT_EQ(lbp_hist(labels.get(), nullptr, bad[0], bad[1], bad[2], bad[3]), -1);
  }
  EXPECT_EQ(lbp_hist(nullptr, nullptr, 5, 5, 1, 1), -1);

  // A label above 58 is reported with block top, block left, row, column.
  ImagePtr odd = make(4, 4, 2);
  at(*odd, 3, 2) = 77;
  std::vector<uint8_t> out(58 * 4);
  int r = 0;
  const std::string printed = stdout_of([&] { r = lbp_hist(odd.get(), out.data(), 3, 3, 1, 1); });
  EXPECT_EQ(r, 58 * 4);
  EXPECT_EQ(printed, "0, 1, 2, 3, 77\n1, 1, 2, 3, 77\n");
  EXPECT_EQ(out[1], 9);           // block (0, 0): nine pixels of label 2
  EXPECT_EQ(out[58 + 1], 8);      // block (1, 0) lost the pixel of label 77
  // Saturation at 255.
  ImagePtr big = make(20, 20, 5);
  ASSERT_EQ(lbp_hist(big.get(), out.data(), 20, 20, 20, 20), 58);
  EXPECT_EQ(out[4], 255);
}

TEST_F(Lbp, AreaHistogramStoresLabelsZeroTo57) {
  ImagePtr labels = make(30, 20, 58);
  for (int x = 0; x < 30; ++x) at(*labels, x, 0) = 0;
  at(*labels, 5, 5) = 1;
  at(*labels, 6, 5) = 60;
  std::vector<uint8_t> h(58, 0xCD);
  int r = 0;
  EXPECT_EQ(stdout_of([&] { r = lbp_hist_area(labels.get(), h.data(), 0, 0, 20, 16); }),
            "ERROR LBP Code: 6, 5, 60\n");
  EXPECT_EQ(r, 58);
  EXPECT_EQ(h[0], 20);  // label 0 is stored, label 58 is not
  EXPECT_EQ(h[1], 1);
  EXPECT_EQ(std::count(h.begin() + 2, h.end(), 0), 56);
  // 20 x 16 of one label saturates.
  ImagePtr one = make(20, 16, 3);
  ASSERT_EQ(lbp_hist_area(one.get(), h.data(), 0, 0, 20, 16), 58);
  EXPECT_EQ(h[3], 255);
  // Areas partly or wholly outside count only the pixels inside.
  ASSERT_EQ(lbp_hist_area(one.get(), h.data(), 15, 10, 20, 16), 58);
  EXPECT_EQ(h[3], 5 * 6);
  ASSERT_EQ(lbp_hist_area(one.get(), h.data(), -5, -5, 10, 10), 58);
  EXPECT_EQ(h[3], 25);
  ASSERT_EQ(lbp_hist_area(one.get(), h.data(), 100, 0, 10, 10), 58);
  EXPECT_EQ(std::count(h.begin(), h.end(), 0), 58);
  EXPECT_EQ(lbp_hist_area(one.get(), nullptr, 0, 0, 1, 1), -1);
}

TEST_F(Lbp, MatchOriScores) {
  std::vector<uint8_t> a(1392), b(1392);
  qmfvtest::Rng rng(1);
  for (auto& v : a) v = static_cast<uint8_t>(rng.below(200));
  b = a;
  EXPECT_EQ(lbp_match_ori(a.data(), b.data(), 1392), 150);
  for (auto& v : b) v = static_cast<uint8_t>(v + 1);
  EXPECT_EQ(lbp_match_ori(a.data(), b.data(), 1392), 110);
  // Mean difference 3.73 (d = 746) and above scores 0; d = 745 scores 1.
  std::vector<uint8_t> z(200, 0), w(200, 0);
  std::fill(w.begin(), w.begin() + 149, 5);  // sum 149000: d = (149000 + 100) / 200 = 745
  EXPECT_EQ(lbp_match_ori(z.data(), w.data(), 200), 1);
  w[149] = 1;                                  // d = 746
  EXPECT_EQ(lbp_match_ori(z.data(), w.data(), 200), 0);
  std::fill(w.begin(), w.end(), 255);
  EXPECT_EQ(lbp_match_ori(z.data(), w.data(), 200), 0);
  EXPECT_EQ(lbp_match_ori(a.data(), b.data(), 0), -1);
  EXPECT_EQ(lbp_match_ori(nullptr, b.data(), 5), -1);
}

// Texture that a few pixels of shift changes only a little.
ImagePtr texture(int w, int h, int dx, uint64_t seed) {
  ImagePtr im = make(w, h);
  qmfvtest::Rng rng(seed);
  std::vector<int> bumps;
  for (int i = 0; i < 40; ++i) bumps.push_back(int(rng.below(1000)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int u = x + dx;
      int v = 128 + ((u * 7 + y * 3) % 23) * 3 - ((u * 5 + y * 11) % 17) * 2;
      v += bumps[(u / 6 + y / 5 * 7) % 40] % 40;
      at(*im, x, y) = static_cast<uint8_t>(v);
    }
  return im;
}

std::vector<uint8_t> engine_hist(const SmallImage& src) {
  ImagePtr labels = make(src.width, src.height);
  EXPECT_EQ(image_lbp1(&src, labels.get()), 0);
  std::vector<uint8_t> h(static_cast<size_t>(lbp_hist(labels.get(), nullptr, 15, 15, 7, 8)));
  lbp_hist(labels.get(), h.data(), 15, 15, 7, 8);
  return h;
}

TEST_F(Lbp, ImageMatchesItselfBestAndAShiftedCopyBetterThanAnotherTexture) {
  ImagePtr a = texture(50, 39, 0, 9), shifted = texture(50, 39, 2, 9), other = texture(50, 39, 0, 77);
  const std::vector<uint8_t> ha = engine_hist(*a), hs = engine_hist(*shifted), ho = engine_hist(*other);
  ASSERT_EQ(ha.size(), 1392u);
  const int self = lbp_match_ori(ha.data(), ha.data(), 1392);
  const int near = lbp_match_ori(ha.data(), hs.data(), 1392);
  const int far = lbp_match_ori(ha.data(), ho.data(), 1392);
  EXPECT_EQ(self, 150);
  EXPECT_LT(near, self);
  EXPECT_GT(near, far);
}

// Histograms in the 4 x 9 block layout of the LBP files.
std::vector<uint8_t> layout_blocks(uint64_t seed) {
  std::vector<uint8_t> h(2088);
  qmfvtest::Rng rng(seed);
  for (auto& v : h) v = static_cast<uint8_t>(rng.below(60));
  return h;
}
const uint8_t* blk(const std::vector<uint8_t>& h, int row, int col) { return h.data() + (row * 9 + col) * 58; }

TEST_F(Lbp, MatchFindsAOneBlockShiftEitherWay) {
  const std::vector<uint8_t> a = layout_blocks(4);
  // b = a moved left by one block in each row (last block repeated).
  std::vector<uint8_t> left(2088), right(2088);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 9; ++c) {
      std::memcpy(left.data() + (r * 9 + c) * 58, blk(a, r, std::min(c + 1, 8)), 58);
      // After both shifts block 0 holds block 1 (kept from the left shift).
      std::memcpy(right.data() + (r * 9 + c) * 58, blk(a, r, c == 0 ? 1 : c - 1), 58);
    }
  }
  ASSERT_LT(lbp_match_ori(a.data(), left.data(), 2088), 150);
  ASSERT_LT(lbp_match_ori(a.data(), right.data(), 2088), 150);
  std::vector<uint8_t> work = a;
  EXPECT_EQ(lbp_match(work.data(), left.data(), 2088), 150);
  EXPECT_EQ(work, right);  // left in its final shifted state
  work = a;
  EXPECT_EQ(lbp_match(work.data(), right.data(), 2088), 150);
  work = a;
  EXPECT_EQ(lbp_match(work.data(), a.data(), 2088), 150);
  const std::vector<uint8_t> other = layout_blocks(5);
  work = a;
  const int s = lbp_match(work.data(), other.data(), 2088);
  EXPECT_GE(s, lbp_match_ori(a.data(), other.data(), 2088));
  EXPECT_LT(s, 150);
}

TEST_F(Lbp, MatchOnShortHistogramsStaysInside) {
  // Exactly-sized heap blocks: the sanitizer build catches any access past n.
  for (int n : {1, 57, 58, 100, 522, 2087}) {
    std::unique_ptr<uint8_t[]> a(new uint8_t[n]), b(new uint8_t[n]);
    for (int i = 0; i < n; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(lbp_match(a.get(), b.get(), n), 150) << n;
  }
  uint8_t x[4] = {};
  EXPECT_EQ(lbp_match(x, x, 0), -1);
}

TEST_F(Lbp, Match3CorrelationScore) {
  std::vector<uint8_t> a(58 * 3), b(58 * 3);
  qmfvtest::Rng rng(8);
  for (auto& v : a) v = static_cast<uint8_t>(1 + rng.below(200));
  // Identical: 1500 per block; ((4500 + 87) / 174 - 10) * 6 = 96.
  EXPECT_EQ(lbp_match_3(a.data(), a.data(), 174), 96);
  // One count against two: sqrt(1 / sqrt 2) = 0.8409; 3000 x 0.3409 = 1022.7 -> 1022;
  // ((1022 + 29) / 58 - 10) * 6 = 48.
  std::vector<uint8_t> p(58, 0), q(58, 0);
  p[0] = 1;
  q[0] = 1;
  q[1] = 1;
  EXPECT_EQ(lbp_match_3(p.data(), q.data(), 58), 48);
  // Empty blocks: both empty count as identical, one empty as uncorrelated.
  std::vector<uint8_t> zero(58, 0);
  EXPECT_EQ(lbp_match_3(zero.data(), zero.data(), 58), 96);
  EXPECT_EQ(lbp_match_3(zero.data(), a.data(), 58), (-1471 / 58 - 10) * 6);
  // A trailing partial block is not scored but counts in n: (1500 + 50) / 100.
  EXPECT_EQ(lbp_match_3(a.data(), a.data(), 100), (1550 / 100 - 10) * 6);
  EXPECT_EQ(lbp_match_3(a.data(), a.data(), 57), ((0 + 28) / 57 - 10) * 6);
  EXPECT_EQ(lbp_match_3(a.data(), b.data(), 0), std::numeric_limits<int32_t>::min());
}

}  // namespace
