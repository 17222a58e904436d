// Profiles, moving average, edge-peak walk and profile picture of the
// detector.
#include <vector>

#include "detect/detector.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

TEST(HistV, RoundedRowMeansWithClippedColumns) {
  // 3 x 3 image.
  const std::vector<uint8_t> img = {1, 2, 4, 10, 11, 11, 255, 255, 254};
  std::vector<uint8_t> out(3, 99);
  EXPECT_EQ(hist_v(img.data(), 3, 3, 0, 2, out.data()), 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 11, 255}));  // (3 + 1) / 2, (21 + 1) / 2, (510 + 1) / 2
  EXPECT_EQ(hist_v(img.data(), 3, 3, -5, 99, out.data()), 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 11, 255}));  // (7 + 1) / 3, (32 + 1) / 3, (764 + 1) / 3
  // Fewer rows than the image: only those rows are written.
  out.assign(3, 99);
  EXPECT_EQ(hist_v(img.data(), 3, 2, 2, 3, out.data()), 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{4, 11, 99}));
  // An empty column range gives zeros; bad arguments write nothing.
  EXPECT_EQ(hist_v(img.data(), 3, 3, 2, 2, out.data()), 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0}));
  out.assign(3, 99);
  EXPECT_EQ(hist_v(nullptr, 3, 3, 0, 3, out.data()), 0);
  EXPECT_EQ(hist_v(img.data(), 0, 3, 0, 3, out.data()), 0);
  EXPECT_EQ(hist_v(img.data(), 3, -1, 0, 3, out.data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(3, 99));
}

TEST(HistH, ColumnMeansIndexedByColumnAndTheAreaMean) {
  const std::vector<uint8_t> img = {1, 2, 4, 10, 11, 11, 255, 255, 254};
  std::vector<uint8_t> out(3, 99);
  // Columns 1 and 2 over all rows: (268 + 1) / 3 = 89, (269 + 1) / 3 = 90;
  // area mean (537 + 3) / 6 = 90.
  EXPECT_EQ(hist_h(img.data(), 3, 3, 1, 3, out.data()), 90);
  EXPECT_EQ(out, (std::vector<uint8_t>{99, 89, 90}));
  EXPECT_EQ(hist_h(img.data(), 3, 3, -1, 7, out.data()), (804 + 4) / 9);
  EXPECT_EQ(out[0], 89);  // (266 + 1) / 3
  EXPECT_EQ(hist_h(img.data(), 3, 3, 2, 1, out.data()), 0);
  EXPECT_EQ(hist_h(nullptr, 3, 3, 0, 3, out.data()), 0);
}

TEST(SmoothData, CentredMeanOverTheExistingNeighbours) {
  // Computed on a copy: an in-place running average would smear the spike.
  std::vector<uint8_t> d = {0, 0, 10, 0, 0};
  smooth_data(d.data(), 5, 2);
  EXPECT_EQ(d, (std::vector<uint8_t>{3, 3, 2, 3, 3}));
  std::vector<uint8_t> e = {9, 0, 0, 0, 0, 0, 255};
  smooth_data(e.data(), 7, 1);
  EXPECT_EQ(e, (std::vector<uint8_t>{5, 3, 0, 0, 0, 85, 128}));
  // A radius larger than the data averages everything; radius 0 changes nothing.
  std::vector<uint8_t> f = {1, 2, 3, 4};
  smooth_data(f.data(), 4, 1000000);
  EXPECT_EQ(f, (std::vector<uint8_t>{3, 3, 3, 3}));
  std::vector<uint8_t> g = {1, 2, 3, 4};
  smooth_data(g.data(), 4, 0);
  smooth_data(nullptr, 4, 2);
  smooth_data(g.data(), -1, 2);
  EXPECT_EQ(g, (std::vector<uint8_t>{1, 2, 3, 4}));
}

std::vector<uint8_t> profile(int size, std::initializer_list<std::pair<int, int>> values) {
  std::vector<uint8_t> p(static_cast<size_t>(size), 0);
  for (auto [pos, v] : values) p[pos] = static_cast<uint8_t>(v);
  return p;
}

