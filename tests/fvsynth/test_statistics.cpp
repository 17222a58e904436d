// Ordinary captures pass the detector's first checks and show two edges;
// each reject kind fails the check it is built for, and only that one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fvsynth.h"
#include "sensor_stats.h"
#include "support/testutil.h"

namespace {

using fvsynth::Image;
using fvsynth::Kind;
using namespace sensorstats;

constexpr int kFingers = 40;
constexpr int kCaptures = 3;

fvsynth::Params params(uint64_t seed, Kind kind) {
  fvsynth::Params p;
  p.seed = seed;
  p.kind = kind;
  return p;
}

// Calls `check` for a sample of captures of the kind and returns the share
// (per cent) for which it held.
template <typename Check>
int percent_holding(Kind kind, uint64_t seed, Check check) {
  fvsynth::Generator g(params(seed, kind));
  int held = 0;
  for (int f = 0; f < kFingers; ++f)
    for (int c = 0; c < kCaptures; ++c) held += check(g.capture(f, c)) ? 1 : 0;
  return held * 100 / (kFingers * kCaptures);
}

// Both edges of a strip are clear and the band between them, as the detector
// would measure it, is within a third and three quarters of the height.
bool clear_band(const StripEdges& e) {
  return e.top_strength >= 10 && e.bottom_strength >= 10 && e.height() >= 80 && e.height() <= 180;
}

bool passes_first_checks(const Image& img) {
  return brightness_verdict(central_window(img)) == 0 && side_sum(img) <= 210;
}

TEST(FvsynthStatistics, OrdinaryCapturesPassWindowAndBorderChecksAndShowTwoParallelEdges) {
  for (uint64_t seed : {1u, 77u}) {
    SCOPED_TRACE(seed);
    fvsynth::Generator g(params(seed, Kind::Ordinary));
    int pass_window = 0, pass_border = 0, two_edges = 0, total = 0;
    int mean_min = 255, mean_max = 0;
    for (int f = 0; f < kFingers; ++f)
      for (int c = 0; c < kCaptures; ++c) {
        const Image img = g.capture(f, c);
        const Window w = central_window(img);
        ++total;
        pass_window += brightness_verdict(w) == 0;
        pass_border += side_sum(img) <= 210;
        mean_min = std::min(mean_min, w.mean);
        mean_max = std::max(mean_max, w.mean);
        // At least five of the six strips show a clear band, and the lines
        // through their edges are nearly parallel.
        std::vector<int> xs, tops, bottoms;
        for (const StripEdges& e : strip_edges(img))
          if (clear_band(e)) {
            xs.push_back(e.centre);
            tops.push_back(e.pulled_top());
            bottoms.push_back(e.pulled_bottom());
          }
        two_edges += xs.size() >= 5 && std::abs(slope(xs, tops) - slope(xs, bottoms)) <= 0.1;
      }
    EXPECT_GE(pass_window * 100, 95 * total);
    EXPECT_GE(pass_border * 100, 95 * total);
    EXPECT_GE(two_edges * 100, 95 * total);
    // Brightness varies from finger to finger, as on a real sensor.
    EXPECT_LT(mean_min, 110);
    EXPECT_GT(mean_max, 150);
  }
}

TEST(FvsynthStatistics, ExposureAndContrastKindsFailTheirWindowCheck) {
  struct Case {
    Kind kind;
    int verdict;
  };
  for (const Case& c : {Case{Kind::TooBright, -410}, Case{Kind::TooDark, -411}, Case{Kind::Flat, -412},
                        Case{Kind::Harsh, -413}}) {
    SCOPED_TRACE(fvsynth::kind_name(c.kind));
    EXPECT_EQ(percent_holding(c.kind, 5, [&](const Image& img) { return brightness_verdict(central_window(img)) == c.verdict; }),
              100);
  }
}

TEST(FvsynthStatistics, NoFingerAndWideLightTheBorderRows) {
  for (Kind k : {Kind::NoFinger, Kind::Wide}) {
    SCOPED_TRACE(fvsynth::kind_name(k));
    EXPECT_EQ(percent_holding(k, 5, [](const Image& img) {
                return brightness_verdict(central_window(img)) == 0 && side_sum(img) > 210;
              }),
              100);
  }
}

TEST(FvsynthStatistics, NarrowBandsAreTooNarrowOnceTheEdgesArePulledIn) {
  // Measured between the edge peaks the band is wide enough that the detector
  // does not search again (80 rows or more), but pulling both edges inward
  // leaves fewer than 80 rows.
  EXPECT_GE(percent_holding(Kind::Narrow, 5,
                            [](const Image& img) {
                              if (!passes_first_checks(img)) return false;
                              int narrow = 0;
                              for (const StripEdges& e : strip_edges(img))
                                narrow += e.height_before_pull() >= 80 && e.height() < 80;
                              return narrow >= 5;
                            }),
            95);
}

TEST(FvsynthStatistics, NotParallelEdgesConvergeBeyondTheSlopeLimit) {
  EXPECT_GE(percent_holding(Kind::NotParallel, 5,
                            [](const Image& img) {
                              if (!passes_first_checks(img)) return false;
                              std::vector<int> xs, tops, bottoms;
                              for (const StripEdges& e : strip_edges(img))
                                if (clear_band(e)) {
                                  xs.push_back(e.centre);
                                  tops.push_back(e.pulled_top());
                                  bottoms.push_back(e.pulled_bottom());
                                }
                              return xs.size() >= 4 && std::abs(slope(xs, tops) - slope(xs, bottoms)) > 0.14;
                            }),
            95);
}

TEST(FvsynthStatistics, NoEdgesPutsTheStrongestResponsesOnThinRimsWithDarknessInside) {
  EXPECT_EQ(percent_holding(Kind::NoEdges, 5,
                            [](const Image& img) {
                              if (!passes_first_checks(img)) return false;
                              std::vector<std::vector<int>> prof;
                              const std::vector<StripEdges> edges = strip_edges(img, &prof);
                              for (size_t s = 0; s < edges.size(); ++s) {
                                const StripEdges& e = edges[s];
                                // The strongest responses are the rims at the very ends
                                // of the search range, and the rows the detector tests
                                // after pulling both edges inward lie in the dark gap.
                                if (e.top_max > 24 || e.bottom_max < 216) return false;
                                if (e.top != e.top_max || e.bottom != e.bottom_max) return false;
                                if (prof[s][static_cast<size_t>(e.pulled_top())] >= 10 ||
                                    prof[s][static_cast<size_t>(e.pulled_bottom())] >= 10)
                                  return false;
                              }
                              return true;
                            }),
            100);
}

}  // namespace

