// The finger detector: record, reasons for refusing, edge fitting, the
// level-edge case, debug pictures and bad input.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "detect/detector.h"
#include "finger_fixture.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using fixture::Band;
using fixture::DetectorPtr;

class Detect : public qmfvtest::TempDirTest {};

bool file_exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Uniform image.
std::vector<uint8_t> uniform(int w, int h, int v) {
  return std::vector<uint8_t>(static_cast<size_t>(w) * h, static_cast<uint8_t>(v));
}

// Checkerboard of two levels.
std::vector<uint8_t> checker(int w, int h, int a, int b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + y) % 2 ? b : a);
  return px;
}

void fill_rows(std::vector<uint8_t>& px, int w, int y0, int y1, int v) {
  for (int y = y0; y <= y1; ++y)
    std::memset(px.data() + static_cast<size_t>(y) * w, v, static_cast<size_t>(w));
}

// A soft bright finger in the middle with sharp bright lines at rows 18-21
// and 219-221: each strip's edge walks start on a peak they never beat, so
// the edges end up in the dark background, where no edge is clear.
std::vector<uint8_t> unclear_edges() {
  Band b;
  b.top = 60;
  b.bottom = 180;
  b.rim = 8;
  b.centre = 140;
  b.texture = 10;
  std::vector<uint8_t> px = fixture::paint(b);
  fill_rows(px, 320, 18, 21, 250);
  fill_rows(px, 320, 219, 221, 250);
  return px;
}

// Brightness rising row by row down to a bright line at rows 118-120, a
// plateau below it ending in a clear bottom edge at row 200. The top edge
// walk finds no peak at all, so every strip passes with a top strength of 0
// and none counts, although none fails.
std::vector<uint8_t> no_top_edge() {
  std::vector<uint8_t> px = uniform(320, 240, 0);
  for (int y = 22; y <= 117; ++y) fill_rows(px, 320, y, y, y - 21);
  fill_rows(px, 320, 118, 120, 250);
  fill_rows(px, 320, 121, 199, 110);
  return px;
}

// Splices the columns from `x` on of `rest` into `first`.
std::vector<uint8_t> splice(std::vector<uint8_t> first, const std::vector<uint8_t>& rest, int x) {
  for (int y = 0; y < 240; ++y)
    for (int c = x; c < 320; ++c) first[y * 320 + c] = rest[y * 320 + c];
  return first;
}

struct ImageCase {
  const char* what;
  std::vector<uint8_t> image;
  int code;
  std::string message;  // the last reason printed, with its extra newline
};

TEST_F(Detect, RefusesEachKindWithItsCodeAndMessage) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  Band level;
  Band narrow;
  narrow.bottom = 163;
  Band tapered;
  tapered.top = 55;
  tapered.top_slope = 0.08;
  tapered.bottom = 190;
  tapered.bottom_slope = -0.08;
  std::vector<uint8_t> lit = fixture::paint(level);
  fill_rows(lit, 320, 0, 11, 120);

  const ImageCase cases[] = {
      {"bright", uniform(320, 240, 250), -410, "\t\t\ttoo bright: 250\n\n"},
      {"dark", uniform(320, 240, 5), -411, "\t\t\ttoo dark: 5\n\n"},
      {"flat", uniform(320, 240, 128), -412, "\t\t\tinsufficient contrast: 0\n\n"},
      {"harsh", checker(320, 240, 15, 200), -413,
       "\t\t\tcontrast too strong, not like fingervein: 185\n\n"},
      {"border rows lit", lit, -414, "\t\t\tno fv: side=1280\n\n"},
      {"edges not clear", unclear_edges(), -401,
       "\tnot clear, 2(33) and 2(206) must great than 10(detect_threshold_edge)\n\n"},
      {"narrow", fixture::paint(narrow), -403,
       "\tToo narrow, from 77 to 156 should great than 80(detect_threshold_min_height)\n\n"},
      {"tapered", fixture::paint(tapered), -405, "\terror: border is not clear: "},
      {"no top edge in any strip", no_top_edge(), -401, "DDetect[482]: ret=0,count=0\n\n"},
      // Narrow strips, then strips without a top edge: the refusal stands
      // although the last strips passed.
      {"narrow, then no top edge", splice(fixture::paint(narrow), no_top_edge(), 210), -403,
       "DDetect[482]: ret=0,count=0\n\n"},
      {"level finger", fixture::paint(level), 0, "DDetect[482]: ret=0,count=6\n\n"},
  };
  for (const ImageCase& c : cases) {
    std::vector<uint8_t> px = c.image;
    FingerRegion region{};
    std::string out;
    EXPECT_EQ(fixture::detect(d.get(), px, region, &out), c.code) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
  }
}