TEST(FindMax, PicksTheEdgePeakOfTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int start, limit, expect;
  };
  const Case cases[] = {
      {"only falling", {90, 80, 70, 60, 50, 40, 30, 20}, 0, 8, 0},
      {"only falling, downward", {20, 30, 40, 50, 60, 70, 80, 90}, 7, 0, 7},
      {"single peak", profile(40, {{9, 20}, {10, 50}, {11, 20}}), 0, 40, 10},
      {"peak at the limit is not seen", profile(40, {{9, 20}, {10, 50}, {11, 20}}), 0, 10, 0},
      {"higher peak wins", profile(40, {{3, 30}, {12, 60}}), 0, 40, 12},
      // A second, lower peak in the nearer half that rises 7 above the value
      // three steps before it replaces the first.
      {"second peak taken", profile(40, {{3, 50}, {7, 33}, {8, 35}, {9, 38}, {10, 40}}), 0, 40, 10},
      {"second peak not prominent", profile(40, {{3, 50}, {7, 34}, {8, 35}, {9, 38}, {10, 40}}), 0, 40, 3},
      {"second peak in the far half", profile(40, {{3, 50}, {20, 40}}), 0, 40, 3},
      {"second peak just in the near half", profile(40, {{3, 50}, {18, 40}}), 0, 40, 18},
      {"third peak never replaces", profile(40, {{3, 50}, {8, 45}, {14, 40}}), 0, 40, 8},
      {"first peak below the start value", profile(40, {{0, 60}, {5, 50}, {12, 40}}), 0, 40, 0},
      // Walking downward, mirrored.
      {"downward single peak", profile(40, {{31, 20}, {30, 50}, {29, 20}}), 39, 0, 30},
      {"downward second peak taken", profile(40, {{36, 50}, {32, 33}, {31, 35}, {30, 38}, {29, 40}}), 39, 0, 29},
      {"downward second peak too far", profile(40, {{36, 50}, {19, 40}}), 39, 0, 36},
      // The walk stops at the array's end; a start outside returns start.
      {"limit past the end", profile(10, {{5, 30}, {9, 80}}), 0, 1000, 5},
      {"limit below zero", profile(10, {{4, 30}, {0, 80}}), 9, -50, 4},
      {"start outside", profile(10, {{5, 30}}), 12, 0, 12},
      {"start equals limit", profile(10, {{5, 30}}), 5, 5, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_max(c.data.data(), static_cast<int>(c.data.size()), c.start, c.limit), c.expect)
        << c.what;
  EXPECT_EQ(find_max(nullptr, 10, 3, 8), 3);
}

TEST(FindMax, SecondPeakNeedsFourValuesBehindIt) {
  // Walking up from 0, the second-peak rule needs the current position to
  // be at least 5, so that the value four steps back exists: a lower peak at
  // 3, found at 4, is not taken although it would pass the other tests.
  const std::vector<uint8_t> up = profile(20, {{0, 10}, {1, 30}, {3, 20}});
  EXPECT_EQ(find_max(up.data(), 20, 0, 20), 1);
  // Two steps later it is taken.
  const std::vector<uint8_t> later = profile(20, {{0, 10}, {1, 30}, {5, 20}});
  EXPECT_EQ(find_max(later.data(), 20, 0, 20), 5);
}

// The edge response written straightforwardly, with integer divisions: the
// oracle of the library's row kernel.
int reference_edge(int inner, int outer) {
  const int r = outer / 15 + ((inner - outer) * inner * 2) / (outer + 2000);
  return r < 0 ? 0 : (r > 255 ? 255 : r);
}

// Four bytes summing to v (0 to 1020).
void split4(int v, uint8_t* b) {
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(v / 4 + (k < v % 4 ? 1 : 0));
}

