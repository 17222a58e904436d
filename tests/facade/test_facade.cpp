// The QMFVBIO functions return exactly what the QMFV function they forward
// to returns, for success and for each error code, and write the same
// outputs. Two handles with databases of their own run the same calls, one
// through each interface; every case names the result it is there to reach.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/handle.h"
#include "fvsynth.h"
#include "qmfv.h"
#include "support/enrol_fixtures.h"
#include "support/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lies outside the scores and differs from the results expected here, such as 701 or 640 * 480, so
// it cannot be mistaken for one.
constexpr int kAnyScore = 1000;  // a case whose result is a score 0..100

// Forwarded calls see the same inputs through both interfaces. Each side
// gets fresh copies of images (the detector may change them in place) and
// its own output buffers, which are compared afterwards.
struct Side {
  QMFVEngine* h = nullptr;
  Bytes out;        // template or other output bytes
  FingerRegion region{};
  char id[40] = {};
};

// One call written twice, once for each interface. The closures take the side as an argument, so
// the same case can run on either handle and its buffers.
struct Case {
  const char* what;
  int expected;  // the result the case is there to reach, or kAnyScore
  std::function<int(Side&)> via_qmfv;
  std::function<int(Side&, int selector)> via_bio;
};

// Side a is opened, called and closed through QMFV, side b through QMFVBIO. Separate database
// files keep a set on one side from changing what the other finds.
class FacadeTest : public qmfvtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    a.h = QMFVInit(0, 0, path("a.db").c_str());
    b.h = QMFVBIOInit(0, 0, path("b.db").c_str());
    ASSERT_NE(a.h, nullptr);
    ASSERT_NE(b.h, nullptr);
  }
  void TearDown() override {
    QMFVFinal(a.h);
    QMFVBIOFinal(b.h);
    TempDirTest::TearDown();
  }

  // Runs the cases in order on both sides. Databases are not reset between cases, so a later case
  // sees what earlier ones stored.
  void run(const std::vector<Case>& cases) {
    // The cases take these in turn, one each. Side a has no selector, so equal results also show
    // that the value passed makes no difference.
    const int selectors[] = {0, 1, -7, INT_MAX};
    int n = 0;
    for (const Case& c : cases) {
      // Both sides start from the same fill, so bytes that neither call writes compare equal,
      // while a write on one side alone shows up, also in the error cases.
      a.out.assign(701, 0xA5);
      b.out.assign(701, 0xA5);
      std::memset(a.id, '?', sizeof a.id);
      std::memset(b.id, '?', sizeof b.id);
      // Filling the whole struct also sets any padding, which the memcmp below reads.
      std::memset(&a.region, 0x5A, sizeof a.region);
      std::memset(&b.region, 0x5A, sizeof b.region);
      testing::internal::CaptureStdout();
      const int ra = c.via_qmfv(a);
      const int rb = c.via_bio(b, selectors[n++ % 4]);
      testing::internal::GetCapturedStdout();
      if (c.expected == kAnyScore) {
        EXPECT_GE(ra, 0) << c.what;
        EXPECT_LE(ra, 100) << c.what;
      } else {
        EXPECT_EQ(ra, c.expected) << c.what;
      }
      // Compared with the other side rather than with the expected value, so cases marked
      // kAnyScore must still give the same score on both.
      EXPECT_EQ(rb, ra) << c.what;
      EXPECT_EQ(b.out, a.out) << c.what;
      EXPECT_EQ(std::memcmp(&b.region, &a.region, sizeof a.region), 0) << c.what;
      EXPECT_EQ(std::memcmp(b.id, a.id, sizeof a.id), 0) << c.what;
    }
  }

  // The seed is fixed, so the same finger, capture and kind describe the same image in each test.
  static Bytes image(int finger, int capture, fvsynth::Kind kind = fvsynth::Kind::Ordinary) {
    fvsynth::Params p;
    p.seed = 5;
    p.kind = kind;
    return fvsynth::capture(p, finger, capture).pixels;
  }
  // Templates for both sides are extracted through a.h, so the two interfaces are given identical
  // bytes. Call it before run, not from inside a case: run is capturing stdout then, and a second
  // capture would abort the test.
  Bytes tmpl(int finger, int capture) {
    Bytes t(701, 0);
    Bytes img = image(finger, capture);
    testing::internal::CaptureStdout();
    const int r = QMFVExtract(a.h, img.data(), nullptr, t.data());
    testing::internal::GetCapturedStdout();
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a template.
    EXPECT_EQ(r, 701);
    return t;
  }

  Side a, b;
};

