// Handle creation and release, parameters, version, template size and
// quality, sensor sizes, database path rule.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "engine/handle.h"
#include "engine/lifecycle.h"
#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using qmfvtest::ScopedEnv;

// Adds no members to the temporary-folder fixture, so a test that needs a handle makes it with
// QMFVInit and must pass it to QMFVFinal itself.
class LifecycleTest : public qmfvtest::TempDirTest {};

// True for a folder as well as a file; false whenever stat fails, for whatever reason.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST_F(LifecycleTest, DefaultsWithoutArguments) {
  // With a null path argument the variable would choose the file, so it has to be out of play
  // before the default name can show.
  ScopedEnv env("FACE_DB_PATH", nullptr);
  QMFVEngine* h = QMFVInit(0, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->image_width, 320);
  EXPECT_EQ(h->image_height, 240);
  EXPECT_STREQ(h->database.db_path, "qmfv.db");
  EXPECT_TRUE(exists("qmfv.db"));
  EXPECT_EQ(QMFVGetTemplateSize(h, nullptr), 701);
  EXPECT_EQ(QMFVGetParam(h, 1), 60);
  EXPECT_EQ(QMFVGetParam(h, 2), 95);
  EXPECT_EQ(QMFVGetParam(h, 3), 80);
  // Byte 15 is the capture count that sizes a template. Bytes 16 and 17, low byte first, give
  // 0x0120 = 288, the 9 x 8 x 4 bytes of a Gabor section.
  const uint8_t want[20] = {'Q', 'F', 'V', 1, 12, 13, 0, 0, 0, 0, 0, 0, 16, 9, 8, 1, 0x20, 0x01, 0, 0};
  EXPECT_EQ(0, std::memcmp(h->header, want, 20));
  EXPECT_EQ(h->gabor_columns, 9);
  EXPECT_EQ(h->gabor_rows, 8);
  for (int i = 0; i < qmfv::kWordWeightCount; ++i) ASSERT_EQ(h->word_weights[i], 11u) << i;
  QMFVFinal(h);
  QMFVFinal(nullptr);  // nothing happens
}

TEST_F(LifecycleTest, SizesBelowOneAndThePathArgument) {
  // The variable names a different file from the argument, so the checks below show which one wins
  // and that the loser is not even created.
  ScopedEnv env("FACE_DB_PATH", path("env.db").c_str());
  // Each dimension is defaulted on its own: -5 becomes 320 while 480 is kept.
  QMFVEngine* h = QMFVInit(-5, 480, path("given.db").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->image_width, 320);
  EXPECT_EQ(h->image_height, 480);
  EXPECT_EQ(std::string(h->database.db_path), path("given.db"));
  EXPECT_TRUE(exists(path("given.db")));
  EXPECT_FALSE(exists(path("env.db")));
  QMFVFinal(h);
  // Without an argument the environment variable decides.
  h = QMFVInit(0, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(h->database.db_path), path("env.db"));
  QMFVFinal(h);
}

