// The C++ interface (qmfv.hpp): every type, the error mapping and the batch
// scorer against pair-by-pair verification.
#include <qmfv.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "fvsynth.h"
#include "support/testutil.h"

namespace {

// The tests index these sizes directly: user lists name f0 to f3, and capture 3 serves as the
// probe that was not stored. Changing either number means going through those literals too.
constexpr int kFingers = 4;
constexpr int kCaptures = 4;

// Images and templates are static and made once for the whole suite, because extracting 16
// captures per test would be slow. Tests read them and take copies before altering bytes, so no
// test depends on another having run.
class Hpp : public qmfvtest::TempDirTest {
 protected:
  // Runs once before the first Hpp test. Diagnostics go off first, so that the 16 extractions
  // print nothing. One engine does all the extractions, and the templates outlive it because they
  // hold their own bytes.
  static void SetUpTestSuite() {
    qmfv::set_diagnostics(qmfv::Diagnostics::off);
    fvsynth::Generator g(fvsynth::Params{});
    qmfv::Engine e;
    for (int f = 0; f < kFingers; ++f) {
      images_.emplace_back();
      templates_.emplace_back();
      for (int c = 0; c < kCaptures; ++c) {
        images_[f].push_back(g.capture(f, c).pixels);
        templates_[f].push_back(e.extract(images_[f][c]));
      }
    }
  }
  // Diagnostics are process-wide, so the setting is handed back for suites that run later in the
  // same program.
  static void TearDownTestSuite() { qmfv::set_diagnostics(qmfv::Diagnostics::environment); }

  // Differs from the default capture of finger 0 in its kind alone, so a refusal comes from the
  // kind and not from another finger or seed.
  static std::vector<uint8_t> refused(fvsynth::Kind kind) {
    fvsynth::Params p;
    p.kind = kind;
    return fvsynth::capture(p, 0, 0).pixels;
  }
  // Flattens finger by finger: template f, c lands at index f * 4 + c, so index 5 is finger 1,
  // capture 1 and index 9 is finger 2, capture 1. The batch tests compute their expected order
  // from this.
  static std::vector<qmfv::Template> all() {
    std::vector<qmfv::Template> ts;
    for (auto& row : templates_) ts.insert(ts.end(), row.begin(), row.end());
    return ts;
  }