TEST_F(Detect, ProgressLinesOfTheStrips) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  std::vector<uint8_t> px = fixture::paint(Band{});
  FingerRegion region{};
  std::string out;
  ASSERT_EQ(fixture::detect(d.get(), px, region, &out), 0);
  for (const char* line : {"seg_fv_by_hist[198]: 320-240:10,60\n\n", "seg_fv_by_hist[198]: 320-240:60,110\n\n",
                           "seg_fv_by_hist[198]: 320-240:260,310\n\n", "DDetect[471]: "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_NE(out.find("seg_fv_by_hist[234]: "), std::string::npos);
}

TEST_F(Detect, LevelFingerIsPerfectlyStraight) {
  // Every strip finds the same rows: both edges are level, their correlation
  // coefficient would be 0/0. They count as perfectly straight.
  DetectorPtr d(DInit(320, 240, 128, 128));
  std::vector<uint8_t> px = fixture::paint(Band{});
  FingerRegion region;
  std::memset(&region, 0xAB, sizeof region);
  ASSERT_EQ(fixture::detect(d.get(), px, region), 0);
  EXPECT_EQ(region.edge_score, 100);
  EXPECT_EQ(region.region_left, 10);
  EXPECT_EQ(region.region_width, 300);
  EXPECT_EQ(region.top_slope, 0.0f);
  EXPECT_EQ(region.bottom_slope, 0.0f);
  EXPECT_EQ(region.top_intercept, 78.0f);
  EXPECT_EQ(region.bottom_intercept, 162.0f);
}

TEST_F(Detect, HeightLimitsOfTheBand) {
  // For 240 rows the edges must end 80 to 180 rows apart.
  DetectorPtr d(DInit(320, 240, 128, 128));
  Band b;
  b.bottom = 164;
  std::vector<uint8_t> px = fixture::paint(b);
  FingerRegion region{};
  ASSERT_EQ(fixture::detect(d.get(), px, region), 0);
  EXPECT_NEAR(region.bottom_intercept - region.top_intercept, 80.0f, 0.01);
  // (79 rows apart is refused as narrow: the table above.)
  //
  // The edge walks of a 240-row image stay within rows 18 to 222 and the
  // edges are pulled inward by a thirteenth, so no band there ends more than
  // 176 rows apart: the upper limit is seen on taller sensors. For 480 rows
  // the edges must end 160 to 360 rows apart.
  DetectorPtr tall(DInit(320, 480, 128, 128));
  b.height = 480;
  b.top = 18;
  b.bottom = 444;
  px = fixture::paint(b);
  ASSERT_EQ(fixture::detect(tall.get(), px, region), 0);
  EXPECT_NEAR(region.bottom_intercept - region.top_intercept, 360.0f, 0.01);
  b.bottom = 445;
  px = fixture::paint(b);
  std::string out;
  EXPECT_EQ(fixture::detect(tall.get(), px, region, &out), -402);
  EXPECT_NE(out.find("\tToo wide, from 51 to 412 should less than 360(detect_threshold_max_height)\n\n"),
            std::string::npos)
      << out;
}

TEST_F(Detect, FailingStripsCountOnlyWhenFewerThanTwoPass) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  Band good;
  Band narrow;
  narrow.bottom = 163;
  const std::vector<uint8_t> g = fixture::paint(good), n = fixture::paint(narrow);
  FingerRegion region{};
  // Only strip 0 (columns 10-59) shows a finger: the last strip's failure.
  std::vector<uint8_t> one = splice(g, n, 60);
  EXPECT_EQ(fixture::detect(d.get(), one, region), -403);
  // Strips 0 and 1 show a finger: the failing strips are left out.
  std::vector<uint8_t> two = splice(g, n, 110);
  ASSERT_EQ(fixture::detect(d.get(), two, region), 0);
  EXPECT_NEAR(region.top_intercept, 78.0f, 1.0);
}

