// Sensor profile: parameters and names, the housing estimate, detection on
// the generated kinds of other sensors with and without a profile, the
// default profile's byte-identity, and the widened shift search against a
// brute-force reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "detect/housing.h"
#include "engine/handle.h"
#include "engine/match.h"
#include "fvsynth.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fvsynth::Kind;

class ProfileTest : public qmfvtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    h = QMFVInit(320, 240, ":memory:");
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    QMFVFinal(h);
    TempDirTest::TearDown();
  }

  // Extracts quietly; the template is empty unless extraction gave 701.
  Bytes extract(Bytes image, int* result = nullptr, FingerRegion* region = nullptr) {
    Bytes t(static_cast<size_t>(h->template_size), 0);
    testing::internal::CaptureStdout();
    const int r = QMFVExtract(h, image.data(), region, t.data());
    testing::internal::GetCapturedStdout();
    if (result != nullptr) *result = r;
    if (r != h->template_size) t.clear();
    return t;
  }

  QMFVEngine* h = nullptr;
};

Bytes image_of(Kind kind, int finger, int capture, uint64_t seed = 2027) {
  fvsynth::Params p;
  p.seed = seed;
  p.kind = kind;
  return fvsynth::capture(p, finger, capture).pixels;
}

float row_at(float intercept, float slope, int x) { return intercept + slope * static_cast<float>(x); }

// ---------------------------------------------------------------- parameters

TEST_F(ProfileTest, DefaultAfterInitAndPresetsByCodeAndName) {
  const int codes[] = {QMFV_PARAM_SENSOR_PROFILE, QMFV_PARAM_HOUSING_TOP,  QMFV_PARAM_HOUSING_BOTTOM,
                       QMFV_PARAM_HOUSING_COLUMNS, QMFV_PARAM_BLACK_LEVEL, QMFV_PARAM_AXIAL_SHIFT};
  const int plain[] = {QMFV_PROFILE_DEFAULT, 0, 0, 0, 0, 0};
  const int automatic[] = {QMFV_PROFILE_AUTO, QMFV_ESTIMATE, QMFV_ESTIMATE, 0, QMFV_ESTIMATE, 15};
  auto expect_all = [&](const int* want, const char* what) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(QMFVGetParam(h, codes[i]), want[i]) << what << " code " << codes[i];
  };
  expect_all(plain, "after init");
  EXPECT_EQ(QMFVSetSensorProfile(h, "auto"), QMFV_PROFILE_AUTO);
  expect_all(automatic, "auto by name");
  EXPECT_EQ(QMFVSetParam(h, QMFV_PARAM_SENSOR_PROFILE, QMFV_PROFILE_DEFAULT), QMFV_PROFILE_DEFAULT);
  expect_all(plain, "default by code");
  EXPECT_EQ(QMFVSetParam(h, QMFV_PARAM_SENSOR_PROFILE, QMFV_PROFILE_AUTO), QMFV_PROFILE_AUTO);
  expect_all(automatic, "auto by code");
  EXPECT_EQ(QMFVSetSensorProfile(h, "default"), QMFV_PROFILE_DEFAULT);
  expect_all(plain, "default by name");
  // The specified parameters are untouched by all of this.
  EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_VERIFY_THRESHOLD), 60);
  EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_IDENTIFY_ACCEPT), 95);
  EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_IDENTIFY_THRESHOLD), 80);
}