  // Indexed by finger, then capture, in step with templates_. The pixels are kept because some
  // tests extract or detect again from the same image.
  static std::vector<std::vector<std::vector<uint8_t>>> images_;
  static std::vector<std::vector<qmfv::Template>> templates_;
};
// Static members that are not inline need one definition outside the class, or the program does
// not link.
std::vector<std::vector<std::vector<uint8_t>>> Hpp::images_;
std::vector<std::vector<qmfv::Template>> Hpp::templates_;

// Ownership rules checked at compile time: an engine handle has one holder, so copying must not
// compile, while moving must be possible and must not throw.
static_assert(!std::is_copy_constructible_v<qmfv::Engine>);
static_assert(!std::is_copy_assignable_v<qmfv::Engine>);
static_assert(std::is_nothrow_move_constructible_v<qmfv::Engine>);
static_assert(std::is_nothrow_move_assignable_v<qmfv::Engine>);
// A handler for Error must also catch the detection errors, and a handler for std::runtime_error
// must catch them all the same way.
static_assert(std::is_base_of_v<qmfv::Error, qmfv::DetectionError>);
static_assert(std::is_base_of_v<std::runtime_error, qmfv::Error>);

// The message is built as context, engine text and code, so "extract" with -410 ends in " (-410)".
// The text is compared with the C function's result, so rewording it in the engine does not break
// the test.
TEST(HppError, CarriesCodeAndEngineText) {
  const qmfv::Error e(-410, "extract");
  EXPECT_EQ(e.code(), -410);
  EXPECT_EQ(e.text(), QMFVErrorText(-410));
  EXPECT_EQ(std::string(e.what()), "extract: " + std::string(QMFVErrorText(-410)) + " (-410)");
}

TEST(HppError, RaiseChoosesTheClassByCodeAndFamily) {
  struct Case {
    int code;
    qmfv::Family family;
    const char* expected;
  };
  // The family matters because the C calls reuse small codes: -1 is a template error in general, a
  // database error for the database and a plain error for the cache. Codes such as -414 are
  // distinct enough to mean detection even under the video family.
  const Case cases[] = {
      {-401, qmfv::Family::general, "detection"}, {-414, qmfv::Family::video, "detection"},
      {-415, qmfv::Family::general, "detection"},
      {-440, qmfv::Family::general, "quality"},   {-6, qmfv::Family::cache, "template"},
      {-1, qmfv::Family::general, "template"},    {-1, qmfv::Family::database, "database"},
      {-1, qmfv::Family::cache, "error"},         {-5, qmfv::Family::cache, "user"},
      {-200, qmfv::Family::cache, "user"},        {-300, qmfv::Family::database, "user"},
      {-2, qmfv::Family::general, "database"},    {-302, qmfv::Family::general, "database"},
      {-3, qmfv::Family::database, "database"},   {-3, qmfv::Family::general, "error"},
      {-7, qmfv::Family::video, "video"},         {-8, qmfv::Family::general, "size"},
      {-305, qmfv::Family::general, "database"},  {-306, qmfv::Family::database, "database"},
      {-9, qmfv::Family::cache, "error"},         {-10, qmfv::Family::cache, "error"},
  };
  // Handlers are tried in order, so the base class Error must stay last; placed earlier it would
  // catch the derived classes and report "error" for them. If raise returned without throwing, got
  // would stay empty and the comparison would fail.
  for (const Case& c : cases) {
    std::string got;
    try {
      qmfv::raise(c.code, "x", c.family);
    } catch (const qmfv::DetectionError&) {
      got = "detection";
    } catch (const qmfv::QualityError&) {
      got = "quality";
    } catch (const qmfv::TemplateError&) {
      got = "template";
    } catch (const qmfv::UserError&) {
      got = "user";
    } catch (const qmfv::DatabaseError&) {
      got = "database";
    } catch (const qmfv::VideoStateError&) {
      got = "video";
    } catch (const qmfv::ImageSizeError&) {
      got = "size";
    } catch (const qmfv::Error& e) {
      got = "error";
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(got, c.expected) << "code " << c.code;
  }
  // A result that is not an error passes through unchanged, which lets a call be wrapped in check
  // and its value used directly.
  EXPECT_EQ(qmfv::check(5, "x"), 5);
}

TEST_F(Hpp, TemplateHoldsWholeRecordsOnly) {
  const qmfv::Template& t = templates_[0][0];
  // One capture is a 20-byte header plus a 681-byte record. Byte 15 of the header holds the number
  // of captures, so n captures take 20 + n * 681 bytes.
  EXPECT_EQ(t.size(), 701u);
  EXPECT_EQ(t.captures(), 1);
  EXPECT_EQ(t.quality(), t.bytes()[310]);
  // Captures count from 0, so index 1 is already past the end of a template with one capture.
  EXPECT_THROW((void)t.quality(1), std::out_of_range);
  std::vector<uint8_t> b = t.vector();
  EXPECT_EQ(qmfv::Template::from_bytes(b), t);
  struct Case {
    size_t size;
    int count;
  };
  // Sizes 0 and 19 cannot hold the header, 700 and 702 miss one record by a byte, and 701
  // disagrees with counts 0 and 2. The last case has the exact length for 16 records, 10916 bytes,
  // and is refused for its count.
  for (const Case c : {Case{0, 1}, Case{19, 1}, Case{700, 1}, Case{702, 1}, Case{701, 0}, Case{701, 2},
                       Case{20 + 16 * 681, 16}}) {
    // The header bytes come from a good template, so that size and count are what is wrong with
    // the buffer. The test on c.size keeps the write to byte 15 inside the shorter buffers.
    std::vector<uint8_t> bad(c.size, 0);
    std::copy_n(b.begin(), std::min<size_t>(c.size, 20), bad.begin());
    if (c.size > 15) bad[15] = static_cast<uint8_t>(c.count);
    EXPECT_THROW((void)qmfv::Template::from_bytes(bad), qmfv::TemplateError) << c.size << " " << c.count;
  }
  // A registration template of two captures and its second capture.
  std::vector<uint8_t> two = b;
  // Raising the count and appending the second template without its 20-byte header gives 20 + 2 *
  // 681 = 1382 bytes. Both edits are needed, since a count that disagrees with the length is
  // refused.
  two[15] = 2;
  two.insert(two.end(), templates_[0][1].bytes().begin() + 20, templates_[0][1].bytes().end());
  const qmfv::Template r = qmfv::Template::from_bytes(two);
  EXPECT_EQ(r.captures(), 2);
  // Taking a capture out gives a template that stands alone again, equal to the one whose record
  // was appended, rather than a bare record without a header.
  EXPECT_EQ(r.capture(1), templates_[0][1]);
  EXPECT_EQ(r.quality(1), templates_[0][1].quality());
}

TEST_F(Hpp, TemplateFilesRoundTrip) {
  const qmfv::Template& t = templates_[1][2];
  t.write(path("t.fvt"));
  // The file holds the template's bytes and nothing around them, so C code can read it as it is.
  EXPECT_EQ(qmfvtest::read_file(path("t.fvt")), t.vector());
  EXPECT_EQ(qmfv::Template::read(path("t.fvt")), t);
  EXPECT_THROW((void)qmfv::Template::read(path("missing.fvt")), qmfv::Error);
  qmfvtest::write_file(path("short.fvt"), std::vector<uint8_t>(t.vector().begin(), t.vector().end() - 1));
  EXPECT_THROW((void)qmfv::Template::read(path("short.fvt")), qmfv::TemplateError);
  EXPECT_THROW(t.write(path("no/such/folder/t.fvt")), qmfv::Error);
}

TEST_F(Hpp, ExtractMatchesTheCInterface) {
  qmfv::Engine e;
  // The C call gets a copy, so the image shared by the suite stays as it was made and the later
  // extraction starts from the same pixels.
  std::vector<uint8_t> img = images_[2][1];
  std::vector<uint8_t> c_out(701);
  // Starts zeroed because the record is compared byte for byte below; a field the call leaves
  // alone must not hold stack garbage.
  FingerRegion c_region{};
  ASSERT_EQ(QMFVExtract(e.handle(), img.data(), &c_region, c_out.data()), 701);
  qmfv::Region region;
  const qmfv::Template t = e.extract(images_[2][1], &region);
  EXPECT_EQ(t.vector(), c_out);
  EXPECT_EQ(std::memcmp(&region.record, &c_region, sizeof c_region), 0);
  EXPECT_EQ(e.quality(t), QMFVTemplateQlt(e.handle(), c_out.data()));
  // The file form reads the same image.
  ASSERT_GT(WriteBitmap(images_[2][1].data(), 320, 240, path("cap.bmp").c_str()), 0);
  EXPECT_EQ(e.extract_file(path("cap.bmp")), t);
  EXPECT_THROW((void)e.extract_file(path("missing.bmp")), qmfv::Error);
}

TEST_F(Hpp, ExtractRefusesWithDetectionAndSizeErrors) {
  qmfv::Engine e;
  struct Case {
    fvsynth::Kind kind;
    int code;
  };
  // Each kind must be refused for its own reason, so the code is checked and not just the class.
  // That is why a try block is used here instead of EXPECT_THROW.
  for (const Case c : {Case{fvsynth::Kind::NoFinger, -414}, Case{fvsynth::Kind::TooBright, -410},
                       Case{fvsynth::Kind::TooDark, -411}, Case{fvsynth::Kind::Flat, -412}}) {
    try {
      (void)e.extract(refused(c.kind));
      // Reached only if extract returned. ADD_FAILURE does not leave the test, so the remaining
      // kinds are still tried.
      ADD_FAILURE() << "accepted " << fvsynth::kind_name(c.kind);
    } catch (const qmfv::DetectionError& x) {
      EXPECT_EQ(x.code(), c.code);
    }
    // detect reports a refused image in its code and leaves the pixels empty, where extract
    // throws. Callers of detect therefore have to look at ok() before using the images.
    const qmfv::Detection d = e.detect(refused(c.kind));
    EXPECT_EQ(d.code, c.code);
    EXPECT_FALSE(d.ok());
    EXPECT_TRUE(d.normalised.pixels.empty());
  }
  // A buffer one row short or one row long is a wrong argument, not a bad image, so even detect
  // throws for it.
  EXPECT_THROW((void)e.extract(std::vector<uint8_t>(320 * 239)), std::invalid_argument);
  EXPECT_THROW((void)e.detect(std::vector<uint8_t>(320 * 241)), std::invalid_argument);
  // The buffer fits this engine's 64 x 64 size, so the length check passes and the refusal is
  // about the image size itself.
  qmfv::Engine small(64, 64);
  try {
    (void)small.extract(std::vector<uint8_t>(64 * 64));
    ADD_FAILURE() << "unsupported size accepted";
  } catch (const qmfv::ImageSizeError& x) {
    EXPECT_EQ(x.code(), QMFV_ERR_IMAGE_SIZE);
  }
  EXPECT_THROW((void)small.detect(std::vector<uint8_t>(64 * 64)), qmfv::ImageSizeError);
}

TEST_F(Hpp, DetectGivesTheRegionAndTheExtractionsInputs) {
  qmfv::Engine e;
  const qmfv::Detection d = e.detect(images_[0][0]);
  ASSERT_TRUE(d.ok());
  qmfv::Region r;
  (void)e.extract(images_[0][0], &r);
  EXPECT_EQ(std::memcmp(&d.region.record, &r.record, sizeof r.record), 0);
  EXPECT_LT(d.region.top_at(d.region.left()), d.region.bottom_at(d.region.left()));
  ASSERT_EQ(d.normalised.pixels.size(), 128u * 128u);
  ASSERT_EQ(d.vein_input.pixels.size(), 128u * 128u);
  // The Gabor input is what the engine's detector normalises to.
  FingerDetector* det = DInit(320, 240, 128, 128);
  std::vector<uint8_t> img = images_[0][0], nor(128 * 128);
  FingerRegion fr{};
  ASSERT_EQ(DDetect(det, img.data(), &fr), 0);
  ASSERT_EQ(DNormImage(det, img.data(), &fr, nor.data()), 0);
  DFinal(det);
  EXPECT_EQ(d.normalised.pixels, nor);
  // Guards against both outputs being filled from the same buffer, which the size checks above
  // would not notice.
  EXPECT_NE(d.vein_input.pixels, nor);
}

TEST_F(Hpp, VerifyIsQMFVVerifyAndRefusesOtherTemplates) {
  qmfv::Engine e;
  // Covers all 16 finger pairs, genuine and impostor, always with different captures (0 against
  // 1), and requires the template and the byte overloads to agree.
  for (int f = 0; f < kFingers; ++f)
    for (int g = 0; g < kFingers; ++g) {
      const auto& a = templates_[f][0];
      const auto& b = templates_[g][1];
      EXPECT_EQ(e.verify(a, b), QMFVVerify(e.handle(), a.data(), b.data()));
      EXPECT_EQ(e.verify(a.bytes(), b.bytes()), e.verify(a, b));
    }
  EXPECT_GT(e.verify(templates_[1][0], templates_[1][1]), e.verify(templates_[1][0], templates_[2][1]));
  std::vector<uint8_t> bad = templates_[0][0].vector();
  bad[0] = 'X';
  // The assertion spans the whole expression, so it does not matter whether from_bytes or verify
  // refuses the altered first byte. The next two cases are an empty template and one cut to 700
  // bytes.
  EXPECT_THROW((void)e.verify(qmfv::Template::from_bytes(bad), templates_[0][1]), qmfv::TemplateError);
  EXPECT_THROW((void)e.verify(qmfv::Template(), templates_[0][1]), qmfv::TemplateError);
  EXPECT_THROW((void)e.verify(std::span<const uint8_t>(bad).first(700), templates_[0][1].bytes()),
               qmfv::TemplateError);
}

TEST_F(Hpp, EngineMovesAndParameters) {
  qmfv::Engine a;
  // The raw handle is remembered to follow it through the moves: it must be the same pointer in b
  // and later in c, not a newly made engine.
  QMFVEngine* h = a.handle();
  qmfv::Engine b(std::move(a));
  EXPECT_EQ(b.handle(), h);
  EXPECT_EQ(a.handle(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from state is defined
  qmfv::Engine c(400, 300);
  EXPECT_EQ(c.image_size(), 400u * 300u);
  EXPECT_EQ(qmfv::Engine(0, -1).image_size(), 320u * 240u);  // QMFVInit's defaults
  // c already holds an engine of its own here, so this covers move assignment onto a live handle
  // and not just onto an empty one.
  c = std::move(b);
  EXPECT_EQ(c.handle(), h);
  EXPECT_EQ(c.param(qmfv::Param::verify_threshold), 60);
  c.set_param(qmfv::Param::identify_accept, 90);
  // Read back through the C call on the remembered handle, which shows that the setting reached
  // the engine itself and is not merely kept in the wrapper.
  EXPECT_EQ(QMFVGetParam(h, QMFV_PARAM_IDENTIFY_ACCEPT), 90);
  EXPECT_EQ(c.verify(templates_[0][0], templates_[0][1]),
            QMFVVerify(h, templates_[0][0].data(), templates_[0][1].data()));
}

TEST_F(Hpp, SensorProfilesByNameAndParameter) {
  qmfv::Engine e;
  EXPECT_EQ(e.sensor_profile(), "default");
  EXPECT_EQ(e.set_sensor_profile("auto"), QMFV_PROFILE_AUTO);
  EXPECT_EQ(e.sensor_profile(), "auto");
  EXPECT_EQ(e.param(qmfv::Param::black_level), qmfv::kEstimate);  // estimated: -1 is a value, not an error
  // A refused name must leave the profile in force, which the next line checks.
  EXPECT_THROW(e.set_sensor_profile("purple"), qmfv::Error);
  EXPECT_EQ(e.sensor_profile(), "auto");
  // Setting one of the profile's parameters by hand means the values no longer match the named
  // profile, so its name becomes "custom".
  e.set_param(qmfv::Param::housing_top, 12);
  EXPECT_EQ(e.sensor_profile(), "custom");
  EXPECT_EQ(e.param(qmfv::Param::housing_top), 12);
  e.set_param(qmfv::Param::housing_bottom, qmfv::kEstimate);
  EXPECT_EQ(e.param(qmfv::Param::housing_bottom), qmfv::kEstimate);
  try {
    // The code is checked too, to tell a value out of range from other failures that also arrive
    // as Error.
    e.set_param(qmfv::Param::axial_shift, 51);
    ADD_FAILURE() << "out-of-range value accepted";
  } catch (const qmfv::Error& x) {
    EXPECT_EQ(x.code(), QMFV_ERR_PARAM);
  }
  // Detection under a profile is the engine's: a capture with a housing is
  // refused by the plain detector and accepted under "auto".
  fvsynth::Params p;
  p.kind = fvsynth::Kind::Housing;
  const std::vector<uint8_t> housed = fvsynth::capture(p, 0, 0).pixels;
  qmfv::Engine plain, autop;
  autop.set_sensor_profile("auto");
  // Detection and extraction take separate paths through the wrapper; comparing their region
  // records shows that both follow the profile.
  const qmfv::Detection a = autop.detect(housed);
  EXPECT_TRUE(a.ok()) << a.code;
  qmfv::Region r;
  EXPECT_NO_THROW((void)autop.extract(housed, &r));
  EXPECT_EQ(std::memcmp(&r.record, &a.region.record, sizeof r.record), 0);
  // Asks that detect and extract of the plain engine give the same verdict, whichever it is. The
  // lambda turns a throwing extract into false so that the two can be compared.
  EXPECT_EQ(plain.detect(housed).ok(), [&] {
    try {
      (void)plain.extract(housed);
      return true;
    } catch (const qmfv::Error&) {
      return false;
    }
  }());
}

TEST_F(Hpp, MergeIsQMFVMerge) {
  qmfv::Engine e;
  const std::vector<qmfv::Template> caps(templates_[3].begin(), templates_[3].begin() + 3);
  const qmfv::Template m = e.merge(caps);
  // The C call takes an array of pointers, one per template. The merged result has the length of a
  // single capture, 701 bytes, however many went in.
  const unsigned char* p[] = {caps[0].data(), caps[1].data(), caps[2].data()};
  std::vector<uint8_t> out(701);
  ASSERT_EQ(QMFVMerge(e.handle(), p, 3, out.data()), 701);
  EXPECT_EQ(m.vector(), out);
  EXPECT_THROW((void)e.merge({}), qmfv::TemplateError);
}

TEST_F(Hpp, CacheViewStoresFindsAndRanks) {
  qmfv::Engine e;
  qmfv::Cache cache = e.cache();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.get("nobody"));
  // Looking up or removing an unknown user is an ordinary answer, empty or false; verifying
  // against one further down throws UserError.
  EXPECT_FALSE(cache.remove("nobody"));
  // set returns the number of users after storing, so finger f as a new user gives f + 1.
  for (int f = 0; f < kFingers; ++f) EXPECT_EQ(cache.set("f" + std::to_string(f), templates_[f][0]), size_t(f + 1));
  EXPECT_EQ(cache.users(), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
  EXPECT_EQ(*cache.get("f2"), templates_[2][0]);
  EXPECT_TRUE(cache.contains("f3"));
  const qmfv::Template& probe = templates_[2][3];
  EXPECT_EQ(cache.verify("f2", probe), QMFVCacheVerify(e.handle(), "f2", probe.data()));
  EXPECT_THROW((void)cache.verify("nobody", probe), qmfv::UserError);
  // Ranked identification: every user's verification score, best first.
  std::vector<qmfv::Match> expected;
  for (int f = 0; f < kFingers; ++f)
    expected.push_back({"f" + std::to_string(f), e.verify(templates_[f][0], probe)});
  // The stable sort keeps users with equal scores in the order they were stored. Scores of 0 or
  // less are then dropped from the end, and what is left is cut to the two asked for, so fewer
  // than two may remain.
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.score > b.score; });
  while (!expected.empty() && expected.back().score <= 0) expected.pop_back();
  if (expected.size() > 2) expected.resize(2);
  EXPECT_EQ(cache.identify(probe, 2), expected);
  EXPECT_EQ(cache.identify(probe, 2).front().user, "f2");
  // The engine's own identification.
  char id[40] = {};
  const int s = QMFVCacheIdentify(e.handle(), probe.data(), id, sizeof id);
  const auto best = cache.identify_best(probe);
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, (qmfv::Match{id, s}));
  // The number of threads may change the speed but not the answer: the same user and score must
  // come back.
  e.set_param(qmfv::Param::identify_threads, 3);
  EXPECT_EQ(e.param(qmfv::Param::identify_threads), 3);
  EXPECT_EQ(cache.identify_best(probe), best);
  EXPECT_THROW(e.set_param(qmfv::Param::identify_threads, 0), qmfv::Error);
  // An empty name and one with an equals sign are refused as user names.
  for (const char* bad : {"", "a=b"}) EXPECT_THROW(cache.set(bad, probe), qmfv::UserError) << bad;
  // The explicit length keeps the zero byte inside the name; from a plain literal the view would
  // end after "a" and the name would be accepted.
  EXPECT_THROW(cache.set(std::string_view("a\0b", 3), probe), qmfv::UserError);
  EXPECT_TRUE(cache.remove("f2"));
  EXPECT_EQ(cache.size(), 3u);
  cache.save(path("c.bin"));
  qmfv::Engine other;
  // Loaded into a second engine, so the users can only have come from the file. load returns how
  // many it read, three after f2 was removed.
  EXPECT_EQ(other.cache().load(path("c.bin")), 3u);
  EXPECT_EQ(other.cache().users(), cache.users());
  EXPECT_THROW((void)other.cache().load(path("missing.bin")), qmfv::Error);
  const std::vector<uint8_t> whole = qmfvtest::read_file(path("c.bin"));
  ASSERT_GT(whole.size(), 100u);
  // Keeps the first 100 bytes, so the file starts properly and then breaks off. It must be
  // reported as damaged, unlike a missing file.
  qmfvtest::write_file(path("cut.bin"), std::vector<uint8_t>(whole.begin(), whole.begin() + 100));
  try {
    (void)other.cache().load(path("cut.bin"));
    ADD_FAILURE() << "a cut cache file loaded";
  } catch (const qmfv::Error& x) {
    EXPECT_EQ(x.code(), QMFV_ERR_DAMAGED);
  }
  EXPECT_EQ(other.cache().users(), cache.users());  // unchanged by the refused file
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  // An empty cache still makes a valid file: loading it gives 0 users and no error.
  cache.save(path("empty.bin"));
  EXPECT_EQ(other.cache().load(path("empty.bin")), 0u);
}

TEST_F(Hpp, RegistrationTemplatesScoreTheirBestCapture) {
  qmfv::Engine e;
  // Captures 0 and 2 of finger 1 as one registration template.
  std::vector<uint8_t> two = templates_[1][0].vector();
  // Same construction as above: count 2 in byte 15, then the second template's record without its
  // header.
  two[15] = 2;
  two.insert(two.end(), templates_[1][2].bytes().begin() + 20, templates_[1][2].bytes().end());
  e.cache().set("reg", qmfv::Template::from_bytes(two));
  e.cache().set("other", templates_[2][0]);
  // Captures 1 and 3 are the ones not registered, so the probe is never compared with itself.
  for (int c : {1, 3}) {
    const qmfv::Template& probe = templates_[1][c];
    // The stored user scores as the better of its captures, not their mean or sum.
    const int best = std::max(e.verify(templates_[1][0], probe), e.verify(templates_[1][2], probe));
    EXPECT_EQ(e.cache().verify("reg", probe), best);
    EXPECT_EQ(QMFVCacheVerify(e.handle(), "reg", probe.data()), -1);  // the C call refuses them
    const auto ranked = e.cache().identify(probe, 1);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked.front(), (qmfv::Match{"reg", best}));
  }
}