TEST_F(Detect, DarkImageIsStretchedInPlace) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  Band b;
  b.background = 3;
  b.rim = 30;
  b.centre = 95;
  b.texture = 10;
  std::vector<uint8_t> px = fixture::paint(b);
  std::vector<uint8_t> expected = px;
  imageStrenthGrayAuto(expected.data(), 320, 240, 180, 40);
  ASSERT_NE(expected, px);
  FingerRegion region{};
  std::string out;
  EXPECT_EQ(fixture::detect(d.get(), px, region, &out), 0);
  EXPECT_EQ(px, expected);
  EXPECT_NE(out.find("low strength="), std::string::npos);
}

TEST_F(Detect, RegionIsKeptAfterAFailure) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  FingerRegion region;
  std::memset(&region, 0x5A, sizeof region);
  FingerRegion before = region;
  std::vector<uint8_t> px = uniform(320, 240, 128);
  EXPECT_EQ(fixture::detect(d.get(), px, region), -412);
  EXPECT_EQ(std::memcmp(&region, &before, sizeof region), 0);
}

TEST_F(Detect, DebugPicturesOnlyUnderTheDebugFolder) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  ASSERT_EQ(mkdir("template", 0755), 0);
  FingerRegion region{};
  std::vector<uint8_t> px = fixture::paint(Band{});
  ASSERT_EQ(fixture::detect(d.get(), px, region), 0);
  EXPECT_FALSE(file_exists("template/det.bmp"));
  EXPECT_FALSE(file_exists("template/hi-1.bmp"));

  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", dir().c_str());
  px = fixture::paint(Band{});
  ASSERT_EQ(fixture::detect(d.get(), px, region), 0);
  unsigned w = 0, h = 0;
  EXPECT_EQ(LoadBitmapFile("template/det.bmp", nullptr, &w, &h), 320 * 240);
  for (char s = '1'; s <= '6'; ++s) {
    const std::string name = std::string("template/hi-") + s + ".bmp";
    EXPECT_EQ(LoadBitmapFile(name.c_str(), nullptr, &w, &h), 448 * 240) << name;
  }
  EXPECT_FALSE(file_exists("template/hi-7.bmp"));
  // A refusal before the edge search writes no picture of the sensor image.
  std::remove("template/det.bmp");
  std::vector<uint8_t> lit = fixture::paint(Band{});
  fill_rows(lit, 320, 0, 11, 120);
  EXPECT_EQ(fixture::detect(d.get(), lit, region), -414);
  EXPECT_FALSE(file_exists("template/det.bmp"));
}

TEST(DetectorRecord, InitSetsTheThresholds) {
  DetectorPtr d(DInit(320, 240, 128, 96));
  ASSERT_NE(d, nullptr);
  const FingerDetector& r = *d;
  EXPECT_EQ(r.image_height, 240);
  EXPECT_EQ(r.image_width, 320);
  EXPECT_EQ(r.norm_height, 96);
  EXPECT_EQ(r.norm_width, 128);
  EXPECT_EQ(r.detect_left, 10);
  EXPECT_EQ(r.detect_span_x, 300);
  EXPECT_EQ(r.detect_top, 17);
  EXPECT_EQ(r.detect_span_y, 206);
  EXPECT_EQ(r.detect_threshold_edge, 10);
  EXPECT_EQ(r.detect_threshold_max_height, 180);
  EXPECT_EQ(r.detect_threshold_min_height, 80);
  EXPECT_EQ(r.video_count, 0);
  for (int m : r.video_means) EXPECT_EQ(m, 0);
  EXPECT_EQ(r.detect_threshold_side, 210);
}

