/*
 * Exercises the path from image to match score: halving, label histograms, writing and reading
 * them as files, and comparing two files. Images come from constant fills or a seeded texture, and
 * expected sizes follow from 20 x 16 blocks placed every 10 columns and 8 rows, with 58 bytes per
 * block. Files go under bare relative names in the fixture's directory, so a test that reads one
 * must first write it. Printed messages are compared word for word, so a change of wording in the
 * library breaks these tests. The fixture sets up the LBP code once, before the first test.
 */
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

using qmfvtest::read_file;
using qmfvtest::write_file;
using ImagePtr = std::unique_ptr<SmallImage, void (*)(SmallImage*)>;

// Runs f and returns what it printed. The flush pushes text still held in the stdio buffer into
// the capture before it is read back. Captures cannot be nested, so f must not call this helper
// itself.
std::string stdout_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Texture made of a gradient that wraps at 61 plus seeded noise. Without noise, x = 7, y = 0 would
// give 63 % 61 = 2. Draws are taken row by row, so another width or another seed gives another
// picture.
std::vector<uint8_t> pattern(int w, int h, uint64_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  qmfvtest::Rng rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[y * w + x] = static_cast<uint8_t>((x * 9 + y * 5) % 61 + rng.below(90));
  return px;
}

class LbpFiles : public qmfvtest::TempDirTest {
 protected:
  // Runs once for the suite. The returned 58 is the number of histogram bytes per block, on which
  // the sizes and offsets below depend.
  static void SetUpTestSuite() { ASSERT_EQ(lbp_init(), 58); }
};