TEST_F(ProfileTest, SettingsMakeACustomProfileAndRefuseValuesOutOfRange) {
  struct Case {
    int code, value, result;
  } cases[] = {
      {QMFV_PARAM_HOUSING_TOP, 18, 18},          {QMFV_PARAM_HOUSING_TOP, -1, -1},
      {QMFV_PARAM_HOUSING_TOP, -2, QMFV_ERR_PARAM}, {QMFV_PARAM_HOUSING_TOP, 256, QMFV_ERR_PARAM},
      {QMFV_PARAM_HOUSING_BOTTOM, 255, 255},     {QMFV_PARAM_HOUSING_COLUMNS, 12, 12},
      {QMFV_PARAM_HOUSING_COLUMNS, -1, QMFV_ERR_PARAM}, {QMFV_PARAM_BLACK_LEVEL, 17, 17},
      {QMFV_PARAM_BLACK_LEVEL, 256, QMFV_ERR_PARAM}, {QMFV_PARAM_AXIAL_SHIFT, 50, 50},
      {QMFV_PARAM_AXIAL_SHIFT, 51, QMFV_ERR_PARAM}, {QMFV_PARAM_AXIAL_SHIFT, -1, QMFV_ERR_PARAM},
      {QMFV_PARAM_SENSOR_PROFILE, 3, QMFV_ERR_PARAM}, {QMFV_PARAM_SENSOR_PROFILE, -1, QMFV_ERR_PARAM},
      {108, 0, QMFV_ERR_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " value " + std::to_string(c.value));
    ASSERT_EQ(QMFVSetSensorProfile(h, "default"), QMFV_PROFILE_DEFAULT);
    const int before = QMFVGetParam(h, c.code);
    EXPECT_EQ(QMFVSetParam(h, c.code, c.value), c.result);
    if (c.result == QMFV_ERR_PARAM) {
      EXPECT_EQ(QMFVGetParam(h, c.code), before);
      EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_SENSOR_PROFILE), QMFV_PROFILE_DEFAULT);
    } else {
      EXPECT_EQ(QMFVGetParam(h, c.code), c.value);
      EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_SENSOR_PROFILE), QMFV_PROFILE_CUSTOM);
    }
  }
  // Choosing "custom" keeps the settings as they are.
  ASSERT_EQ(QMFVSetSensorProfile(h, "auto"), QMFV_PROFILE_AUTO);
  EXPECT_EQ(QMFVSetParam(h, QMFV_PARAM_SENSOR_PROFILE, QMFV_PROFILE_CUSTOM), QMFV_PROFILE_CUSTOM);
  EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_AXIAL_SHIFT), 15);
  EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_HOUSING_TOP), QMFV_ESTIMATE);
}

TEST_F(ProfileTest, NamesAndNullArguments) {
  for (const char* bad : {"", "Auto", "auto ", "custom", "defaults"}) {
    EXPECT_EQ(QMFVSetSensorProfile(h, bad), QMFV_ERR_PARAM) << bad;
    EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_SENSOR_PROFILE), QMFV_PROFILE_DEFAULT) << bad;
  }
  EXPECT_EQ(QMFVSetSensorProfile(h, nullptr), QMFV_ERR_NULL);
  EXPECT_EQ(QMFVSetSensorProfile(nullptr, "auto"), QMFV_ERR_NULL);
  EXPECT_EQ(QMFVSetParam(nullptr, QMFV_PARAM_SENSOR_PROFILE, 1), QMFV_ERR_NULL);
  EXPECT_EQ(QMFVGetParam(nullptr, QMFV_PARAM_AXIAL_SHIFT), QMFV_ERR_NULL);
}

// ------------------------------------------------------------ housing estimate

// A 320 x 240 scene of whole rows: each band (first row, grey) up to the next.
Bytes rows_image(std::initializer_list<std::pair<int, int>> bands) {
  Bytes img(320 * 240, 0);
  std::vector<std::pair<int, int>> b(bands);
  for (size_t i = 0; i < b.size(); ++i) {
    const int end = i + 1 < b.size() ? b[i + 1].first : 240;
    for (int y = b[i].first; y < end; ++y) std::memset(&img[static_cast<size_t>(y) * 320], b[i].second, 320);
  }
  return img;
}