TEST(DetectorRecord, UnsupportedSizesAreRefusedAtCreation) {
  const int sizes[][4] = {{80, 240, 128, 128},  {320, 180, 128, 128}, {320, 513, 128, 128},
                          {32769, 240, 128, 128}, {0, 0, 128, 128},    {-320, 240, 128, 128},
                          {320, 240, 0, 128},    {320, 240, 128, -1}};
  for (const auto& s : sizes) EXPECT_EQ(DInit(s[0], s[1], s[2], s[3]), nullptr) << s[0] << "x" << s[1];
  for (const auto& s : {std::pair{81, 181}, std::pair{32768, 512}, std::pair{640, 480}}) {
    DetectorPtr d(DInit(s.first, s.second, 1, 1));
    EXPECT_NE(d, nullptr) << s.first << "x" << s.second;
  }
  EXPECT_EQ(DFinal(nullptr), 0);
}

TEST(DetectorRecord, ParametersAreFixed) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  FingerDetector before;
  std::memcpy(&before, d.get(), sizeof before);
  for (int code : {-1, 0, 1, 2, 3, 10, 0x10002, 2147483647}) {
    EXPECT_EQ(DSetParam(d.get(), code, 12345), 0);
    int value = -77;
    EXPECT_EQ(DGetParam(d.get(), code, &value), 0);
    EXPECT_EQ(value, -77);
  }
  EXPECT_EQ(std::memcmp(&before, d.get(), sizeof before), 0);
  EXPECT_EQ(DSetParam(nullptr, 1, 1), 0);
  EXPECT_EQ(DGetParam(nullptr, 1, nullptr), 0);
}

TEST_F(Detect, BadArguments) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  std::vector<uint8_t> px = fixture::paint(Band{});
  FingerRegion region{};
  EXPECT_EQ(DDetect(nullptr, px.data(), &region), -3);
  EXPECT_EQ(DDetect(d.get(), nullptr, &region), -3);
  EXPECT_EQ(DDetect(d.get(), px.data(), nullptr), -3);
}

TEST_F(Detect, SmallestAndTallSensorsAreSearchedSafely) {
  // The smallest supported sensor: windows and strips stay inside it.
  DetectorPtr small(DInit(81, 181, 16, 16));
  Band b;
  b.width = 81;
  b.height = 181;
  b.top = 50;
  b.bottom = 130;
  std::vector<uint8_t> px = fixture::paint(b);
  FingerRegion region{};
  const int code = fixture::detect(small.get(), px, region);
  EXPECT_TRUE(code == 0 || (code <= -401 && code >= -414)) << code;
  // A 640 x 480 sensor accepts a level finger.
  DetectorPtr big(DInit(640, 480, 128, 128));
  b.width = 640;
  b.height = 480;
  b.top = 70;
  b.bottom = 410;
  px = fixture::paint(b);
  EXPECT_EQ(fixture::detect(big.get(), px, region), 0);
  EXPECT_EQ(region.region_width, 620);
}

// The edge fit on hand-made strip results: centre columns of the six strips
// of a 320-wide sensor, edge rows and strength pairs.
struct EdgeCase {
  const char* what;
  std::vector<int> tops, bottoms;
  int code;
  float top_slope, bottom_slope;  // the lines written (checked to 1e-4)
  int edge_score;                 // checked when the code is 0
};

