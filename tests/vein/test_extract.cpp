#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"
#include "vein/extract.h"
#include "vein/patterns.h"
#include "vein/reference.h"

namespace {

TEST(DiscMask, PositionsAndLayout) {
  const int positions[] = {1, 5, 13, 29, 49, 81, 113, 149, 197, 253, 317};
  for (int r = 0; r <= 10; ++r) {
    const unsigned char* m = fvtemp_init(r);
    ASSERT_NE(m, nullptr);
    const int side = 2 * r + 1;
    int set = 0;
    for (int i = 0; i < 512; ++i) {
      if (i >= side * side) {
        EXPECT_EQ(m[i], 0) << "radius " << r << " byte " << i;
        continue;
      }
      const int dx = i % side - r, dy = i / side - r;
      EXPECT_EQ(m[i], dx * dx + dy * dy <= r * r ? 1 : 0) << r << ": " << dx << "," << dy;
      set += m[i];
    }
    EXPECT_EQ(set, positions[r]) << "radius " << r;
  }
}

TEST(DiscMask, SameTablePerRadiusAndRadiusChanges) {
  const unsigned char* a = fvtemp_init(9);
  EXPECT_EQ(fvtemp_init(9), a);
  const unsigned char* b = fvtemp_init(8);
  ASSERT_NE(b, nullptr);
  int set = 0;
  for (int i = 0; i < 512; ++i) set += b[i];
  EXPECT_EQ(set, 197);
  for (int i = 289; i < 512; ++i) ASSERT_EQ(b[i], 0);
  EXPECT_EQ(fvtemp_init(-1), nullptr);
  EXPECT_EQ(fvtemp_init(11), nullptr);
  EXPECT_EQ(fvtemp_init(INT_MIN), nullptr);
}

TEST(VeinSize, FormulaAndLimits) {
  struct Case {
    int w, h, r, size;
  };
  const Case cases[] = {
      {128, 128, 9, 393},
      {128, 128, 0, 8 + 64 * 8},
      {128, 96, 8, 8 + 40 * 7},    // 56 columns: 7 bytes a row
      {129, 129, 9, 393},          // odd sizes truncate
      {20, 20, 9, 8 + 1 * 1},      // smallest image for radius 9
      {2, 2, 0, 9},                // smallest image of all
      {511 + 18, 128, 9, 8 + 55 * 32},  // 255 columns
      {20, 19, 9, FV_ERR_ARGUMENT},  // height 2r + 1: nothing to pack
      {19, 20, 9, FV_ERR_ARGUMENT},
      {1, 1, 0, FV_ERR_ARGUMENT},
      {512 + 18, 128, 9, FV_ERR_ARGUMENT},  // 256 columns do not fit a byte
      {128, 512 + 18, 9, FV_ERR_ARGUMENT},
      {128, 128, -1, FV_ERR_ARGUMENT},
      {128, 128, 11, FV_ERR_ARGUMENT},
      {INT_MAX, INT_MAX, 10, FV_ERR_ARGUMENT},
      {-5, 128, 9, FV_ERR_ARGUMENT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fvtempsize(c.w, c.h, c.r), c.size) << c.w << "x" << c.h << " r" << c.r;
}

// The darkness test on tiny hand-made images (radius 1: the centre and its
// four direct neighbours).
TEST(VeinDarkness, TinyImages) {
  const int w = 5, h = 5;
  struct Case {
    const char* what;
    std::vector<uint8_t> img;
    int tolerance, max_count;
    std::vector<uint8_t> veins;  // 1 where vein
  };
  // clang-format off
  const std::vector<uint8_t> dot = {
      200, 200, 200, 200, 200,
      200, 200, 200, 200, 200,
      200, 200,  50, 200, 200,
      200, 200, 200, 200, 200,
      200, 200, 200, 200, 200};
  const std::vector<uint8_t> ramp = {
      10, 20, 30, 40, 50,
      10, 20, 30, 40, 50,
      10, 20, 30, 40, 50,
      10, 20, 30, 40, 50,
      10, 20, 30, 40, 50};
  const std::vector<uint8_t> none(25, 0);
  const std::vector<uint8_t> inner_all = {
      0, 0, 0, 0, 0,
      0, 1, 1, 1, 0,
      0, 1, 1, 1, 0,
      0, 1, 1, 1, 0,
      0, 0, 0, 0, 0};
  const std::vector<uint8_t> centre = {
      0, 0, 0, 0, 0,
      0, 0, 0, 0, 0,
      0, 0, 1, 0, 0,
      0, 0, 0, 0, 0,
      0, 0, 0, 0, 0};
  // clang-format on
  const Case cases[] = {
      // The dark dot: only the centre itself is not brighter (k = 1); every
      // other pixel has the darker dot or equal pixels only (k = 5).
      {"dot, limit 1", dot, 0, 1, centre},
      {"dot, limit 0", dot, 0, 0, none},
      {"dot, limit 4", dot, 0, 4, centre},
      {"dot, limit 5", dot, 0, 5, inner_all},
      // Tolerance 150 makes the bright ring count for the dot as well.
      {"dot, tolerance 150", dot, 150, 4, none},
      {"dot, tolerance 149", dot, 149, 4, centre},
      // On a ramp in x a pixel has its left neighbour, itself and the two
      // equal ones above and below as not brighter: k = 4.
      {"ramp, limit 4", ramp, 0, 4, inner_all},
      {"ramp, limit 3", ramp, 0, 3, none},
      // Tolerance 10 adds the right neighbour; -10 keeps only the left one.
      {"ramp, tolerance 10", ramp, 10, 4, none},
      {"ramp, tolerance -10", ramp, -10, 1, inner_all},
      {"ramp, tolerance -11", ramp, -11, 0, inner_all},
      {"ramp, tolerance -1000", ramp, -1000, 0, inner_all},
      {"ramp, limit negative", ramp, -1000, -1, none},
      {"ramp, tolerance 1000", ramp, 1000, 4, none},
      {"ramp, tolerance 1000, limit 5", ramp, 1000, 5, inner_all},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v(25, 0xAA);
    qmfv::vein_darkness(c.img.data(), v.data(), w, h, 1, c.tolerance, c.max_count);
    std::vector<uint8_t> want(25);
    for (int i = 0; i < 25; ++i) want[i] = c.veins[i] ? 255 : 0;
    EXPECT_EQ(v, want) << c.what;
    EXPECT_EQ(veinref::darkness(c.img.data(), w, h, 1, c.tolerance, c.max_count), want) << c.what;
  }
}

// The faster darkness test agrees with one mask look-up per disc position,
// for every radius, for thresholds around the counts, and for widths that use
// the 16-pixel blocks, the overlapping last block and the one-pixel path.
TEST(VeinDarkness, MatchesMaskLookups) {
  qmfvtest::Rng rng(99);
  for (int iter = 0; iter < 120; ++iter) {
    const int r = iter % 11;
    const int w = 2 * r + 2 + static_cast<int>(rng.below(40));
    const int h = 2 * r + 2 + static_cast<int>(rng.below(12));
    std::vector<uint8_t> img = iter % 3 == 0 ? veintest::grey_veins(iter, w, h)
                                             : std::vector<uint8_t>(static_cast<size_t>(w) * h);
    if (iter % 3 != 0)
      for (auto& p : img) p = static_cast<uint8_t>(iter % 3 == 1 ? rng.below(256) : 100 + rng.below(4));
    const int positions[] = {1, 5, 13, 29, 49, 81, 113, 149, 197, 253, 317};
    const int tolerances[] = {0, 1, -1, 3, -3, 254, 255, -255, -256, 600, -600};
    const int tol = tolerances[rng.below(11)];
    const int limit = static_cast<int>(rng.below(static_cast<uint32_t>(positions[r] + 3))) - 1;
    std::vector<uint8_t> fast(img.size(), 0xAA);
    qmfv::vein_darkness(img.data(), fast.data(), w, h, r, tol, limit);
    ASSERT_EQ(fast, veinref::darkness(img.data(), w, h, r, tol, limit))
        << "iter " << iter << " " << w << "x" << h << " r" << r << " tol " << tol << " limit " << limit;
  }
}

// Horizontal fill and trim, in place: the left neighbour is already updated.
TEST(VeinFilters, FillAndTrim) {
  struct Case {
    std::vector<uint8_t> row, want;
  };
  const uint8_t X = 255;
  const Case cases[] = {
      {{X, 0, X, 0, 0, 0}, {X, X, X, 0, 0, 0}},     // one-pixel gap filled
      {{0, 0, X, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},     // isolated pixel removed
      {{X, X, 0, X, X, X}, {X, X, X, X, X, X}},
      {{0, X, 0, X, 0, 0}, {0, 0, 0, 0, 0, 0}},     // in place: x = 2 sees its new left 0
      {{X, 0, 0, X, X, 0}, {X, 0, 0, X, X, 0}},     // mixed neighbours: unchanged
      {{X, 0}, {X, 0}},                              // nothing between the ends
  };
  for (const Case& c : cases) {
    const int w = static_cast<int>(c.row.size());
    std::vector<uint8_t> two(c.row);
    two.insert(two.end(), c.row.begin(), c.row.end());  // the same row twice: rows are independent
    std::vector<uint8_t> want(c.want);
    want.insert(want.end(), c.want.begin(), c.want.end());
    std::vector<uint8_t> v = two;
    qmfv::vein_fill_trim(v.data(), w, 2);
    EXPECT_EQ(v, want);
    veinref::fill_trim(two, w, 2);
    EXPECT_EQ(two, want);
  }
}

// One majority pass: five or more of eight neighbours set make a pixel vein,
// two or fewer make it background, three or four leave it.
TEST(VeinFilters, MajorityPass) {
  const uint8_t X = 255;
  struct Case {
    const char* what;
    std::vector<uint8_t> img, want;  // 3 x 3 (only the centre is visited) or 4 x 3
    int w;
  };
  const Case cases[] = {
      {"five set", {X, X, X, X, 0, 0, 0, 0, X}, {X, X, X, X, X, 0, 0, 0, X}, 3},
      {"four set, background stays", {X, X, X, X, 0, 0, 0, 0, 0}, {X, X, X, X, 0, 0, 0, 0, 0}, 3},
      {"three set, vein stays", {X, X, X, 0, X, 0, 0, 0, 0}, {X, X, X, 0, X, 0, 0, 0, 0}, 3},
      {"two set", {X, 0, X, 0, X, 0, 0, 0, 0}, {X, 0, X, 0, 0, 0, 0, 0, 0}, 3},
      {"lone pixel", {0, 0, 0, 0, X, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
      // In place: (1,1) becomes vein first and then counts for (2,1), which
      // would have seen only four neighbours set in the old image.
      {"raster order", {X, X, X, X, X, 0, 0, 0, 0, X, 0, 0},
       {X, X, X, X, X, X, X, 0, 0, X, 0, 0}, 4},
  };
  for (const Case& c : cases) {
    const int h = static_cast<int>(c.img.size()) / c.w;
    std::vector<uint8_t> v = c.img;
    qmfv::vein_majority(v.data(), c.w, h);
    EXPECT_EQ(v, c.want) << c.what;
    std::vector<uint8_t> r = c.img;
    veinref::majority(r, c.w, h);
    EXPECT_EQ(r, c.want) << c.what;
  }
}

// The row-at-once forms of the filters and of the rating agree with the
// pixel-by-pixel ones on random images of every width around the 16-pixel
// blocks (the rating on any byte values, the filters on 0 and 255).
TEST(VeinFilters, MatchReferenceOnRandomImages) {
  qmfvtest::Rng rng(31);
  for (int w = 3; w <= 70; ++w) {
    for (int rep = 0; rep < 3; ++rep) {
      const int h = 3 + static_cast<int>(rng.below(8));
      const uint32_t density = 1 + rng.below(9);  // 1/10 .. 9/10 set
      std::vector<uint8_t> v(static_cast<size_t>(w) * h);
      for (auto& p : v) p = rng.below(10) < density ? 255 : 0;
      std::vector<uint8_t> ref = v;
      qmfv::vein_fill_trim(v.data(), w, h);
      veinref::fill_trim(ref, w, h);
      ASSERT_EQ(v, ref) << "fill and trim, width " << w;
      for (int pass = 0; pass < 3; ++pass) {
        qmfv::vein_majority(v.data(), w, h);
        veinref::majority(ref, w, h);
        ASSERT_EQ(v, ref) << "majority pass " << pass << ", width " << w;
      }
      ASSERT_EQ(fvqlt(nullptr, v.data(), w, h), veinref::quality(v.data(), w, h)) << w;
      std::vector<uint8_t> any(v.size());
      for (auto& p : any) p = static_cast<uint8_t>(rng.below(4) == 0 ? 0 : rng.below(3) == 0 ? 255 : rng.below(256));
      ASSERT_EQ(fvqlt(nullptr, any.data(), w, h), veinref::quality(any.data(), w, h)) << w;
    }
  }
}

// Extraction tests run in a temporary working directory with debug pictures
// off, whatever the environment says.
class VeinExtract : public qmfvtest::TempDirTest {};

// A dark dot is vein after the darkness test and gone after the majority
// passes; a uniform image has no vein at all.
TEST_F(VeinExtract, DotAndUniformImage) {
  std::vector<uint8_t> img(128 * 128, 180);
  std::vector<uint8_t> out(400, 0xAA);
  ASSERT_EQ(fvextract(img.data(), out.data(), 128, 128, 9, 0, 120), 393);
  EXPECT_EQ(out[0], 55);
  EXPECT_EQ(out[1], 55);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 9);
  for (int i = 4; i < 393; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[393], 0xAA);

  img[64 * 128 + 64] = 20;
  std::vector<uint8_t> dark(img.size());
  qmfv::vein_darkness(img.data(), dark.data(), 128, 128, 9, 0, 120);
  EXPECT_EQ(dark[64 * 128 + 64], 255);
  EXPECT_EQ(std::count(dark.begin(), dark.end(), 255), 1);
  ASSERT_EQ(fvextract(img.data(), out.data(), 128, 128, 9, 0, 120), 393);
  for (int i = 4; i < 393; ++i) ASSERT_EQ(out[i], 0) << i;
}

// Whole extraction against the straightforward form, byte for byte.
TEST_F(VeinExtract, MatchesReference) {
  qmfvtest::Rng rng(5);
  for (int iter = 0; iter < 30; ++iter) {
    int w = 128, h = 128, r = 9, tol = 0, limit = 120;
    if (iter >= 10) {
      r = static_cast<int>(rng.below(11));
      w = 2 * r + 2 + static_cast<int>(rng.below(100));
      h = 2 * r + 2 + static_cast<int>(rng.below(100));
      tol = static_cast<int>(rng.below(11)) - 5;
      limit = static_cast<int>(rng.below(200));
    }
    std::vector<uint8_t> img = veintest::grey_veins(1000 + iter, w, h);
    const int size = fvtempsize(w, h, r);
    std::vector<uint8_t> out(static_cast<size_t>(size) + 1, 0xAA);
    ASSERT_EQ(fvextract(img.data(), out.data(), w, h, r, tol, limit), size);
    EXPECT_EQ(out[static_cast<size_t>(size)], 0xAA);
    out.pop_back();
    ASSERT_EQ(out, veinref::extract(img.data(), w, h, r, tol, limit)) << "iter " << iter;
  }
}

// The quality byte keeps the low 8 bits: a ramp makes every inner pixel vein
// (each pixel sees the brighter half of its disc), a solid 36 x 36 square in a
// 40 x 40 image with 34 x 34 inner and 148 edge pixels: 100 * 1156 / 148 - 50 = 731.
TEST_F(VeinExtract, QualityByteIsLowEightBits) {
  std::vector<uint8_t> img(40 * 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) img[y * 40 + x] = static_cast<uint8_t>(5 * x);
  std::vector<uint8_t> veins = veinref::vein_image(img.data(), 40, 40, 2, 0, 12);
  ASSERT_EQ(fvqlt(img.data(), veins.data(), 40, 40), 731);
  std::vector<uint8_t> out(static_cast<size_t>(fvtempsize(40, 40, 2)));
  ASSERT_EQ(fvextract(img.data(), out.data(), 40, 40, 2, 0, 12), static_cast<int>(out.size()));
  EXPECT_EQ(out[2], 731 & 0xFF);
  EXPECT_EQ(out[3], 2);
}

TEST(VeinQuality, HandMadeImages) {
  struct Case {
    const char* what;
    int w, h;
    int x0, y0, x1, y1;  // a filled rectangle of 255
    int quality;
  };
  const Case cases[] = {
      // A full-width band of 9 rows: 7 x 18 inner, 2 x 18 edge pixels.
      {"band of 9 rows", 20, 14, 0, 2, 20, 11, 300},
      {"band of 3 rows", 20, 14, 0, 2, 20, 5, 0},      // 50 - 50
      {"band of 4 rows", 20, 14, 0, 2, 20, 6, 50},
      // 12 x 12 square: 10 x 10 inner, 14 x 14 - 12 x 12 = 52 edge.
      {"square", 16, 16, 2, 2, 14, 14, 142},
      {"one-pixel line", 20, 10, 2, 5, 18, 6, 0},
      {"nothing", 10, 10, 0, 0, 0, 0, 0},
      {"everything (no edge)", 10, 10, 0, 0, 10, 10, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v(static_cast<size_t>(c.w) * c.h, 0);
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) v[y * c.w + x] = 255;
    EXPECT_EQ(fvqlt(nullptr, v.data(), c.w, c.h), c.quality) << c.what;
    EXPECT_EQ(veinref::quality(v.data(), c.w, c.h), c.quality) << c.what;
  }
  // Edge pixels need a neighbour of exactly 255; inner pixels any non-zero.
  std::vector<uint8_t> v(20 * 14, 0);
  for (int y = 2; y < 11; ++y)
    for (int x = 0; x < 20; ++x) v[y * 20 + x] = 7;
  EXPECT_EQ(fvqlt(nullptr, v.data(), 20, 14), 0);  // no edge pixel
  for (int x = 0; x < 20; ++x) v[2 * 20 + x] = v[10 * 20 + x] = 255;
  EXPECT_EQ(fvqlt(nullptr, v.data(), 20, 14), 300);
}

TEST(VeinQuality, BadArguments) {
  std::vector<uint8_t> v(9, 255);
  EXPECT_EQ(fvqlt(nullptr, nullptr, 3, 3), FV_ERR_ARGUMENT);
  EXPECT_EQ(fvqlt(nullptr, v.data(), -1, 3), FV_ERR_ARGUMENT);
  EXPECT_EQ(fvqlt(nullptr, v.data(), 3, -1), FV_ERR_ARGUMENT);
  EXPECT_EQ(fvqlt(nullptr, v.data(), 2, 4), 0);  // no pixel to rate
  EXPECT_EQ(fvqlt(nullptr, v.data(), 0, 0), 0);
}

TEST_F(VeinExtract, BadArgumentsWriteNothing) {
  std::vector<uint8_t> img(600 * 600, 100);
  struct Case {
    const char* what;
    const uint8_t* img;
    int w, h, r;
  };
  const Case cases[] = {
      {"null image", nullptr, 128, 128, 9},
      {"radius -1", img.data(), 128, 128, -1},
      {"radius 11", img.data(), 128, 128, 11},
      {"width 2r + 1", img.data(), 19, 128, 9},
      {"height 2r + 1", img.data(), 128, 19, 9},
      {"zero size", img.data(), 0, 0, 0},
      {"256 block columns", img.data(), 530, 128, 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(400, 0xAA);
    EXPECT_EQ(fvextract(c.img, out.data(), c.w, c.h, c.r, 0, 120), FV_ERR_ARGUMENT) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(400, 0xAA)) << c.what;
  }
  EXPECT_EQ(fvextract(img.data(), nullptr, 128, 128, 9, 0, 120), FV_ERR_ARGUMENT);
  // The smallest image for a radius works.
  std::vector<uint8_t> out(16);
  EXPECT_EQ(fvextract(img.data(), out.data(), 20, 20, 9, 0, 120), 9);
}

class VeinDebug : public qmfvtest::TempDirTest {};

// Debug pictures appear only with QMFV_DEBUG_DIR set: the input as det2.bmp
// and the vein image with its quality bar in rows 1 and 2 as det3.bmp.
TEST_F(VeinDebug, PicturesOnlyWhenAsked) {
  std::vector<uint8_t> img = veintest::grey_veins(3, 128, 128);
  std::vector<uint8_t> out(393), out2(393);
  ASSERT_EQ(mkdir("template", 0755), 0);
  ASSERT_EQ(fvextract(img.data(), out.data(), 128, 128, 9, 0, 120), 393);
  struct stat st;
  EXPECT_NE(stat("template/det2.bmp", &st), 0);
  EXPECT_NE(stat("template/det3.bmp", &st), 0);

  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", ".");
  ASSERT_EQ(fvextract(img.data(), out2.data(), 128, 128, 9, 0, 120), 393);
  EXPECT_EQ(out2, out);
  unsigned w = 0, h = 0;
  std::vector<uint8_t> pic(128 * 128);
  ASSERT_EQ(LoadBitmapFile("template/det2.bmp", pic.data(), &w, &h), 128 * 128);
  EXPECT_EQ(pic, img);
  ASSERT_EQ(LoadBitmapFile("template/det3.bmp", pic.data(), &w, &h), 128 * 128);
  std::vector<uint8_t> veins = veinref::vein_image(img.data(), 128, 128, 9, 0, 120);
  const int q = veinref::quality(veins.data(), 128, 128);
  ASSERT_GT(q, 0);
  ASSERT_EQ(out[2], q & 0xFF);
  for (int i = 0; i < q && 2 * 128 + i < 128 * 128; ++i) veins[2 * 128 + i] = veins[128 + i] = 255;
  EXPECT_EQ(pic, veins);
}

// A missing folder under QMFV_DEBUG_DIR only means no picture.
TEST_F(VeinDebug, MissingFolderIsSilent) {
  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", "dbg");
  std::vector<uint8_t> img = veintest::grey_veins(4, 128, 128);
  std::vector<uint8_t> out(393);
  ASSERT_EQ(fvextract(img.data(), out.data(), 128, 128, 9, 0, 120), 393);
  EXPECT_EQ(out, veinref::extract(img.data(), 128, 128, 9, 0, 120));
  struct stat st;
  EXPECT_NE(stat("dbg", &st), 0);
}

// The quality bar: q pixels from the start of row 2 and of row 1; a long bar
// runs on into the next rows and stops at the last pixel.
TEST(VeinDebugBar, RunsOnAndStopsAtTheEnd) {
  struct Case {
    int w, h, q, from, to;  // pixels [from, to) become 255
  };
  const Case cases[] = {
      {8, 8, 0, 0, 0},
      {8, 8, 3, -1, -1},    // two runs: 8..10 and 16..18
      {8, 8, 8, 8, 24},     // rows 1 and 2 exactly
      {8, 8, 20, 8, 36},    // runs into rows 3 and 4
      {8, 8, 1000, 8, 64},  // clipped at the end
      {8, 2, 1000, 8, 16},  // only row 1 exists
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v(static_cast<size_t>(c.w) * c.h, 0);
    qmfv::vein_quality_bar(v.data(), c.w, c.h, c.q);
    std::vector<uint8_t> want(v.size(), 0);
    if (c.from < 0) {
      for (int i = 8; i < 11; ++i) want[i] = 255;
      for (int i = 16; i < 19; ++i) want[i] = 255;
    } else {
      for (int i = c.from; i < c.to; ++i) want[i] = 255;
    }
    EXPECT_EQ(v, want) << c.w << "x" << c.h << " q " << c.q;
  }
}

// Real captures, when present, go through the whole path without surprises
// (the capture itself stands in for a normalised image here).
TEST_F(VeinExtract, RealCaptureCrop) {
  QMFV_SKIP_WITHOUT_REAL_FINGERS();
  std::vector<uint8_t> px;
  unsigned w = 0, h = 0;
  ASSERT_TRUE(qmfvtest::load_real_capture(1, 1, px, w, h));
  std::vector<uint8_t> crop(128 * 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) crop[y * 128 + x] = px[(y + (h - 128) / 2) * w + x + (w - 128) / 2];
  std::vector<uint8_t> out(393);
  ASSERT_EQ(fvextract(crop.data(), out.data(), 128, 128, 9, 0, 120), 393);
  EXPECT_EQ(out, veinref::extract(crop.data(), 128, 128, 9, 0, 120));
}

}  // namespace