TEST(HousingEstimate, HandMadeScenes) {
  FingerDetector* d = DInit(320, 240, 128, 128);
  ASSERT_NE(d, nullptr);
  const qmfv::HousingSettings estimate{-1, -1, 0, -1};
  struct Case {
    const char* name;
    Bytes image;
    int top, bottom, black;
  } cases[] = {
      // Plates (grey 30 and 35) with bright bars (100) at rows 18-19 and
      // 220-221, a gap of grey 18, the finger from row 40 to 199. Smoothing
      // over five rows lets the bars show two rows into the gap: the darkest
      // rows before the rise are 22 and 217.
      {"housing", rows_image({{0, 30}, {18, 100}, {20, 18}, {40, 120}, {200, 18}, {220, 100}, {222, 35}}), 22, 22, 18},
      // The engine's own sensor: dark to the borders.
      {"no housing", rows_image({{0, 0}, {60, 120}, {180, 0}}), 0, 0, 0},
      // A finger running into the top border, dark below it.
      {"touching top", rows_image({{0, 110}, {170, 3}}), 20, 0, 3},
      {"touching bottom", rows_image({{0, 3}, {70, 110}}), 0, 20, 3},
      // Lit everywhere (no finger): nothing is hidden and the black level
      // stays at the cap.
      {"lit", rows_image({{0, 120}}), 0, 0, qmfv::kMaxEstimatedBlack},
      // A dip inside the finger (grey 70 between 100s) is no housing.
      {"dip inside", rows_image({{0, 0}, {50, 100}, {80, 70}, {95, 130}, {190, 0}}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmfv::HousingResolved r = qmfv::resolve_housing(*d, c.image.data(), estimate);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.bottom, c.bottom);
    EXPECT_EQ(r.black, c.black);
    EXPECT_EQ(r.columns, 0);
  }
  // Given values win over the estimate and are clamped to a quarter of the image.
  const qmfv::HousingResolved given = qmfv::resolve_housing(*d, cases[0].image.data(), {5, 200, 300, 9});
  EXPECT_EQ(given.top, 5);
  EXPECT_EQ(given.bottom, 60);
  EXPECT_EQ(given.columns, 80);
  EXPECT_EQ(given.black, 9);
  // Hiding writes exactly the housing rows and columns.
  Bytes img(320 * 240, 200);
  qmfv::hide_housing(*d, img.data(), {3, 4, 2, 7});
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool hidden = y < 3 || y >= 236 || x < 2 || x >= 318;
      ASSERT_EQ(img[static_cast<size_t>(y) * 320 + x], hidden ? 7 : 200) << x << "," << y;
    }
  DFinal(d);
}

// ------------------------------------------------------------------ detection

// Detection codes of the new kinds with and without the profile: the share
// of captures each code takes, over 20 fingers x 2 captures.
TEST_F(ProfileTest, DetectionOnTheKindsOfOtherSensors) {
  struct Case {
    Kind kind;
    const char* profile;
    int code;
    int min_percent;  // captures that give `code`
  } cases[] = {
      {Kind::Housing, "default", -414, 100}, {Kind::Housing, "auto", 0, 95},
      {Kind::Touching, "default", -414, 95}, {Kind::Touching, "auto", 0, 90},
      {Kind::Shifted, "default", 0, 95},     {Kind::Shifted, "auto", 0, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fvsynth::kind_name(c.kind)) + " / " + c.profile);
    ASSERT_GE(QMFVSetSensorProfile(h, c.profile), 0);
    int hits = 0, total = 0;
    for (int f = 0; f < 20; ++f)
      for (int k = 0; k < 2; ++k) {
        Bytes img = image_of(c.kind, f, k);
        testing::internal::CaptureStdout();
        const int r = QMFVExtract(h, img.data(), nullptr, nullptr);
        testing::internal::GetCapturedStdout();
        hits += r == c.code;
        ++total;
      }
    EXPECT_GE(hits * 100, c.min_percent * total) << hits << " of " << total;
  }
}