TEST_F(LbpFiles, HalvingRoundsTheMeanOfEachBlock) {
  // A 5 x 3 source halves to 2 x 1 by integer division, which leaves column 4 and row 2 without a
  // block.
  ImagePtr src(image_create(5, 3), image_free), dst(image_create(2, 1), image_free);
  const uint8_t px[15] = {1, 2, 10, 11, 99,   //
                          3, 4, 12, 14, 99,   //
                          99, 99, 99, 99, 99};
  std::memcpy(src->data, px, 15);
  EXPECT_EQ(image_scale2(src.get(), dst.get()), 0);
  // The + 2 rounds to nearest: the mean is 2.5 and (10 + 2) / 4 gives 3, where plain truncation
  // would give 2.
  EXPECT_EQ(dst->data[0], (1 + 2 + 3 + 4 + 2) / 4);      // 3
  EXPECT_EQ(dst->data[1], (10 + 11 + 12 + 14 + 2) / 4);  // 12: last column and row ignored

  // The target must be exactly half, rounded down: 101 x 41 still goes to 50 x 20, while one row
  // or column too many is refused. A 1 x 1 source goes to 0 x 0, which succeeds with nothing to
  // write.
  struct Case {
    int sw, sh, dw, dh, result;
  } cases[] = {{100, 40, 50, 20, 0}, {100, 40, 50, 21, -1}, {101, 41, 50, 20, 0},
               {100, 40, 51, 20, -1}, {1, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    ImagePtr s(image_create(c.sw, c.sh), image_free), d(image_create(c.dw, c.dh), image_free);
    std::memset(s->data, 200, static_cast<size_t>(c.sw) * c.sh);
    int r = 0;
    const std::string out = stdout_of([&] { r = image_scale2(s.get(), d.get()); });
    EXPECT_EQ(r, c.result) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    EXPECT_EQ(out, c.result == 0 ? "" : "new image size must to be 1/2\n");
    // The 0 x 0 case has no last pixel; without this test the index would be -1.
    if (c.result == 0 && c.dw * c.dh > 0) {
      EXPECT_EQ(d->data[c.dw * c.dh - 1], 200);
    }
  }
  EXPECT_EQ(image_scale2(nullptr, dst.get()), -1);
}

TEST_F(LbpFiles, FaceHistogramLayout) {
  // Constant image: interior labels are 58, which the area histogram does not
  // store; only the label-0 border pixels of each block are counted.
  std::vector<uint8_t> px(100 * 40, 90), out(QMFV_LBP_FILE_MAX, 0xEE);
  // Columns: (100 - 20) / 10 + 1 = 9. Rows: (40 - 16) / 8 + 1 = 4. That makes 36 blocks, and 36 *
  // 58 = 2088.
  EXPECT_EQ(face_extract_lbp(px.data(), 100, 40, out.data()), 2088);
  EXPECT_EQ(out[0], 20 * 16 - 18 * 14);   // block (0, 0): rows 0-1 and columns 0-1
  EXPECT_EQ(out[58 * 1], 20 * 16 - 20 * 14);  // block (10, 0): rows 0-1 only
  EXPECT_EQ(out[58 * 9], 20 * 16 - 18 * 16);   // block (0, 8): columns 0-1 only
  EXPECT_EQ(out[58 * 10], 0);                   // block (10, 8): wholly coded
  EXPECT_EQ(out[2088], 0xEE);                   // nothing past the histogram

  // Real content: each block equals lbp_hist_area over the image_lbp labels.
  px = pattern(100, 40, 3);
  ASSERT_EQ(face_extract_lbp(px.data(), 100, 40, out.data()), 2088);
  SmallImage src{px.data(), 100, 40};
  ImagePtr labels(image_create(100, 40), image_free);
  ASSERT_EQ(image_lbp(&src, labels.get()), 0);
  uint8_t block[58];
  // The block at x = 30, y = 16 is column 3 of row 2, so its histogram starts at 58 * (2 * 9 + 3)
  // = 1218.
  ASSERT_EQ(lbp_hist_area(labels.get(), block, 30, 16, 20, 16), 58);
  EXPECT_EQ(std::memcmp(block, out.data() + 58 * (2 * 9 + 3), 58), 0);

  EXPECT_EQ(face_extract_lbp(px.data(), 0, 40, out.data()), -1);
  EXPECT_EQ(face_extract_lbp(nullptr, 100, 40, out.data()), -1);
}

TEST_F(LbpFiles, DebugPictureOnlyUnderTheSetting) {
  // One column short of a block, so the histogram is empty and the result is 0 rather than an
  // error.
  std::vector<uint8_t> px(19 * 40, 90), out(58);
  EXPECT_EQ(face_extract_lbp(px.data(), 19, 40, out.data()), 0);
  EXPECT_FALSE(exists("lbp.bmp"));
  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", ".");
  EXPECT_EQ(face_extract_lbp(px.data(), 19, 40, out.data()), 0);  // no block fits
  unsigned w = 0, h = 0;
  std::vector<uint8_t> back(19 * 40);
  ASSERT_EQ(LoadBitmapFile("lbp.bmp", back.data(), &w, &h), 19 * 40);
  EXPECT_EQ(w, 19u);
  EXPECT_EQ(back[0], 0);
  // Pixel (2, 2) is the first one inside the two-pixel border, so the picture holds the labels
  // themselves: 0 on the border, 58 inside.
  EXPECT_EQ(back[2 * 19 + 2], 58);
  std::vector<uint8_t> low(100 * 15, 90);
  EXPECT_EQ(face_extract_lbp(low.data(), 100, 15, out.data()), 0);
}

TEST_F(LbpFiles, SaveAndLoad) {
  const std::vector<uint8_t> data = pattern(100, 30, 1);  // 3000 bytes
  // The last two arguments do not affect the bytes: 100 x 40 is passed with 3000 bytes, and the
  // file holds exactly those 3000.
  EXPECT_EQ(lbp_save("h.lbp", data.data(), 3000, 100, 40), 3000);
  EXPECT_EQ(read_file("h.lbp"), data);
  // lbp_load is given no buffer size, so the buffer has to be large enough for the longest read.
  std::vector<uint8_t> buf(QMFV_LBP_FILE_MAX);
  EXPECT_EQ(lbp_load("h.lbp", buf.data()), 3000);
  EXPECT_EQ(std::memcmp(buf.data(), data.data(), 3000), 0);
  // A longer file gives its first 8192 bytes.
  write_file("long.lbp", std::vector<uint8_t>(9000, 7));
  EXPECT_EQ(lbp_load("long.lbp", buf.data()), 8192);
  write_file("empty.lbp", {});
  EXPECT_EQ(lbp_load("empty.lbp", buf.data()), 0);
  int r = 0;
  EXPECT_EQ(stdout_of([&] { r = lbp_load("missing.lbp", buf.data()); }), "open file missing.lbp failed\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(stdout_of([&] { r = lbp_save("no/such/dir.lbp", data.data(), 10, 0, 0); }),
            "Error to open no/such/dir.lbp to write\n");
  // A failed save returns 0, unlike a failed load, which returns -1. Callers have to test the two
  // differently.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(lbp_save("x.lbp", nullptr, 10, 0, 0), 0);
  EXPECT_EQ(lbp_save("x.lbp", data.data(), -1, 0, 0), 0);
  EXPECT_EQ(lbp_load(nullptr, buf.data()), -1);
}

TEST_F(LbpFiles, ExtractThenLoadAndMatchWithItself) {
  const std::vector<uint8_t> px = pattern(100, 40, 5);
  ASSERT_EQ(WriteBitmap(px.data(), 100, 40, "f.bmp"), 4000);
  int r = 0;
  EXPECT_EQ(stdout_of([&] { r = extract_file("f.bmp", "f.lbp"); }),
            "read bitmap ok, 100x40\nf.bmp: lbp save 2088\n");
  EXPECT_EQ(r, 2088);
  std::vector<uint8_t> loaded(QMFV_LBP_FILE_MAX), direct(QMFV_LBP_FILE_MAX);
  EXPECT_EQ(lbp_load("f.lbp", loaded.data()), r);
  ASSERT_EQ(face_extract_lbp(px.data(), 100, 40, direct.data()), 2088);
  EXPECT_EQ(std::memcmp(loaded.data(), direct.data(), 2088), 0);

  // A histogram matched with itself scores 150.
  EXPECT_EQ(stdout_of([] { match_file("f.lbp", "f.lbp"); }), "\tf.lbp\tf.lbp\t150\n");

  // A different capture of another texture scores lower.
  ASSERT_EQ(WriteBitmap(pattern(100, 40, 99).data(), 100, 40, "g.bmp"), 4000);
  stdout_of([] { extract_file("g.bmp", "g.lbp"); });
  std::vector<uint8_t> g(QMFV_LBP_FILE_MAX);
  ASSERT_EQ(lbp_load("g.lbp", g.data()), 2088);
  // The score is computed directly here, so the printed line is checked against lbp_match and not
  // against a fixed number.
  const int score = lbp_match(loaded.data(), g.data(), 2088);
  EXPECT_EQ(stdout_of([] { match_file("f.lbp", "g.lbp"); }),
            "\tf.lbp\tg.lbp\t" + std::to_string(score) + "\n");
  EXPECT_LT(score, 150);
}

TEST_F(LbpFiles, ExtractRefusesWhatItCannotRead) {
  int r = 0;
  EXPECT_EQ(stdout_of([&] { r = extract_file("missing.bmp", "m.lbp"); }),
            "Error to open the bitmap file missing.bmp\n");
  EXPECT_EQ(r, -1);
  write_file("text.bmp", std::vector<uint8_t>(2000, 'A'));
  EXPECT_EQ(stdout_of([&] { r = extract_file("text.bmp", "m.lbp"); }),
            "Error to open the bitmap file text.bmp\n");
  EXPECT_EQ(r, -1);
  // A truncated bitmap.
  ASSERT_EQ(WriteBitmap(pattern(100, 40, 1).data(), 100, 40, "t.bmp"), 4000);
  std::vector<uint8_t> bytes = read_file("t.bmp");
  // The header stays intact and still promises 100 x 40 pixels, but the last 100 bytes are gone.
  bytes.resize(bytes.size() - 100);
  write_file("t.bmp", bytes);
  EXPECT_EQ(extract_file("t.bmp", "m.lbp"), -1);
  // The three attempts share this output name, so one check covers them.
  EXPECT_FALSE(exists("m.lbp"));
}

TEST_F(LbpFiles, ExtractRefusesOversizedInputs) {
  // A 320 x 240 capture fits the pixel buffer but needs 899 blocks.
  ASSERT_EQ(WriteBitmap(std::vector<uint8_t>(320 * 240, 50).data(), 320, 240, "cap.bmp"), 76800);
  int r = 0;
  // 31 columns by 29 rows make 899 blocks, and 899 * 58 = 52142. The bitmap is read first, hence
  // the success line before the refusal.
  EXPECT_EQ(stdout_of([&] { r = extract_file("cap.bmp", "cap.lbp"); }),
            "read bitmap ok, 320x240\ncap.bmp: lbp histogram of 52142 bytes exceeds 8192\n");
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(exists("cap.lbp"));
  // More pixels than the buffer holds.
  ASSERT_EQ(WriteBitmap(std::vector<uint8_t>(641 * 480, 50).data(), 641, 480, "big.bmp"), 641 * 480);
  EXPECT_EQ(stdout_of([&] { r = extract_file("big.bmp", "big.lbp"); }),
            "bitmap big.bmp too large: 641x480\n");
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(exists("big.lbp"));
  // The largest histogram that fits: 141 blocks (47 columns x 3 rows).
  ASSERT_EQ(WriteBitmap(std::vector<uint8_t>(480 * 32, 50).data(), 480, 32, "wide.bmp"), 480 * 32);
  EXPECT_EQ(stdout_of([&] { r = extract_file("wide.bmp", "wide.lbp"); }),
            "read bitmap ok, 480x32\nwide.bmp: lbp save 8178\n");
  // One more block would need 142 * 58 = 8236 bytes, over the 8192 limit.
  EXPECT_EQ(r, 58 * 141);
}

TEST_F(LbpFiles, MatchFileRefusals) {
  write_file("a.lbp", std::vector<uint8_t>(2088, 3));
  // 1392 is 24 * 58, a whole number of blocks but fewer than the 36 that matching needs.
  write_file("b.lbp", std::vector<uint8_t>(1392, 3));
  write_file("c.lbp", std::vector<uint8_t>(1392, 4));
  write_file("e.lbp", {});
  std::string out = stdout_of([] { match_file("a.lbp", "none.lbp"); });
  EXPECT_EQ(out, "open file none.lbp failed\nerror read none.lbp\n");
  out = stdout_of([] { match_file("none.lbp", "a.lbp"); });
  EXPECT_EQ(out, "open file none.lbp failed\nerror read none.lbp\n");
  // An empty file opens, so the open failure line is absent and just the read error is printed.
  EXPECT_EQ(stdout_of([] { match_file("e.lbp", "a.lbp"); }), "error read e.lbp\n");
  EXPECT_EQ(stdout_of([] { match_file("a.lbp", "b.lbp"); }), "sizes if not same: 2088/1392\n");
  // Equal sizes shorter than the block layout are refused, not scored.
  EXPECT_EQ(stdout_of([] { match_file("b.lbp", "c.lbp"); }),
            "b.lbp: lbp file of 1392 bytes is shorter than 2088\n");
  // Not LBP data at all, but of the layout's size: scored like any bytes.
  write_file("junk.lbp", std::vector<uint8_t>(2088, 255));
  write_file("zero.lbp", std::vector<uint8_t>(2088, 0));
  EXPECT_EQ(stdout_of([] { match_file("junk.lbp", "zero.lbp"); }), "\tjunk.lbp\tzero.lbp\t0\n");
}

}  // namespace