TEST_F(FacadeTest, ExtractAndExtractFromFile) {
  const Bytes finger = image(0, 0);
  ASSERT_GT(WriteBitmap(finger.data(), 320, 240, "finger.bmp"), 0);
  // A flat image of another size. The file function is expected to return its pixel count, 307200,
  // rather than a template size.
  const Bytes big(640 * 480, 100);
  ASSERT_GT(WriteBitmap(big.data(), 640, 480, "big.bmp"), 0);
  Bytes rgb = qmfvtest::read_file("finger.bmp");
  // Byte 28 of a BMP file is the low byte of the bits-per-pixel field. The header now claims 24
  // bits while the pixel data stay as written.
  rgb[28] = 24;
  qmfvtest::write_file("rgb.bmp", rgb);

  // Builds a pair of closures that own a copy of the image. Each call copies it again into i, so
  // changes made by one side do not reach the other. An empty image stands for a null pointer.
  auto extract = [](Bytes img, bool with_region, bool with_out) {
    return Case{nullptr, 0,
                [=](Side& s) mutable {
                  Bytes i = img;
                  return QMFVExtract(s.h, i.empty() ? nullptr : i.data(),
                                     with_region ? &s.region : nullptr,
                                     with_out ? s.out.data() : nullptr);
                },
                [=](Side& s, int sel) mutable {
                  Bytes i = img;
                  return QMFVBIOExtract(s.h, sel, i.empty() ? nullptr : i.data(),
                                        with_region ? &s.region : nullptr,
                                        with_out ? s.out.data() : nullptr);
                }};
  };
  // The builders leave the name and expected result open; this fills them in on a copy of the
  // case.
  auto with = [](Case c, const char* what, int expected) {
    c.what = what;
    c.expected = expected;
    return c;
  };
  // Keeps the path as a bare pointer, which is enough for the string literals used here. The
  // QMFVBIO function for files takes no selector, so the one passed in is dropped.
  auto from_file = [](const char* file, bool with_region) {
    return Case{file, 0,
                [=](Side& s) {
                  return QMFVExtractFromFile(s.h, file, with_region ? &s.region : nullptr,
                                             s.out.data());
                },
                [=](Side& s, int) {
                  return QMFVBIOExtractFromFile(s.h, file, with_region ? &s.region : nullptr,
                                                s.out.data());
                }};
  };
  std::vector<Case> cases = {
      with(extract(finger, true, true), "finger", 701),
      with(extract(finger, false, true), "finger, no region", 701),
      with(extract(finger, true, false), "finger, no template", 0),
      with(extract(image(0, 0, fvsynth::Kind::NoFinger), true, true), "no finger", -414),
      with(extract(image(0, 0, fvsynth::Kind::Narrow), true, true), "too narrow", -403),
      with(extract(image(0, 0, fvsynth::Kind::TooBright), true, true), "too bright", -410),
      with(extract(Bytes(), true, true), "null image", -3),
      with(from_file("finger.bmp", true), "bitmap file", 701),
      with(from_file("missing.bmp", true), "missing file", -1),
      with(from_file("rgb.bmp", false), "24-bit bitmap", 0),
      with(from_file("big.bmp", false), "bitmap of another size", 640 * 480),
      with(from_file(nullptr, false), "null path", -3),
  };
  run(cases);

  // A capture refused for its vein quality.
  a.h->quality_threshold = b.h->quality_threshold = 256;
  // The same image gave 701 above, so the refusal comes from the raised threshold. It stays raised
  // on both handles, which is why this case runs after the others.
  run({with(extract(finger, true, true), "low quality", -440)});

  // Null handles.
  Bytes img = finger;
  // With no handle there is no side to run on, so these calls are made directly.
  EXPECT_EQ(QMFVBIOExtract(nullptr, 0, img.data(), nullptr, nullptr),
            QMFVExtract(nullptr, img.data(), nullptr, nullptr));
  EXPECT_EQ(QMFVBIOExtractFromFile(nullptr, "finger.bmp", nullptr, nullptr), -3);
  EXPECT_EQ(QMFVExtractFromFile(nullptr, "finger.bmp", nullptr, nullptr), -3);
}