TEST(EdgeRow, EveryInnerAndOuterSumAgreesWithIntegerDivision) {
  // Seven rows, one column per inner sum 0..1020, for every outer sum:
  // rows 0-3 outside, row 4 the pixel, rows 5 and 6 the two inside it.
  const int n = 1021;
  std::vector<uint8_t> img(7 * n), out(n);
  for (int i = 0; i < n; ++i) {
    const int a = i >= 1017 ? 255 : i / 4;  // 2a + b + c = i with every byte <= 255
    const int b = (i - 2 * a) / 2;
    img[4 * n + i] = static_cast<uint8_t>(a);
    img[5 * n + i] = static_cast<uint8_t>(b);
    img[6 * n + i] = static_cast<uint8_t>(i - 2 * a - b);
  }
  for (int outer = 0; outer <= 1020; ++outer) {
    uint8_t o[4];
    split4(outer, o);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < n; ++i) img[(3 - k) * n + i] = o[k];
    qmfv::edge_row(img.data() + 4 * n, n, n, out.data());
    for (int inner = 0; inner < n; ++inner)
      ASSERT_EQ(out[inner], reference_edge(inner, outer)) << "inner " << inner << " outer " << outer;
  }
}

TEST(EdgeRow, BothDirectionsOnRandomRows) {
  qmfvtest::Rng rng(77);
  const int w = 61, h = 11;  // 61 columns: eight at a time and a tail
  std::vector<uint8_t> img(w * h);
  for (auto& v : img) v = static_cast<uint8_t>(rng.below(256));
  std::vector<uint8_t> out(w);
  for (int y = 4; y <= 6; ++y)
    for (int dir : {1, -1}) {
      const ptrdiff_t step = dir * w;
      qmfv::edge_row(img.data() + y * w, step, w, out.data());
      for (int x = 0; x < w; ++x) {
        const uint8_t* q = img.data() + y * w + x;
        const int inner = 2 * q[0] + q[step] + q[2 * step];
        const int outer = q[-step] + q[-2 * step] + q[-3 * step] + q[-4 * step];
        ASSERT_EQ(out[x], reference_edge(inner, outer)) << y << " " << dir << " " << x;
      }
    }
}

class HistSave : public qmfvtest::TempDirTest {};

TEST_F(HistSave, DrawsBarsEdgesAndMarks) {
  const int w = 4, h = 3;
  const std::vector<uint8_t> edges = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint8_t> prof = {10, 255, 0};
  hist_save(edges.data(), prof.data(), w, h, 0, 2, "p.bmp");
  unsigned pw = 0, ph = 0;
  ASSERT_EQ(LoadBitmapFile("p.bmp", nullptr, &pw, &ph), 132 * 3);
  std::vector<uint8_t> pic(132 * 3);
  LoadBitmapFile("p.bmp", pic.data(), &pw, &ph);
  EXPECT_EQ(pw, 132u);
  const uint8_t* r0 = pic.data();
  const uint8_t* r1 = r0 + 132;
  const uint8_t* r2 = r1 + 132;
  EXPECT_EQ(std::vector<uint8_t>(r0, r0 + 6), (std::vector<uint8_t>{128, 128, 255, 255, 255, 0}));
  EXPECT_EQ(std::vector<uint8_t>(r0 + 128, r0 + 132), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(r1[126], 255);  // 255 / 2 = 127 bar pixels
  EXPECT_EQ(r1[127], 0);
  EXPECT_EQ(r1[0], 255);    // row 1 is not marked
  EXPECT_EQ(std::vector<uint8_t>(r2, r2 + 3), (std::vector<uint8_t>{128, 128, 0}));
  EXPECT_EQ(r2[131], 12);
  // Marks outside the picture are skipped; bad arguments write nothing.
  hist_save(edges.data(), prof.data(), w, h, -1, 7, "q.bmp");
  EXPECT_EQ(LoadBitmapFile("q.bmp", nullptr, &pw, &ph), 132 * 3);
  hist_save(nullptr, prof.data(), w, h, 0, 2, "r.bmp");
  hist_save(edges.data(), prof.data(), 0, h, 0, 2, "r.bmp");
  hist_save(edges.data(), prof.data(), w, h, 0, 2, nullptr);
  EXPECT_EQ(LoadBitmapFile("r.bmp", nullptr, &pw, &ph), -1);
}

}  // namespace