namespace {

int median(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(FvsynthStatistics, OrdinaryCapturesLookLikeTheRealOnes) {
  QMFV_SKIP_WITHOUT_REAL_FINGERS();
  // Band height between the edge peaks in the middle strip, central window
  // mean, and the border rows: the synthetic medians lie within the range of
  // the twenty real captures.
  auto measure = [](const Image& img, std::vector<int>& band, std::vector<int>& mean, std::vector<int>& side) {
    band.push_back(strip_edges(img)[2].height_before_pull());
    mean.push_back(central_window(img).mean);
    side.push_back(side_sum(img));
  };
  std::vector<int> rb, rm, rs, sb, sm, ss;
  for (int f = 1; f <= 2; ++f)
    for (int c = 1; c <= 10; ++c) {
      Image img;
      unsigned w = 0, h = 0;
      ASSERT_TRUE(qmfvtest::load_real_capture(f, c, img.pixels, w, h));
      img.width = static_cast<int>(w);
      img.height = static_cast<int>(h);
      measure(img, rb, rm, rs);
    }
  fvsynth::Generator g(params(1, Kind::Ordinary));
  for (int f = 0; f < 40; ++f) measure(g.capture(f, 0), sb, sm, ss);
  auto range = [](const std::vector<int>& v) { return std::minmax_element(v.begin(), v.end()); };
  EXPECT_GE(median(sb), *range(rb).first);
  EXPECT_LE(median(sb), *range(rb).second);
  EXPECT_GE(median(sm), *range(rm).first);
  EXPECT_LE(median(sm), *range(rm).second);
  EXPECT_LE(*range(rs).second, 20);
  EXPECT_LE(*range(ss).second, 20);
}

}  // namespace
