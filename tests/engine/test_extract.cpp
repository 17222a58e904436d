// The extraction pipeline on generated and real captures.
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/extract.h"
#include "engine/lifecycle.h"
#include "engine_fixture.h"
#include "fvsynth.h"
#include "support/enrol_fixtures.h"

namespace {

using enginetest::Bytes;
using enginetest::captured_stdout;
using enginetest::EngineTest;

// Tests of this class share the fixture's engine h and its path() helper. The ExtractRegion test
// at the end makes its own engine and so does not derive from it.
class ExtractTest : public EngineTest {};

// The engine's own progress lines (those naming qmfv_extract) in order.
std::vector<std::string> progress_lines(const std::string& out) {
  // Keeps only lines that start with qmfv_extract, so the blank lines between them and messages
  // such as the tab-indented low quality line drop out.
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("qmfv_extract", 0) == 0) lines.push_back(line);
  return lines;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST_F(ExtractTest, SuccessfulExtraction) {
  Bytes img = enginetest::synth_image(0, 0);
  // 701 bytes are the 20-byte header plus 681 bytes of sections, the last count in the progress
  // lines below.
  Bytes t(701, 0);
  FingerRegion region;
  // The filler makes sure that the region values checked below were written by the call.
  std::memset(&region, 0x5A, sizeof region);
  int r = 0;
  // The result is stored in r and asserted outside, because a failing ASSERT inside the lambda
  // would leave only the lambda and let the test run on.
  const std::string out = captured_stdout([&] { r = QMFVExtract(h, img.data(), &region, t.data()); });
  ASSERT_EQ(r, 701) << out;
  EXPECT_EQ(0, std::memcmp(t.data(), h->header, 20));
  // The quality is stored in the template too: offset 310 lies just past the header and the first
  // section, which end at 20 + 288 = 308.
  EXPECT_EQ(t[310], h->last_quality);
  EXPECT_EQ(QMFVTemplateQlt(h, t.data()), h->last_quality);
  EXPECT_GE(h->last_quality, 10);
  EXPECT_EQ(region.region_left, 10);
  EXPECT_EQ(region.region_width, 300);
  // The quality is known only after the run, so the last expected line is built from the handle.
  const std::string q = "qmfv_extract, last_quality: " + std::to_string(h->last_quality);
  EXPECT_EQ(progress_lines(out),
            (std::vector<std::string>{"qmfv_extract[255]: 0", "qmfv_extract[266]: 0", "qmfv_extract[269]: 288",
                                      "qmfv_extract[280]: 288", "qmfv_extract[282]: 288",
                                      "qmfv_extract[284]: 288", "qmfv_extract[288]: 288",
                                      "qmfv_extract[291]: 681", q}));
  // Each engine line is followed by an empty line.
  EXPECT_NE(out.find("qmfv_extract[255]: 0\n\n"), std::string::npos);
  EXPECT_NE(out.find(q + "\n\n"), std::string::npos);
  // The same image gives the same template again.
  Bytes img2 = enginetest::synth_image(0, 0);
  // Image and buffer are both made anew, so nothing the first call left in them can influence the
  // second. This call also passes a null region.
  Bytes t2(701, 0);
  captured_stdout([&] { EXPECT_EQ(QMFVExtract(h, img2.data(), nullptr, t2.data()), 701); });
  EXPECT_EQ(t, t2);
}

TEST_F(ExtractTest, NullTemplateOnlyDetects) {
  Bytes img = enginetest::synth_image(1, 0);
  // Starts at -1 so that the expected 0 can only come from the call.
  int r = -1;
  const std::string out = captured_stdout([&] { r = QMFVExtract(h, img.data(), nullptr, nullptr); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(progress_lines(out), (std::vector<std::string>{"qmfv_extract[255]: 0"}));
  EXPECT_EQ(QMFVExtract(h, nullptr, nullptr, nullptr), -3);
}

TEST_F(ExtractTest, DetectionFailuresWriteNothingAndClearTheRegion) {
  const struct {
    fvsynth::Kind kind;
    // For kinds with 0 the test accepts any code from -414 to -401.
    int code;  // 0: any detection code
  } cases[] = {{fvsynth::Kind::NoFinger, -414}, {fvsynth::Kind::TooBright, -410}, {fvsynth::Kind::TooDark, -411},
               {fvsynth::Kind::Flat, -412},     {fvsynth::Kind::Harsh, -413},     {fvsynth::Kind::Narrow, 0},
               {fvsynth::Kind::Wide, 0},        {fvsynth::Kind::NoEdges, 0}};
  for (const auto& c : cases) {
    fvsynth::Params p;
    p.kind = c.kind;
    fvsynth::Image img = fvsynth::capture(p, 0, 0);
    // A filler other than zero shows up any byte the failed call writes, even a zero.
    Bytes t(701, 0xCD);
    FingerRegion region;
    std::memset(&region, 0x77, sizeof region);
    int r = 0;
    const std::string out = captured_stdout([&] { r = QMFVExtract(h, img.pixels.data(), &region, t.data()); });
    if (c.code != 0)
      EXPECT_EQ(r, c.code) << fvsynth::kind_name(c.kind);
    else
      EXPECT_TRUE(r <= -401 && r >= -414) << fvsynth::kind_name(c.kind) << " gave " << r;
    EXPECT_EQ(t, Bytes(701, 0xCD)) << fvsynth::kind_name(c.kind);
    // A refused image stops after the first progress line, which carries the detection code
    // itself.
    EXPECT_EQ(progress_lines(out), (std::vector<std::string>{"qmfv_extract[255]: " + std::to_string(r)}));
    // Only rows that name an exact code check for a cleared region; the rows with code 0 skip
    // this.
    if (c.code == -410 || c.code == -411 || c.code == -412 || c.code == -413 || c.code == -414) {
      const FingerRegion zero = {};
      EXPECT_EQ(0, std::memcmp(&region, &zero, sizeof region)) << fvsynth::kind_name(c.kind);
    }
  }
}

TEST_F(ExtractTest, QualityThresholdDecides) {
  Bytes img = enginetest::synth_image(2, 0);
  Bytes t(701, 0);
  // Bytes(img) hands each call a temporary copy, which lives until the call returns, so all three
  // extractions start from the same pixels.
  captured_stdout([&] { ASSERT_EQ(QMFVExtract(h, Bytes(img).data(), nullptr, t.data()), 701); });
  // The threshold is set relative to the measured quality, so the test does not depend on what
  // this image happens to score.
  const int q = h->last_quality;
  // Quality equal to the threshold is accepted; one below is refused with
  // the sections written and the header untouched.
  h->quality_threshold = q;
  captured_stdout([&] { EXPECT_EQ(QMFVExtract(h, Bytes(img).data(), nullptr, t.data()), 701); });
  h->quality_threshold = q + 1;
  // Bytes 0 and 19 are the first and last of the 20 header bytes; if they keep the filler, the
  // refused call did not write the header there.
  Bytes low(701, 0xEE);
  std::string out;
  out = captured_stdout([&] { EXPECT_EQ(QMFVExtract(h, Bytes(img).data(), nullptr, low.data()), -440); });
  EXPECT_NE(out.find("\t\t\tlow quality: " + std::to_string(q) + "\n"), std::string::npos);
  EXPECT_EQ(low[0], 0xEE);
  EXPECT_EQ(low[19], 0xEE);
  // From byte 20 on, the refused template must equal the accepted one.
  EXPECT_TRUE(std::equal(t.begin() + 20, t.end(), low.begin() + 20));
  EXPECT_EQ(h->last_quality, q);
}

TEST_F(ExtractTest, FromFile) {
  Bytes img = enginetest::synth_image(4, 1);
  ASSERT_EQ(WriteBitmap(img.data(), 320, 240, "f.bmp"), 320 * 240);
  Bytes a(701, 0), b(701, 0);
  // Equal templates from the file and from memory show that the bitmap round trip keeps what the
  // extraction needs from the pixels.
  captured_stdout([&] {
    EXPECT_EQ(QMFVExtractFromFile(h, "f.bmp", nullptr, a.data()), 701);
    EXPECT_EQ(QMFVExtract(h, img.data(), nullptr, b.data()), 701);
  });
  EXPECT_EQ(a, b);
  // One buffer of 307200 bytes serves all three bitmaps, as the smaller ones need only 100 and 701
  // bytes of it.
  Bytes big(640 * 480, 100);
  ASSERT_GT(WriteBitmap(big.data(), 640, 480, "big.bmp"), 0);
  ASSERT_GT(WriteBitmap(big.data(), 10, 10, "small.bmp"), 0);
  ASSERT_GT(WriteBitmap(big.data(), 701, 1, "odd.bmp"), 0);
  // For a bitmap of the wrong size the result is its pixel count, 640 * 480 = 307200 here and 10 *
  // 10 = 100 below.
  EXPECT_EQ(QMFVExtractFromFile(h, "big.bmp", nullptr, a.data()), 307200);
  EXPECT_EQ(QMFVExtractFromFile(h, "small.bmp", nullptr, a.data()), 100);
  // 701 pixels would read as success.
  EXPECT_EQ(QMFVExtractFromFile(h, "odd.bmp", nullptr, a.data()), -8);
  EXPECT_EQ(QMFVExtractFromFile(h, "missing.bmp", nullptr, a.data()), -1);
  // A 24-bit bitmap, a truncated one, and a file that is no bitmap.
  Bytes f = qmfvtest::read_file("f.bmp");
  Bytes f24 = f;
  // In a BMP file the bits per pixel stand at offset 28: 14 bytes of file header, then 14 bytes
  // into the info header. Only the depth changes, the pixel data stays.
  f24[28] = 24;
  qmfvtest::write_file("rgb.bmp", f24);
  EXPECT_EQ(QMFVExtractFromFile(h, "rgb.bmp", nullptr, a.data()), 0);
  // 5000 bytes keep the headers intact but fall far short of the 320 * 240 = 76800 pixels they
  // announce.
  qmfvtest::write_file("cut.bmp", Bytes(f.begin(), f.begin() + 5000));
  EXPECT_EQ(QMFVExtractFromFile(h, "cut.bmp", nullptr, a.data()), 0);
  qmfvtest::write_file("text.bmp", Bytes(2000, 'a'));
  EXPECT_EQ(QMFVExtractFromFile(h, "text.bmp", nullptr, a.data()), 0);
  EXPECT_EQ(QMFVExtractFromFile(h, nullptr, nullptr, a.data()), -3);
}

TEST_F(ExtractTest, DebugPicturesOnlyUnderTheDebugFolder) {
  Bytes img = enginetest::synth_image(5, 0);
  Bytes t(701, 0);
  // The folder exists before the first run, so a missing picture cannot be put down to a missing
  // folder.
  ASSERT_EQ(mkdir("template", 0755), 0);
  captured_stdout([&] { ASSERT_EQ(QMFVExtract(h, Bytes(img).data(), nullptr, t.data()), 701); });
  EXPECT_FALSE(exists("template/nor-0.bmp"));
  ASSERT_EQ(mkdir("dbg", 0755), 0);
  ASSERT_EQ(mkdir("dbg/template", 0755), 0);
  // Stays set until the end of the test, so the second extraction runs with it and the first ran
  // without it.
  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", path("dbg").c_str());
  captured_stdout([&] { ASSERT_EQ(QMFVExtract(h, Bytes(img).data(), nullptr, t.data()), 701); });
  unsigned w = 0, hh = 0;
  EXPECT_EQ(LoadBitmapFile("dbg/template/nor-0.bmp", nullptr, &w, &hh), 128 * 128);
  EXPECT_FALSE(exists("dbg/sdcard"));
  EXPECT_FALSE(exists("template/nor-0.bmp"));
}

TEST_F(ExtractTest, DetectFollowsAPlacement) {
  fvsynth::Params p;
  const std::vector<fvsynth::Image> frames = fvsynth::frames(p, 0, 0, 40);
  int settled = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The last argument is 1 for the first frame only; the later frames continue the same
    // placement.
    const int r = QMFVDetect(h, frames[i].pixels.data(), i == 0);
    ASSERT_TRUE(r == 0 || r == 1);
    if (r == 1 && settled < 0) settled = static_cast<int>(i);
  }
  // Covers two cases: -1 would mean that no frame was accepted, and 0 that the very first one was,
  // before the finger had settled.
  EXPECT_GT(settled, 0);
  const std::string out = captured_stdout([&] { QMFVDetect(h, frames.back().pixels.data(), 1); });
  EXPECT_EQ(out.find("qmfv_extract"), std::string::npos);
  EXPECT_EQ(QMFVDetect(h, nullptr, 0), -3);
}

TEST_F(ExtractTest, LbpSectionWhenTheLbpWeightIsPositive) {
  QMFVEngine* e = qmfv::engine_create(0, 0, path("lbp.db").c_str(), 30);
  ASSERT_NE(e, nullptr);
  // The LBP section adds 24 blocks * 58 counters = 1392 bytes, giving 2093 in all.
  EXPECT_EQ(QMFVGetTemplateSize(e, nullptr), 701 + 1392);
  // Header bytes 18 and 19 hold the LBP section's size, low byte first: 0x0570 = 1392.
  EXPECT_EQ(e->header[18], 0x70);
  EXPECT_EQ(e->header[19], 0x05);
  Bytes img = enginetest::synth_image(6, 0);
  Bytes t(2093, 0), plain(701, 0);
  ASSERT_EQ(mkdir("dbg", 0755), 0);
  ASSERT_EQ(mkdir("dbg/template", 0755), 0);
  {
    qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", path("dbg").c_str());
    captured_stdout([&] {
      ASSERT_EQ(QMFVExtract(e, Bytes(img).data(), nullptr, t.data()), 2093);
      ASSERT_EQ(QMFVExtract(h, Bytes(img).data(), nullptr, plain.data()), 701);
    });
  }
  unsigned w = 0, hh = 0;
  EXPECT_EQ(LoadBitmapFile("dbg/template/norm0-lbp1.bmp", nullptr, &w, &hh), 50 * 39);
  // Gabor and vein sections as without LBP; the histograms count every
  // pixel of each 15 x 15 block once (labels 1..58).
  EXPECT_TRUE(std::equal(plain.begin() + 20, plain.end(), t.begin() + 20));
  for (int block = 0; block < 24; ++block) {
    int sum = 0;
    // Block b starts at 701 + b * 58, so block 23 covers 2035 to 2092, the last byte of the
    // template. A block has 15 * 15 = 225 pixels, which bounds the sum.
    for (int i = 0; i < 58; ++i) sum += t[static_cast<size_t>(701 + block * 58 + i)];
    EXPECT_LE(sum, 225) << block;
    EXPECT_GT(sum, 0) << block;
  }
  EXPECT_EQ(QMFVVerify(e, t.data(), t.data()), 100);
  // This engine was made by the test itself, next to the fixture's h, so it is freed here.
  QMFVFinal(e);
}

// Every capture the detector accepts gives quality 10 or more; every genuine
// pair scores above every impostor pair.
TEST_F(ExtractTest, RealCaptures) {
  QMFV_SKIP_WITHOUT_REAL_FINGERS();
  // Indexed by finger number, 1 or 2; slot 0 stays empty.
  std::vector<Bytes> t[3];
  int accepted = 0;
  for (int finger = 1; finger <= 2; ++finger) {
    for (int c = 1; c <= 10; ++c) {
      Bytes px;
      unsigned w = 0, hh = 0;
      ASSERT_TRUE(qmfvtest::load_real_capture(finger, c, px, w, hh));
      ASSERT_EQ(w, 320u);
      ASSERT_EQ(hh, 240u);
      Bytes tmpl(701, 0);
      int r = 0;
      captured_stdout([&] { r = QMFVExtract(h, px.data(), nullptr, tmpl.data()); });
      // -440 is the quality refusal, which comes after detection, so both results count as
      // accepted by the detector.
      if (r == -440 || r == 701) {
        ++accepted;  // the detector accepted it
        EXPECT_GE(h->last_quality, 10) << "finger " << finger << " capture " << c;
      }
      if (r == 701) t[finger].push_back(tmpl);
    }
  }
  ASSERT_GT(accepted, 0);
  int lowest_genuine = 1000, highest_impostor = -1000;
  for (int f = 1; f <= 2; ++f)
    for (size_t i = 0; i < t[f].size(); ++i)
      for (size_t j = 0; j < t[f].size(); ++j)
        if (i != j) lowest_genuine = std::min(lowest_genuine, QMFVVerify(h, t[f][i].data(), t[f][j].data()));
  for (const Bytes& a : t[1])
    for (const Bytes& b : t[2]) {
      // Each pair is scored in both orders, as the genuine loop above also does, so the test does
      // not assume a symmetric score.
      highest_impostor = std::max(highest_impostor, QMFVVerify(h, a.data(), b.data()));
      highest_impostor = std::max(highest_impostor, QMFVVerify(h, b.data(), a.data()));
    }
  EXPECT_GT(lowest_genuine, highest_impostor);
  RecordProperty("lowest_genuine", lowest_genuine);
  RecordProperty("highest_impostor", highest_impostor);
}

}  // namespace

// An odd image (found by the detection fuzzer) that the detector accepts but
// whose finger the normaliser cannot cut out: the extraction says so with
// its own code, not with the out-of-memory code.
TEST(ExtractRegion, AcceptedRegionTheNormaliserRefusesHasItsOwnCode) {
  const std::vector<uint8_t> bytes = qmfvtest::read_file(
      std::string(QMFV_SOURCE_DIR) + "/fuzz/regression/detect/accepted-region-normaliser-refuses");
  ASSERT_FALSE(bytes.empty());
  std::vector<uint8_t> image(320 * 240);
  // Repeats the file's bytes until all 76800 pixels are filled, whatever the file's length.
  for (size_t i = 0; i < image.size(); ++i) image[i] = bytes[i % bytes.size()];
  QMFVEngine* h = QMFVInit(320, 240, ":memory:");
  ASSERT_NE(h, nullptr);
  FingerRegion region;
  std::vector<uint8_t> work = image;
  std::vector<uint8_t> tmpl(QMFV_TEMPLATE_SIZE);
  qmfvtest::quiet_stdout([&] {
    FingerDetector* det = DInit(320, 240, 128, 128);
    std::vector<uint8_t> probe = image;
    FingerRegion r2;
    // Detection must run first, because it fills r2, which the normaliser then takes along with
    // the same probe buffer.
    EXPECT_EQ(DDetect(det, probe.data(), &r2), 0);  // accepted ...
    std::vector<uint8_t> out(128 * 128);
    EXPECT_EQ(DNormImage(det, probe.data(), &r2, out.data()), -5);  // ... but not cut out
    DFinal(det);
    // The full extraction gets its own copy of the image, untouched by the two separate steps
    // above, and must report their combination as the region code.
    EXPECT_EQ(QMFVExtract(h, work.data(), &region, tmpl.data()), QMFV_ERR_DETECT_REGION);
  });
  EXPECT_STRNE(QMFVErrorText(QMFV_ERR_DETECT_REGION), QMFVErrorText(QMFV_ERR_MEMORY));
  QMFVFinal(h);
}