TEST(FitEdges, DecisionsOnHandMadeEdges) {
  DetectorPtr d(DInit(320, 240, 128, 128));
  const int xs[] = {35, 85, 135, 185, 235, 285};
  const int strengths[12] = {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
  const EdgeCase cases[] = {
      // Slopes 0.05 and -0.02 differ by 0.07: no refit, the coefficients
      // keep their signs: (1 + -1) * 100 / 2.
      {"parallel enough",
       {40, 42, 45, 47, 50, 52}, {180, 179, 178, 177, 176, 175}, 0, 0.05f, -0.02f, 0},
      // Slopes 0.15 and 0: the level bottom edge is refitted (still level)
      // and the slopes still differ by more than 0.12.
      {"too far apart",
       {40, 47, 55, 62, 70, 77}, {170, 170, 170, 170, 170, 170}, -405, 0.15f, 0.0f, 0},
      // Both edges level: perfectly straight.
      {"both level", {60, 60, 60, 60, 60, 60}, {170, 170, 170, 170, 170, 170}, 0, 0.0f, 0.0f, 100},
      // A level top edge and a bottom edge thrown off by one strip: the
      // bottom edge is refitted without its outlier and comes out level.
      {"level top, bottom refitted",
       {60, 60, 60, 60, 60, 60}, {210, 170, 170, 170, 170, 170}, 0, 0.0f, 0.0f, 100},
      // A level bottom edge and a top edge thrown off by one strip: with a
      // level edge the bottom edge is the one refitted (as the undefined
      // coefficient always decided), it stays level, and the slopes still
      // differ too much.
      {"level bottom, bottom refitted",
       {20, 60, 60, 60, 60, 60}, {170, 170, 170, 170, 170, 170}, -405, 0.16f, 0.0f, 0},
  };
  for (const EdgeCase& c : cases) {
    FingerRegion region{};
    testing::internal::CaptureStdout();
    const int code = qmfv::fit_edges(*d, xs, c.tops.data(), c.bottoms.data(), strengths, 6, &region);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_NEAR(region.top_slope, c.top_slope, 1e-4) << c.what;
    EXPECT_NEAR(region.bottom_slope, c.bottom_slope, 1e-4) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(region.edge_score, c.edge_score) << c.what;
      EXPECT_EQ(region.region_left, 10);
      EXPECT_EQ(region.region_width, 300);
    } else {
      EXPECT_EQ(region.edge_score, 0) << c.what << ": not written on -405";
      EXPECT_EQ(out.rfind("\terror: border is not clear: ", 0), 0u) << out;
    }
  }
}

TEST(LineFitScore, FitsTheStrongestPoints) {
  const int x[] = {35, 85, 135, 185, 235, 285};
  // The two strongest lie on y = 56.5 + 0.1 x; 80 > 1.6 * 20 stops the count at 2.
  {
    const int y[] = {60, 65, 0, 300, 7, 99};
    const int s[] = {100, 0, 90, 0, 80, 0, 20, 0, 10, 0, 5, 0};
    float a = 0, b = 0;
    EXPECT_NEAR(LineFitScore(x, y, s, 6, &a, &b), 1.0f, 1e-6);
    EXPECT_NEAR(b, 0.1f, 1e-6);
    EXPECT_NEAR(a, 56.5f, 1e-4);
  }
  // Equal strengths keep their order; the weakest after the cut (the last)
  // is left out.
  {
    const int y[] = {10, 15, 20, 25, 30, 200};
    const int s[] = {7, 1, 7, 2, 7, 3, 7, 4, 7, 5, 7, 6};  // second elements are not read
    float a = 0, b = 0;
    EXPECT_NEAR(LineFitScore(x, y, s, 6, &a, &b), 1.0f, 1e-6);
    EXPECT_NEAR(b, 0.1f, 1e-6);
  }
  // The strengths are sorted, strongest first: the weak wild point goes.
  {
    const int y[] = {500, 15, 20, 25, 30, 35};
    const int s[] = {1, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0};
    float a = 0, b = 0;
    EXPECT_NEAR(LineFitScore(x, y, s, 6, &a, &b), 1.0f, 1e-6);
    EXPECT_NEAR(b, 0.1f, 1e-6);
  }
  // With two points or fewer every point is fitted.
  {
    const int y[] = {60, 65};
    const int s[] = {1, 0, 100, 0};
    float a = 0, b = 0;
    LineFitScore(x, y, s, 2, &a, &b);
    EXPECT_NEAR(b, 0.1f, 1e-6);
  }
  // A level edge counts as perfectly straight.
  {
    const int y[] = {77, 77, 77, 77, 77, 77};
    const int s[] = {30, 0, 31, 0, 32, 0, 33, 0, 34, 0, 35, 0};
    float a = 0, b = -1;
    EXPECT_EQ(LineFitScore(x, y, s, 6, &a, &b), 1.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(a, 77.0f);
  }
  // Without strengths every point is fitted.
  {
    const int y[] = {10, 15, 20, 25, 30, 35};
    float a = 0, b = 0;
    EXPECT_NEAR(LineFitScore(x, y, nullptr, 6, &a, &b), 1.0f, 1e-6);
    EXPECT_NEAR(b, 0.1f, 1e-6);
  }
}

}  // namespace