TEST_F(LifecycleTest, OverlongDatabasePathsAreRefused) {
  // A folder chain in which the file could be created, so that only the
  // length refuses it.
  const std::string dir = path(std::string(100, 'a')) + "/" + std::string(100, 'b');
  ASSERT_EQ(mkdir(path(std::string(100, 'a')).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // 255 is the longest length kept whole and 256 the shortest refused; 300 is well past the limit.
  for (size_t len : {255u, 256u, 300u}) {
    std::string p = dir + "/";
    // Pads the name so that the whole path has exactly len characters. The subtraction is unsigned
    // and would wrap if the folder chain left no room, so the temporary folder's own path must
    // stay short: the two long names alone take 200 of the 255.
    p += std::string(len - p.size() - 3, 'd') + ".db";
    ASSERT_EQ(p.size(), len);
    // The same path arrives once as the argument and once through the variable, since the length
    // rule holds for both routes.
    for (bool from_env : {false, true}) {
      ScopedEnv env("FACE_DB_PATH", from_env ? p.c_str() : nullptr);
      QMFVEngine* h = QMFVInit(0, 0, from_env ? nullptr : p.c_str());
      ASSERT_NE(h, nullptr);
      if (len < 256) {
        EXPECT_TRUE((h->database.db_path[0] != 0));
        EXPECT_EQ(std::string(h->database.db_path), p);
      } else {
        EXPECT_FALSE((h->database.db_path[0] != 0));
        EXPECT_STREQ(h->database.db_path, "");
        EXPECT_FALSE(exists(p));
        EXPECT_FALSE(exists("qmfv.db"));  // no fallback to the default
      }
      // Everything that needs no database works.
      EXPECT_EQ(QMFVGetTemplateSize(h, nullptr), 701);
      QMFVFinal(h);
      // Removes what the argument round created, so that the environment round starts without the
      // file.
      std::remove(p.c_str());
    }
  }
}

TEST_F(LifecycleTest, UnwritableDatabasePathStillGivesAHandle) {
  // Nobody can create a folder under /proc, not even root, so the open fails whichever user runs
  // the test.
  ScopedEnv env("FACE_DB_PATH", "/proc/no-such-folder/qmfv.db");
  QMFVEngine* h = QMFVInit(0, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(QMFVGetParam(h, 1), 60);
  QMFVFinal(h);
}

TEST_F(LifecycleTest, Parameters) {
  QMFVEngine* h = QMFVInit(0, 0, path("p.db").c_str());
  ASSERT_NE(h, nullptr);
  // The rows run in order on one handle, so the last accepted value of a code is the one read back
  // below. A successful set returns the value itself, negative ones included; an unknown code or a
  // refused value returns -100.
  const struct {
    int code, value, result;
  } cases[] = {{1, 75, 75}, {2, -20, -20}, {3, 0, 0}, {3, 1000000, 1000000}, {4, 5, -100}, {0, 5, -100}, {-1, 5, -100},
               {101, 0, -100}, {101, 1025, -100}, {101, 7, 7}};
  for (const auto& c : cases) EXPECT_EQ(QMFVSetParam(h, c.code, c.value), c.result) << c.code;
  EXPECT_EQ(QMFVGetParam(h, 1), 75);
  EXPECT_EQ(QMFVGetParam(h, 2), -20);
  EXPECT_EQ(QMFVGetParam(h, 3), 1000000);
  EXPECT_EQ(QMFVGetParam(h, 4), -100);
  EXPECT_EQ(QMFVGetParam(h, 101), 7);  // the refused values left it alone
  // Code 3 also starts at 80 but holds 1000000 by now, so the two are separate fields.
  EXPECT_EQ(h->verify_accept, 80);  // no code reaches it
  QMFVFinal(h);
}

// The header's generated version macros and the library agree.
TEST(Version, HeaderMacrosMatchTheLibrary) {
  int a = 0, b = 0, c = 0;
  const std::string text = QMFVVersion(&a, &b, &c);
  EXPECT_EQ(a, QMFV_VERSION_MAJOR);
  EXPECT_EQ(b, QMFV_VERSION_MINOR);
  EXPECT_EQ(c, QMFV_VERSION_PATCH);
  // Minor and patch take three decimal digits each: 2.1.16 becomes 2001016.
  EXPECT_EQ(QMFV_VERSION_NUMBER, a * 1000000 + b * 1000 + c);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The added dot keeps 2.1.1 from passing for 2.1.16.
  EXPECT_EQ(text.rfind(std::string(QMFV_VERSION_STRING) + ".", 0), 0u) << text;
  static_assert(QMFV_VERSION_NUMBER >= 2001016, "macro usable in #if and constant expressions");
}

TEST(Version, StringAndNumbers) {
  EXPECT_STREQ(QMFVVersion(nullptr, nullptr, nullptr), "2.1.16.Apr 19 2018");
  int a = 0, b = 0, c = 0;
  EXPECT_STREQ(QMFVVersion(&a, &b, &c), "2.1.16.Apr 19 2018");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 16);
  int only = 0;
  // Each output pointer is optional by itself, not just all three together.
  QMFVVersion(nullptr, &only, nullptr);
  EXPECT_EQ(only, 1);
}

TEST_F(LifecycleTest, TemplateSizeAndQuality) {
  QMFVEngine* h = QMFVInit(0, 0, path("t.db").c_str());
  ASSERT_NE(h, nullptr);
  Bytes t(701, 0);
  for (int n : {1, 3, 0, 15}) {
    // The count is used as it stands: 0 gives 20 bytes and 15 gives 10235. The buffer has only
    // 701, so the size must come from the header alone.
    t[15] = static_cast<uint8_t>(n);
    EXPECT_EQ(QMFVGetTemplateSize(h, t.data()), 20 + n * 681) << n;
  }
  // 310 = 20 + 288 + 2, the third byte of the first capture's vein section.
  t[310] = 77;
  std::memcpy(t.data(), "XYZ", 3);  // the header is not examined
  EXPECT_EQ(QMFVTemplateQlt(h, t.data()), 77);
  // 250 comes back unchanged, so the byte is read as unsigned (signed it would be -6) and is not
  // capped at 100.
  t[310] = 250;
  EXPECT_EQ(QMFVTemplateQlt(h, t.data()), 250);
  EXPECT_EQ(QMFVTemplateQlt(h, nullptr), -3);
  QMFVFinal(h);
}

TEST_F(LifecycleTest, NullHandle) {
  Bytes t(701, 0), img(320 * 240, 0);
  EXPECT_EQ(QMFVSetParam(nullptr, 1, 1), -3);
  EXPECT_EQ(QMFVGetParam(nullptr, 1), -3);
  // A null template is allowed with a real handle and gives 701, so -3 here is due to the handle.
  EXPECT_EQ(QMFVGetTemplateSize(nullptr, nullptr), -3);
  EXPECT_EQ(QMFVTemplateQlt(nullptr, t.data()), -3);
  EXPECT_EQ(QMFVExtract(nullptr, img.data(), nullptr, t.data()), -3);
  EXPECT_EQ(QMFVExtractFromFile(nullptr, "x.bmp", nullptr, t.data()), -3);
  EXPECT_EQ(QMFVDetect(nullptr, img.data(), 0), -3);
  EXPECT_EQ(QMFVVerify(nullptr, t.data(), t.data()), -3);
}

TEST_F(LifecycleTest, UnsupportedSensorSizesAreRefusedByEveryExtraction) {
  // The rows sit in pairs on either side of each limit: widths 81 to 32768 and heights 181 to 512
  // are accepted.
  const struct {
    int w, hgt;
    bool ok;
  } cases[] = {{80, 240, false}, {81, 240, true},  {320, 180, false}, {320, 181, true},
               {320, 512, true}, {320, 513, false}, {32768, 240, true}, {32769, 240, false}};
  for (const auto& c : cases) {
    // QMFVInit does not refuse these sizes; the -8 appears only when an image is to be processed.
    QMFVEngine* h = QMFVInit(c.w, c.hgt, path("s.db").c_str());
    ASSERT_NE(h, nullptr) << c.w << "x" << c.hgt;
    Bytes img(static_cast<size_t>(c.w) * static_cast<size_t>(c.hgt), 0);  // black: no finger
    Bytes t(701, 0xAB);
    char id[40];
    // A failed ASSERT inside the lambda leaves only the lambda, so the checks after it still run
    // and the handle is still released.
    std::string out = enginetest::captured_stdout([&] {
      const int r = QMFVExtract(h, img.data(), nullptr, t.data());
      if (c.ok)
        EXPECT_LT(r, -400) << c.w << "x" << c.hgt;  // too dark, from the detector
      else
        EXPECT_EQ(r, -8) << c.w << "x" << c.hgt;
      // On a supported size the detector reports a black image as 0, where extraction gives an
      // error code.
      EXPECT_EQ(QMFVDetect(h, img.data(), 1), c.ok ? 0 : -8);
      Bytes probe = enginetest::crafted_template(*h, 1);
      ASSERT_EQ(QMFVCacheSet(h, "u", probe.data()), 1);
      if (!c.ok) {
        // The user is in the cache by now, so -8 reports the sensor size and not an unknown name.
        EXPECT_EQ(QMFVCacheVerifyByImage(h, "u", img.data(), nullptr), -8);
        EXPECT_EQ(QMFVCacheIdentifyByImage(h, img.data(), nullptr, id, 40), -8);
        ASSERT_EQ(WriteBitmap(img.data(), static_cast<unsigned>(c.w), static_cast<unsigned>(c.hgt), "s.bmp"),
                  c.w * c.hgt);
        // Wider than the bitmap reader takes: not a supported bitmap (0).
        EXPECT_EQ(QMFVExtractFromFile(h, "s.bmp", nullptr, t.data()), c.w > 32768 ? 0 : -8);
      }
      // Templates, verification and the cache work for every handle.
      EXPECT_EQ(QMFVVerify(h, probe.data(), probe.data()), 100);
      // Identification takes 20 off the raw score and caps the rest: 185 for identical sections
      // leaves 165, reported as 100.
      EXPECT_EQ(QMFVCacheIdentify(h, probe.data(), id, 40), 100);
    });
    EXPECT_EQ(t[0], 0xAB);  // nothing written either way
    // Refused sizes must print nothing; for supported ones the output is not checked.
    if (!c.ok) {
      EXPECT_EQ(out, "");
    }
    QMFVFinal(h);
  }
}

}  // namespace