TEST_F(FacadeTest, Verify) {
  const Bytes t0 = tmpl(1, 0), t1 = tmpl(1, 1), other = tmpl(2, 0);
  Bytes reg = t0;
  reg[15] = 2;  // a capture count other than 1 fails the header comparison
  // The closures hold pointers to the templates, not copies, so the templates must stay alive
  // until run returns. A null pointer is passed on as a null template.
  auto verify = [](const char* what, int expected, const Bytes* x, const Bytes* y) {
    return Case{what, expected,
                [=](Side& s) {
                  return QMFVVerify(s.h, x ? x->data() : nullptr, y ? y->data() : nullptr);
                },
                [=](Side& s, int sel) {
                  return QMFVBIOVerify(s.h, sel, x ? x->data() : nullptr, y ? y->data() : nullptr);
                }};
  };
  run({
      verify("same template", 100, &t0, &t0),
      verify("two captures of one finger", kAnyScore, &t0, &t1),
      verify("two fingers", kAnyScore, &t0, &other),
      verify("header differs, first", -1, &reg, &t0),
      verify("header differs, second", -1, &t0, &reg),
      verify("null template", -3, &t0, nullptr),
  });
  // The expected value is whatever the plain function returns for a null handle, so the test does
  // not fix the code itself.
  EXPECT_EQ(QMFVBIOVerify(nullptr, 3, t0.data(), t0.data()), QMFVVerify(nullptr, t0.data(), t0.data()));
}