// Under "auto" the housing is hidden, not taken for the finger: the region
// found on a housing capture is, for most fingers, the one found on the same
// capture without the housing (the generator draws the same finger at the
// same place; the black level shifts the edge responses a little, so a
// weak edge may be taken a few rows elsewhere), and its edges always lie
// clear of the plates.
TEST_F(ProfileTest, RegionUnderAutoIgnoresTheHousing) {
  int compared = 0, same = 0;
  for (int f = 0; f < 12; ++f) {
    FingerRegion plain{}, housed{};
    ASSERT_EQ(QMFVSetSensorProfile(h, "default"), 0);
    int r0 = 0, r1 = 0;
    extract(image_of(Kind::Ordinary, f, 0), &r0, &plain);
    ASSERT_EQ(QMFVSetSensorProfile(h, "auto"), 1);
    extract(image_of(Kind::Housing, f, 0), &r1, &housed);
    if (r0 != h->template_size) continue;
    SCOPED_TRACE("finger " + std::to_string(f));
    ASSERT_EQ(r1, h->template_size);
    ++compared;
    EXPECT_EQ(housed.region_left, plain.region_left);
    EXPECT_EQ(housed.region_width, plain.region_width);
    bool near = true;
    for (int x : {10, 160, 309}) {
      near = near &&
             std::fabs(row_at(housed.top_intercept, housed.top_slope, x) - row_at(plain.top_intercept, plain.top_slope, x)) <= 3.0f &&
             std::fabs(row_at(housed.bottom_intercept, housed.bottom_slope, x) -
                       row_at(plain.bottom_intercept, plain.bottom_slope, x)) <= 3.0f;
      EXPECT_GT(row_at(housed.top_intercept, housed.top_slope, x), 24.0f);  // plates end by row 24
      EXPECT_LT(row_at(housed.bottom_intercept, housed.bottom_slope, x), 215.0f);
    }
    same += near;
  }
  EXPECT_GE(compared, 10);
  EXPECT_GE(same * 10, compared * 8) << same << " of " << compared;
}

// The images a detector must refuse keep their codes under "auto".
TEST_F(ProfileTest, RejectKindsStayRefusedUnderAuto) {
  ASSERT_EQ(QMFVSetSensorProfile(h, "auto"), 1);
  struct Case {
    Kind kind;
    int code;
  } cases[] = {{Kind::NoFinger, -414}, {Kind::TooBright, -410}, {Kind::TooDark, -411},
               {Kind::Flat, -412},     {Kind::Harsh, -413},     {Kind::Wide, -414}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fvsynth::kind_name(c.kind));
    for (int f = 0; f < 4; ++f) {
      int r = 0;
      extract(image_of(c.kind, f, 0, 1), &r);
      EXPECT_EQ(r, c.code) << "finger " << f;
    }
  }
}

// "default" is the engine itself: after any other profile, choosing it
// again gives the same bytes (template, region, image) as a fresh handle, and
// a profile never changes the caller's image.
TEST_F(ProfileTest, DefaultProfileIsByteIdentical) {
  QMFVEngine* fresh = QMFVInit(320, 240, ":memory:");
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(QMFVSetSensorProfile(h, "auto"), 1);
  ASSERT_EQ(QMFVSetParam(h, QMFV_PARAM_HOUSING_COLUMNS, 9), 9);
  ASSERT_EQ(QMFVSetSensorProfile(h, "default"), 0);
  for (Kind kind : {Kind::Ordinary, Kind::Shifted, Kind::TooDark}) {
    for (int f = 0; f < 4; ++f) {
      SCOPED_TRACE(std::string(fvsynth::kind_name(kind)) + " finger " + std::to_string(f));
      Bytes a = image_of(kind, f, 1), b = a;
      Bytes ta(701, 0xA5), tb(701, 0xA5);
      FingerRegion ra{}, rb{};
      testing::internal::CaptureStdout();
      const int ea = QMFVExtract(fresh, a.data(), &ra, ta.data());
      const std::string out_a = testing::internal::GetCapturedStdout();
      testing::internal::CaptureStdout();
      const int eb = QMFVExtract(h, b.data(), &rb, tb.data());
      const std::string out_b = testing::internal::GetCapturedStdout();
      EXPECT_EQ(ea, eb);
      EXPECT_EQ(ta, tb);
      EXPECT_EQ(0, std::memcmp(&ra, &rb, sizeof ra));
      EXPECT_EQ(a, b);  // the dark kind is stretched in place by both
      EXPECT_EQ(out_a, out_b);
    }
  }
  QMFVFinal(fresh);

  ASSERT_EQ(QMFVSetSensorProfile(h, "auto"), 1);
  const Bytes original = image_of(Kind::TooDark, 0, 0);
  Bytes img = original;
  extract(img);
  EXPECT_EQ(img, original);
}

// ------------------------------------------------------------- shift search

// Row r of `section` cut to the columns from..from+w-1 of a C x R grid.
Bytes cut(const uint8_t* section, int C, int R, int from, int w) {
  Bytes out(static_cast<size_t>(4 * w * R));
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < w; ++c) std::memcpy(&out[static_cast<size_t>(4 * (w * r + c))], section + 4 * (C * r + from + c), 4);
  return out;
}