TEST_F(Hpp, CacheWalkPassesCallbackExceptionsOn) {
  qmfv::Engine e;
  e.cache().set("a", templates_[0][0]);
  e.cache().set("b", templates_[1][0]);
  int calls = 0;
  // Two users are stored so that a walk going on after the exception would show as a second call.
  // The exception must arrive with its own type, not turned into an engine error.
  EXPECT_THROW(e.cache().for_all([&](std::string_view, std::span<const uint8_t>) {
    ++calls;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

TEST_F(Hpp, DatabaseViewRegistersAndIdentifies) {
  // The third argument names the database file; it lies in the test's temporary folder, so each
  // run starts with no users.
  qmfv::Engine e(320, 240, path("users.db"));
  EXPECT_EQ(e.db_path(), path("users.db"));
  EXPECT_TRUE(e.has_database());
  qmfv::Database db = e.database();
  EXPECT_EQ(db.size(), 0u);
  for (int f = 0; f < kFingers; ++f) {
    // Captures 0 to 2 are enrolled and capture 3 is held back as the probe.
    const std::vector<qmfv::Template> caps(templates_[f].begin(), templates_[f].begin() + 3);
    EXPECT_TRUE(db.enrol("f" + std::to_string(f), caps));
  }
  // Enrolling a name that exists returns false and does not throw, and get below still finds the
  // first captures.
  EXPECT_FALSE(db.enrol("f0", std::vector<qmfv::Template>(templates_[0].begin(), templates_[0].begin() + 3)));
  EXPECT_EQ(db.users(), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
  EXPECT_EQ(db.get("f1"), std::vector<qmfv::Template>(templates_[1].begin(), templates_[1].begin() + 3));
  EXPECT_TRUE(db.get("nobody").empty());
  EXPECT_TRUE(db.contains("f1"));
  EXPECT_FALSE(db.contains("nobody"));
  const qmfv::Template& probe = templates_[1][3];
  EXPECT_EQ(db.verify("f1", probe), QMFVDBVerify(e.handle(), probe.data(), "f1"));
  EXPECT_THROW((void)db.verify("nobody", probe), qmfv::UserError);
  const auto ranked = db.identify(probe, 3);
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(ranked.front(), (qmfv::Match{"f1", db.verify("f1", probe)}));
  for (size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].score, ranked[i].score);
  char id[40] = {};
  // Both calls must name the same user with the same score, with 80 and 95 passed to the C call.
  const int s = QMFVDBIdentify(e.handle(), probe.data(), id, 80, 95);
  EXPECT_EQ(*db.identify_best(probe), (qmfv::Match{id, s}));
  // Three captures were enrolled, yet the class template holds one.
  ASSERT_TRUE(db.class_template("f1"));
  EXPECT_EQ(db.class_template("f1")->captures(), 1);
  EXPECT_FALSE(db.class_template("nobody"));
  // Comes after the score comparisons, because learning may change what is stored for f1.
  EXPECT_GT(db.learn("f1", probe), 0);
  e.set_param(qmfv::Param::db_busy_timeout_ms, 250);
  EXPECT_EQ(e.param(qmfv::Param::db_busy_timeout_ms), 250);
  {
    // Leaving the block without commit undoes the removal. Inside it the change is already
    // visible, so contains has to be checked on both sides of the brace.
    auto tx = db.transaction();
    EXPECT_TRUE(db.remove("f2"));
    EXPECT_FALSE(db.contains("f2"));
  }  // rolled back
  EXPECT_TRUE(db.contains("f2"));
  {
    auto tx = db.transaction();
    EXPECT_TRUE(db.remove("f2"));
    tx.commit();
  }
  EXPECT_FALSE(db.contains("f2"));
  EXPECT_FALSE(db.remove("f2"));
  // A name of 40 characters is refused as a DatabaseError here, not as the UserError the cache
  // raises for bad names.
  EXPECT_THROW(db.enrol(std::string(40, 'x'), std::vector<qmfv::Template>(1, probe)), qmfv::DatabaseError);
  db.clear();
  EXPECT_EQ(db.size(), 0u);
}

TEST_F(Hpp, EngineWithoutDatabaseRaisesDatabaseError) {
  qmfv::Engine e;  // empty path: no database
  EXPECT_FALSE(e.has_database());
  // A path of 256 characters leaves the engine without a database, but constructing it does not
  // throw.
  EXPECT_FALSE(qmfv::Engine(320, 240, std::string(256, 'x')).has_database());
  // The throw may come from database() or from the call on the view; the assertion covers both.
  EXPECT_THROW((void)e.database().users(), qmfv::DatabaseError);
  EXPECT_THROW((void)e.database().enrol("a", std::vector<qmfv::Template>(1, templates_[0][0])),
               qmfv::DatabaseError);
  EXPECT_THROW((void)e.database().identify(templates_[0][0]), qmfv::DatabaseError);
}

TEST_F(Hpp, VideoSessionsEnrolVerifyAndIdentify) {
  fvsynth::Generator g(fvsynth::Params{});
  qmfv::Engine e;
  qmfv::VideoSession v = e.video();
  // Finishing a session that was never started is a state error.
  EXPECT_THROW((void)v.finish_enrol(), qmfv::VideoStateError);
  v.enrol("alice");
  int taken = 0;
  for (const fvsynth::Image& f : g.frames(0, 0, 12)) {
    const qmfv::Frame r = v.on_frame(f.pixels);
    // The frame that fills the session is itself stored, so full counts like taken. The total must
    // match both finish_enrol and the captures of the stored template.
    if (r == qmfv::Frame::taken || r == qmfv::Frame::full) ++taken;
    if (r == qmfv::Frame::full) break;
  }
  ASSERT_GT(taken, 0);
  // Finishing the wrong kind of session throws but leaves the enrolment running, as the successful
  // finish_enrol on the next line shows.
  EXPECT_THROW((void)v.finish_verify(), qmfv::VideoStateError);
  EXPECT_EQ(v.finish_enrol(), taken);
  EXPECT_EQ(e.cache().get("alice")->captures(), taken);
  v.verify("alice");
  // Feeds captures 1 to 3 and stops early once the session is sure. The finger is the one alice
  // enrolled with, since both generators use the same default parameters.
  for (int c = 1; c < 4; ++c)
    if (v.on_frame(images_[0][c]) == qmfv::Frame::sure) break;
  EXPECT_GT(v.finish_verify(), 0);
  // alice is still in the cache, so the identification has two users to choose between.
  e.cache().set("bob", templates_[1][0]);
  v.identify();
  for (int c = 1; c < 4; ++c)
    if (v.on_frame(images_[1][c]) == qmfv::Frame::sure) break;
  const auto who = v.finish_identify();
  ASSERT_TRUE(who);
  EXPECT_EQ(who->user, "bob");
  // Checked after the last session has finished: the frame is unused, and last_code still tells
  // why the detector refused it.
  EXPECT_EQ(v.on_frame(refused(fvsynth::Kind::NoFinger)), qmfv::Frame::unused);
  EXPECT_EQ(v.last_code(), -414);
  EXPECT_THROW(v.verify("nobody"), qmfv::UserError);
  EXPECT_THROW((void)v.on_frame(std::vector<uint8_t>(10)), std::invalid_argument);
}

TEST_F(Hpp, BatchScorerEqualsPairByPair) {
  const std::vector<qmfv::Template> ts = all();
  const std::vector<qmfv::Template> probes(ts.begin(), ts.begin() + 10);
  qmfv::Engine e;
  std::vector<int> expected;
  // Sets the expected layout, one row per probe: probe p against gallery entry g is at p * 16 + g,
  // 160 scores in all. The gallery template is the first argument of QMFVVerify and the probe the
  // second.
  for (const auto& p : probes)
    for (const auto& g : ts) expected.push_back(QMFVVerify(e.handle(), g.data(), p.data()));
  // Covers one thread, several, 0 and more threads than there are probes; the scores and their
  // order must not depend on it.
  for (unsigned threads : {1u, 3u, 0u, 64u})
    EXPECT_EQ(qmfv::score_matrix(probes, ts, threads), expected) << threads << " threads";
  EXPECT_TRUE(qmfv::score_matrix(std::span<const qmfv::Template>(), ts).empty());
  // Into a caller's buffer: the same numbers; a buffer of another size is
  // refused before anything is written.
  const auto ps = std::vector<std::span<const uint8_t>>{probes[0].bytes(), probes[1].bytes()};
  const auto gs = std::vector<std::span<const uint8_t>>{ts[0].bytes(), ts[5].bytes(), ts[9].bytes()};
  // Two probes by three gallery entries need 6 cells. The fill value -7 makes a cell that was not
  // written stand out.
  std::vector<int> into(6, -7);
  qmfv::score_matrix_into(into, ps, gs, 2);
  EXPECT_EQ(into, qmfv::score_matrix(ps, gs, 1));
  std::vector<int> small(5, -7);
  EXPECT_THROW(qmfv::score_matrix_into(small, ps, gs), std::invalid_argument);
  EXPECT_EQ(small, std::vector<int>(5, -7));
  // Three templates make 3 * 2 / 2 = 3 pairs, so the buffer of 5 used below is refused here as
  // well.
  std::vector<int> pairs(3, -7);
  qmfv::score_pairs_into(pairs, gs, 2);
  EXPECT_EQ(pairs, qmfv::score_pairs(gs, 1));
  EXPECT_THROW(qmfv::score_pairs_into(small, gs), std::invalid_argument);
  // A template of another kind scores -1, as QMFVVerify gives it.
  std::vector<uint8_t> bad = ts[0].vector();
  // Length and count stay right, so from_bytes accepts the altered template and the scorer is the
  // one to judge it. One such template gives a -1 in its cell and does not stop the batch.
  bad[3] = 9;
  const std::vector<qmfv::Template> odd{qmfv::Template::from_bytes(bad)};
  EXPECT_EQ(qmfv::score_matrix(odd, odd, 1), std::vector<int>{-1});
  // A row of the wrong length is different: it throws, since it is not a whole template.
  std::vector<uint8_t> shorter(700);
  const std::span<const uint8_t> rows[] = {shorter};
  EXPECT_THROW((void)qmfv::score_matrix(rows, rows), qmfv::TemplateError);
}

TEST_F(Hpp, PairScorerScoresEachUnorderedPairOnce) {
  const std::vector<qmfv::Template> ts = all();
  qmfv::Engine e;
  // Pairs run (0,1), (0,2) up to (14,15), with the lower index as the first argument: 16 * 15 / 2
  // = 120 scores, none of a template with itself.
  std::vector<int> expected;
  for (size_t i = 0; i < ts.size(); ++i)
    for (size_t j = i + 1; j < ts.size(); ++j) expected.push_back(QMFVVerify(e.handle(), ts[i].data(), ts[j].data()));
  for (unsigned threads : {1u, 5u, 0u}) EXPECT_EQ(qmfv::score_pairs(ts, threads), expected) << threads;
  // A single template has no partner, so the result is empty and not an error.
  EXPECT_TRUE(qmfv::score_pairs(std::span<const qmfv::Template>(ts).first(1)).empty());
}

TEST(HppDiagnostics, CallbackReceivesEngineLines) {
  std::vector<std::string> lines;
  // The lambda captures nothing, so the vector travels through the context pointer and is cast
  // back inside.
  qmfv::set_diagnostics(
      [](void* ctx, int, const char* subsystem, const char* line) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(subsystem) + ": " + line);
      },
      &lines);
  {
    qmfv::Engine e;
    fvsynth::Params p;
    p.kind = fvsynth::Kind::TooBright;
    EXPECT_THROW((void)e.extract(fvsynth::capture(p, 0, 0).pixels), qmfv::DetectionError);
  }
  // The callback holds a pointer to the local vector, so it must be taken out before the test
  // returns; a later engine line would otherwise write to a dead object.
  qmfv::set_diagnostics(qmfv::Diagnostics::off);
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(qmfv::version(), QMFVVersion(nullptr, nullptr, nullptr));
}

}  // namespace