TEST_F(FacadeTest, DatabaseSetAndIdentify) {
  // The probe is capture 3 of finger 1, while captures 0 to 2 are registered, so identification
  // has to match a capture it has not stored. Finger 3 is never registered.
  std::vector<Bytes> f1 = {tmpl(1, 0), tmpl(1, 1), tmpl(1, 2)};
  std::vector<Bytes> f2 = {tmpl(2, 0), tmpl(2, 1)};
  const Bytes probe1 = tmpl(1, 3), probe3 = tmpl(3, 0);
  // Three fingers whose vein sections do not agree enough to merge.
  std::vector<Bytes> mixed = {qmfvtest::finger_template(*a.h, 21, 1),
                              qmfvtest::finger_template(*a.h, 22, 1),
                              qmfvtest::finger_template(*a.h, 23, 1)};
  // The first header byte is changed and the rest kept, so the header alone can cause the refusal.
  Bytes bad_header = f2[0];
  bad_header[0] = 'X';
  std::vector<Bytes> bad = {bad_header};

  auto set = [](const char* what, int expected, const char* id, const std::vector<Bytes>* ts,
                int count) {
    // Builds a new pointer array for each call, so the two sides do not share one. The pointers
    // lead into *ts, which has to outlive the run.
    auto ptrs = [=]() {
      std::vector<const unsigned char*> p;
      if (ts != nullptr)
        for (const Bytes& t : *ts) p.push_back(t.data());
      return p;
    };
    return Case{what, expected,
                [=](Side& s) {
                  auto p = ptrs();
                  return QMFVDBSet(s.h, id, ts ? p.data() : nullptr, count);
                },
                [=](Side& s, int sel) {
                  auto p = ptrs();
                  return QMFVBIODBSet(s.h, sel, id, ts ? p.data() : nullptr, count);
                }};
  };
  // A false with_out passes a null id buffer; otherwise the id goes into the side's own buffer,
  // which run compares over its full 40 bytes.
  auto identify = [](const char* what, int expected, const Bytes* probe, bool with_out,
                     int threshold, int accept) {
    return Case{what, expected,
                [=](Side& s) {
                  return QMFVDBIdentify(s.h, probe ? probe->data() : nullptr,
                                        with_out ? s.id : nullptr, threshold, accept);
                },
                [=](Side& s, int sel) {
                  return QMFVBIODBIdentify(s.h, sel, probe ? probe->data() : nullptr,
                                           with_out ? s.id : nullptr, threshold, accept);
                }};
  };
  // The order matters: the empty database is searched first, then alice and bob are added, and
  // alice is set again to reach the result 0 for an existing user. The later searches run against
  // those two.
  run({
      identify("empty database", 0, &probe1, true, 60, 95),
      set("new user", 1, "alice", &f1, 3),
      set("second new user", 1, "bob", &f2, 2),
      set("existing user replaced", 0, "alice", &f1, 2),
      set("captures that do not agree", -1, "carol", &mixed, 3),
      set("header differs", -1, "carol", &bad, 1),
      set("count below 1", -100, "carol", &f1, 0),
      set("id with =", -3, "a=b", &f1, 1),
      set("null id", -3, nullptr, &f1, 1),
      set("null array", -3, "carol", nullptr, 1),
      identify("registered finger", kAnyScore, &probe1, true, 60, 95),
      identify("finger nobody registered", kAnyScore, &probe3, true, 60, 95),
      identify("other thresholds", kAnyScore, &probe1, true, 100, 50),
      identify("no class scores above threshold - 40", 0, &probe1, true, 1000, 95),
      identify("null id buffer", -3, &probe1, false, 60, 95),
      identify("null probe", -3, nullptr, true, 60, 95),
  });
  // Just alice and bob: replacing alice adds no entry, and none of the refused sets for carol
  // leaves one behind.
  EXPECT_EQ(QMFVDBCount(a.h), 2);
  EXPECT_EQ(QMFVDBCount(b.h), 2);
  char id[40] = "untouched";
  EXPECT_EQ(QMFVBIODBIdentify(nullptr, 0, probe1.data(), id, 60, 95),
            QMFVDBIdentify(nullptr, probe1.data(), id, 60, 95));
  EXPECT_EQ(QMFVBIODBSet(nullptr, 0, "x", nullptr, 1), QMFVDBSet(nullptr, "x", nullptr, 1));
  // The two calls with a null handle must not write to the id buffer.
  EXPECT_STREQ(id, "untouched");
}

TEST_F(FacadeTest, HandlesOfEitherInitWorkWithEitherInterface) {
  // A width of -5 is replaced by 320, while the height of 480 is taken as given. Both handles get
  // databases of their own, apart from those of the fixture.
  QMFVEngine* bio = QMFVBIOInit(-5, 480, path("c.db").c_str());
  QMFVEngine* plain = QMFVInit(-5, 480, path("d.db").c_str());
  ASSERT_NE(bio, nullptr);
  ASSERT_NE(plain, nullptr);
  // The same settings whichever way the handle was made.
  EXPECT_EQ(bio->image_width, 320);
  EXPECT_EQ(bio->image_height, 480);
  // The header is what templates are checked against, so equal headers let templates pass between
  // handles of either kind.
  EXPECT_EQ(std::memcmp(bio->header, plain->header, 20), 0);
  EXPECT_STREQ(bio->database.db_path, path("c.db").c_str());
  // Comes from a.h, which was opened with other size arguments, and still has to verify on both
  // new handles.
  const Bytes t = tmpl(1, 0);
  EXPECT_EQ(QMFVVerify(bio, t.data(), t.data()), 100);
  EXPECT_EQ(QMFVBIOVerify(plain, 0, t.data(), t.data()), 100);
  EXPECT_EQ(QMFVGetTemplateSize(bio, nullptr), 701);
  // Each handle is closed through the interface that did not open it. The last call checks that a
  // null handle is accepted.
  QMFVFinal(bio);
  QMFVBIOFinal(plain);
  QMFVBIOFinal(nullptr);
}

}  // namespace