// Every column shift -K..K tried, from the definition: the best of the plain
// score and the shifted scores, the shifts tried only when `searched(s0)`.
template <class Searched>
int gabor_reference(const QMFVEngine& e, const uint8_t* a, const uint8_t* b, int K, Searched searched) {
  const int C = 9, R = 8;
  const uint32_t* w = e.word_weights;
  const int s0 = GFMatch(a, b, 4 * C * R, C, w, 3500, 58800);
  if (!searched(s0)) return s0;
  int best = s0;
  for (int k = -K; k <= K; ++k) {
    if (k == 0) continue;
    const int width = C - std::abs(k);
    const Bytes ca = cut(a, C, R, std::max(-k, 0), width);
    const Bytes cb = cut(b, C, R, std::max(k, 0), width);
    best = std::max(best, GFMatch(ca.data(), cb.data(), 4 * width * R, width, w, 3500, 58800));
  }
  return best;
}

TEST_F(ProfileTest, WidenedShiftSearchEqualsBruteForce) {
  // Templates of shifted fingers: genuine pairs with large shifts and
  // impostor pairs, whose plain Gabor scores fall on both sides of 0.
  std::vector<Bytes> t;
  for (int f = 0; f < 5; ++f)
    for (int k = 0; k < 3; ++k) {
      Bytes x = extract(image_of(Kind::Shifted, f, k));
      if (!x.empty()) t.push_back(x);
    }
  ASSERT_GE(t.size(), 12u);
  struct Case {
    int axial;      // percent
    int columns;    // Gabor shift each way
    int vein_sx;    // vein x shift
  } cases[] = {{0, 2, 15}, {15, 2, 15}, {27, 3, 15}, {30, 3, 17}, {50, 5, 28}};
  int searched_below_zero = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("axial " + std::to_string(c.axial));
    ASSERT_EQ(QMFVSetParam(h, QMFV_PARAM_AXIAL_SHIFT, c.axial), c.axial);
    EXPECT_EQ(qmfv::gabor_column_shift(*h), c.columns);
    EXPECT_EQ(qmfv::vein_shift_x(*h), c.vein_sx);
    auto searched = [&](int s0) { return s0 <= 90 && (c.axial > 0 || s0 > 0); };
    for (size_t i = 0; i < t.size(); ++i) {
      qmfv::ProbeCapture probe(*h, t[i].data() + 20);
      for (size_t j = 0; j < t.size(); ++j) {
        const uint8_t* a = t[j].data() + 20;
        const uint8_t* b = t[i].data() + 20;
        const int want = gabor_reference(*h, a, b, c.columns, searched);
        ASSERT_EQ(qmfv::gabor_compare(*h, a, b), want) << i << " " << j;
        ASSERT_EQ(probe.gabor(a), want) << i << " " << j;
        if (c.axial > 0 && GFMatch(a, b, 288, 9, h->word_weights, 3500, 58800) <= 0) ++searched_below_zero;
        if (j % 4 == 0) {
          const int v = fvtmatch(a + 288, b + 288, c.vein_sx, 16, 6, 5);
          EXPECT_EQ(qmfv::vein_compare(*h, a + 288, b + 288), v);
          EXPECT_EQ(probe.vein(a), v);
        }
      }
    }
  }
  EXPECT_GT(searched_below_zero, 0);  // the pairs do reach the widened gate
}

// A finger three grid columns further along: the default search (two
// columns each way) cannot align it, an axial shift of 30 % (three columns)
// finds the full agreement of the six shared columns.
TEST_F(ProfileTest, AxialShiftFindsAFingerThreeColumnsFurther) {
  Bytes a = extract(image_of(Kind::Ordinary, 3, 0));
  ASSERT_FALSE(a.empty());
  Bytes b = a;  // moved three columns, the columns that come in unrelated
  qmfvtest::Rng rng(7);
  for (int r = 0; r < 8; ++r) {
    uint8_t* row = b.data() + 20 + 4 * 9 * r;
    std::memmove(row + 12, row, 4 * 6);
    for (int i = 0; i < 12; ++i) row[i] = static_cast<uint8_t>(rng.next());
  }
  const uint8_t* ga = a.data() + 20;
  const uint8_t* gb = b.data() + 20;
  // Six columns of 8 rows in full agreement: 16896 / (528 * 192 / 3500) - 58800 / 192.
  constexpr int kFull6 = 16896 / (528 * 192 / 3500) - 58800 / 192;
  EXPECT_LT(qmfv::gabor_compare(*h, ga, gb), kFull6);
  ASSERT_EQ(QMFVSetSensorProfile(h, "auto"), 1);
  EXPECT_LT(qmfv::gabor_compare(*h, ga, gb), kFull6);
  ASSERT_EQ(QMFVSetParam(h, QMFV_PARAM_AXIAL_SHIFT, 30), 30);
  EXPECT_EQ(qmfv::gabor_compare(*h, ga, gb), kFull6);
  qmfv::ProbeCapture probe(*h, gb);
  EXPECT_EQ(probe.gabor(ga), kFull6);
}

}  // namespace

namespace {

// The shared real captures of the engine's own sensor: "auto" finds no
// housing there, refuses no capture that "default" accepts, gives the same
// templates wherever the image needs no change, and separates the two
// fingers as well (every genuine pair above every impostor pair).
TEST_F(ProfileTest, RealCapturesNoWorseUnderAuto) {
  if (qmfvtest::real_fingers_dir().empty()) GTEST_SKIP() << "no shared real captures";
  std::vector<Bytes> by_profile[2];
  std::vector<int> finger_of;
  for (int p = 0; p < 2; ++p) {
    ASSERT_GE(QMFVSetSensorProfile(h, p == 0 ? "default" : "auto"), 0);
    for (int f = 1; f <= 2; ++f)
      for (int c = 1; c <= 10; ++c) {
        Bytes img;
        unsigned w = 0, hh = 0;
        ASSERT_TRUE(qmfvtest::load_real_capture(f, c, img, w, hh));
        by_profile[p].push_back(extract(img));
        if (p == 0) finger_of.push_back(f);
      }
  }
  for (size_t i = 0; i < finger_of.size(); ++i)
    if (!by_profile[0][i].empty()) {
      EXPECT_EQ(by_profile[1][i], by_profile[0][i]) << "capture " << i;
    }
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p == 0 ? "default" : "auto");
    int lowest_genuine = 1000, highest_impostor = -1;
    for (size_t i = 0; i < finger_of.size(); ++i)
      for (size_t j = i + 1; j < finger_of.size(); ++j) {
        const Bytes &a = by_profile[p][i], &b = by_profile[p][j];
        if (a.empty() || b.empty()) continue;
        const int s = QMFVVerify(h, a.data(), b.data());
        if (finger_of[i] == finger_of[j])
          lowest_genuine = std::min(lowest_genuine, s);
        else
          highest_impostor = std::max(highest_impostor, s);
      }
    EXPECT_GT(lowest_genuine, highest_impostor);
  }
}

}  // namespace

namespace {

// The placement watch of the video mode sees the housing as the extraction
// does: on a sequence of a finger placed on a housing sensor, "default"
// never signals a settled finger (the lit border rows fail its side test),
// "auto" does, and only once the finger lies still.
TEST_F(ProfileTest, PlacementWatchUnderAuto) {
  fvsynth::Params p;
  p.seed = 2027;
  p.kind = Kind::Housing;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE("finger " + std::to_string(f));
    const std::vector<fvsynth::Image> frames = fvsynth::frames(p, f, 0, 40);
    for (const char* profile : {"default", "auto"}) {
      ASSERT_GE(QMFVSetSensorProfile(h, profile), 0);
      int settled = 0, first = -1;
      for (size_t i = 0; i < frames.size(); ++i) {
        const int r = QMFVDetect(h, frames[i].pixels.data(), i == 0 ? 1 : 0);
        ASSERT_TRUE(r == 0 || r == 1) << r;
        if (r == 1 && first < 0) first = static_cast<int>(i);
        settled += r;
      }
      if (std::string(profile) == "default") {
        EXPECT_EQ(settled, 0);
      } else {
        EXPECT_GT(settled, 0);
        EXPECT_GE(first, 8);  // not while the sensor is empty (the first fifth)
      }
    }
  }
}

}  // namespace
