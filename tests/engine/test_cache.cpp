// Template cache: storing, reading, identification, the cache file, and the
// bad inputs a cache must survive.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "engine/handle.h"
#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::crafted_template;
using enginetest::EngineTest;
using enginetest::with_gabor_score;

// Shared ground for the cache tests: a handle whose database lives in a temporary folder and one
// probe template. Stored templates are mostly made as known distances from that probe, so the
// expected scores can be worked out by hand.
class CacheTest : public EngineTest {
 protected:
  // The base SetUp must run first, because crafted_template copies the header of the open handle
  // `h`.
  void SetUp() override {
    EngineTest::SetUp();
    probe = crafted_template(*h, 1);
  }
  // A template scoring `score` against the probe (Gabor only, so the score
  // must lie outside 31..119 unless the vein part is wanted too).
  Bytes scoring(int score, uint64_t seed = 9) { return with_gabor_score(*h, probe, score, seed); }
  // Searches the cache with the probe. With no argument it passes a null id buffer, for tests that
  // care about the score alone.
  int identify(char* out = nullptr, int size = 40) {
    return QMFVCacheIdentify(h, probe.data(), out, size);
  }
  Bytes probe;
};

// Before the first store the handle has no cache at all, and that reads differently from a cache
// lacking the id. Here delete, verify and learn return 0, while with a cache present a missing id
// gives -1 from delete and -200 from verify and learn.
TEST_F(CacheTest, AbsentCacheReadsAsEmpty) {
  char id[40] = "untouched";
  EXPECT_EQ(QMFVCacheCount(h), 0);
  Bytes out(701, 0);
  EXPECT_EQ(QMFVCacheGet(h, "a", out.data(), 701), 0);
  EXPECT_EQ(QMFVCacheDel(h, "a"), 0);
  EXPECT_EQ(QMFVCacheVerify(h, "a", probe.data()), 0);
  EXPECT_EQ(QMFVCacheLearn(h, "a", nullptr), 0);
  EXPECT_EQ(QMFVCacheSaveToFile(h, "c.bin"), 0);
  EXPECT_EQ(identify(id), 0);
  EXPECT_STREQ(id, "untouched");
  Bytes img(320 * 240, 128);
  EXPECT_EQ(QMFVCacheVerifyByImage(h, "a", img.data(), nullptr), 0);
  EXPECT_EQ(QMFVCacheIdentifyByImage(h, img.data(), nullptr, id, 40), 0);
  EXPECT_EQ(QMFVCacheForAll(h, [](QMFVEngine*, int, const char*, const unsigned char*, int, void*) { return 1; },
                            nullptr),
            0);
  EXPECT_EQ(QMFVCacheReset(h), 0);
}

TEST_F(CacheTest, SetReplacesGetCopiesDelRemoves) {
  // QMFVCacheSet returns the number of users after the call. Alice gives 1, bob gives 2, and
  // storing alice again replaces her template, so the result stays 2.
  const Bytes a = crafted_template(*h, 2);
  const Bytes b = crafted_template(*h, 3);
  EXPECT_EQ(QMFVCacheSet(h, "alice", a.data()), 1);
  EXPECT_EQ(QMFVCacheSet(h, "bob", a.data()), 2);
  EXPECT_EQ(QMFVCacheSet(h, "alice", b.data()), 2);
  EXPECT_EQ(QMFVCacheCount(h), 2);
  Bytes out(800, 0);
  // A single-capture template is 701 bytes, so a buffer of 700 is one byte short and gives -4.
  EXPECT_EQ(QMFVCacheGet(h, "alice", out.data(), 700), -4);
  EXPECT_EQ(QMFVCacheGet(h, "alice", out.data(), 701), 701);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin()));
  EXPECT_EQ(QMFVCacheGet(h, "alice", nullptr, 701), -3);
  EXPECT_EQ(QMFVCacheGet(h, "alice", nullptr, 10), -4);  // the size is checked first
  EXPECT_EQ(QMFVCacheGet(h, "carol", out.data(), 701), 0);
  EXPECT_EQ(QMFVCacheDel(h, "carol"), -1);
  EXPECT_EQ(QMFVCacheDel(h, "alice"), 1);
  EXPECT_EQ(QMFVCacheGet(h, "alice", out.data(), 701), 0);
  EXPECT_EQ(QMFVCacheReset(h), 0);
  EXPECT_EQ(QMFVCacheCount(h), 0);
}

TEST_F(CacheTest, RegistrationTemplatesAreStoredWhole) {
  // The probe sits in the middle, between captures that score 25 and 28, so the search has to look
  // past the first capture to find it.
  const Bytes reg = enginetest::registration({scoring(25, 1), probe, scoring(28, 2)});
  // A template is a 20-byte header plus 681 bytes per capture: 20 + 3 * 681 = 2063. With one
  // capture the same sum gives 701.
  ASSERT_EQ(reg.size(), 2063u);
  EXPECT_EQ(QMFVCacheSet(h, "reg", reg.data()), 1);
  Bytes out(4000, 0);
  EXPECT_EQ(QMFVCacheGet(h, "reg", out.data(), 4000), 2063);
  EXPECT_TRUE(std::equal(reg.begin(), reg.end(), out.begin()));
  // The header comparison of verification includes the capture count ...
  EXPECT_EQ(QMFVCacheVerify(h, "reg", probe.data()), -1);
  // ... identification does not compare headers: the identical capture wins.
  char id[40] = {};
  // The middle capture equals the probe and scores 185. Identification reports the score less 20,
  // capped at 100, so 165 becomes 100. The other two captures alone would have given 5 and 8.
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "reg");
}

TEST_F(CacheTest, ForeignHeadersAreStoredButNotVerified) {
  // The cache does not check templates; verification compares headers,
  // identification does not.
  Bytes t = probe;
  // Changes the first four header bytes and leaves the capture data as it was, so the header is
  // the one thing that can make verification fail.
  std::memcpy(t.data(), "XYZ", 3);
  t[3] = 7;
  ASSERT_EQ(QMFVCacheSet(h, "foreign", t.data()), 1);
  EXPECT_EQ(QMFVCacheVerify(h, "foreign", probe.data()), -1);
  char id[40] = {};
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "foreign");
  Bytes out(701, 0);
  EXPECT_EQ(QMFVCacheGet(h, "foreign", out.data(), 701), 701);
  EXPECT_EQ(out, t);
}

TEST_F(CacheTest, CaptureCountsTheEngineDoesNotMakeAreRefused) {
  // Exactly as many bytes as 15 captures need: a read of more would be seen
  // by the address sanitizer.
  std::vector<Bytes> caps(15, probe);
  // 15 is the largest capture count the cache takes: 20 + 15 * 681 = 10235 bytes.
  const Bytes reg15 = enginetest::registration(caps);
  ASSERT_EQ(reg15.size(), 10235u);
  EXPECT_EQ(QMFVCacheSet(h, "fifteen", reg15.data()), 1);
  Bytes t = probe;
  for (int n : {0, 16, 255}) {
    // Byte 15 of the header holds the capture count. The buffer stays 701 bytes long, so the store
    // has to refuse a count of 16 or 255 before it uses that count as a length to copy.
    t[15] = static_cast<uint8_t>(n);
    EXPECT_EQ(QMFVCacheSet(h, "bad", t.data()), -6) << n;
  }
  EXPECT_EQ(QMFVCacheCount(h), 1);
}

TEST_F(CacheTest, IdsWithEqualsSignOrEmptyAreRefused) {
  const Bytes a = crafted_template(*h, 4);
  ASSERT_EQ(QMFVCacheSet(h, "a", a.data()), 1);
  const int before = QMFVCacheCount(h);
  // A saved entry is the id, an equals sign and then the template, so an id such as "a=b" could
  // not be told from user "a" with other data. The calls answer such an id with different codes:
  // -5 from set, 0 from get, -200 from verify and learn, -1 from delete.
  for (const char* id : {"a=b", "=", "", "x=", "a=b=c"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(QMFVCacheSet(h, id, a.data()), -5) << id;
    // The refusal is told by the return code alone; nothing may be printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(QMFVCacheCount(h), before);
    Bytes out(3000, 0);
    EXPECT_EQ(QMFVCacheGet(h, id, out.data(), 3000), 0) << id;
    EXPECT_EQ(QMFVCacheVerify(h, id, probe.data()), -200) << id;
    EXPECT_EQ(QMFVCacheLearn(h, id, nullptr), -200) << id;
    EXPECT_EQ(QMFVCacheDel(h, id), -1) << id;
  }
  // "a" itself is untouched.
  Bytes out(701, 0);
  EXPECT_EQ(QMFVCacheGet(h, "a", out.data(), 701), 701);
  EXPECT_EQ(out, a);
}

TEST_F(CacheTest, IdLengths) {
  // The lengths lie on both sides of two limits. 39 characters and a terminator fill 40 bytes, and
  // 79 with a terminator fill 80, so 40 and 80 characters are the first lengths that no longer
  // fit.
  const std::string id39(39, 'n'), id40(40, 'f'), id79(79, 's'), id80(80, 'e'), id1000(1000, 'k');
  for (const std::string* id : {&id39, &id40, &id79, &id80, &id1000})
    ASSERT_GT(QMFVCacheSet(h, id->c_str(), probe.data()), 0);
  EXPECT_EQ(QMFVCacheCount(h), 5);
  Bytes out(701, 0);
  EXPECT_EQ(QMFVCacheGet(h, id1000.c_str(), out.data(), 701), 701);
  EXPECT_EQ(QMFVCacheVerify(h, id40.c_str(), probe.data()), 100);
  // Only the 39-character id is reported by identification; it is cut to
  // the caller's buffer and always terminated.
  char buf[48];
  // The '#' filling shows which bytes a call wrote, since the ids hold no such character.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(identify(buf, 40), 100);
  EXPECT_EQ(std::string(buf), id39);
  std::memset(buf, '#', sizeof buf);
  // A size of 5 leaves room for four characters and the terminator, so the byte at index 5 must
  // keep its filling.
  EXPECT_EQ(identify(buf, 5), 100);
  EXPECT_STREQ(buf, "nnnn");
  EXPECT_EQ(buf[5], '#');
  std::memset(buf, '#', sizeof buf);
  // With a size of zero or less, or a null buffer, no id is written, but the score still comes
  // back.
  EXPECT_EQ(identify(buf, 0), 100);
  EXPECT_EQ(identify(buf, -7), 100);
  EXPECT_EQ(identify(nullptr, 40), 100);
  EXPECT_EQ(buf[0], '#');
  // QMFVCacheForAll reads ids into 80 bytes: up to 79 characters.
  std::vector<std::string> seen;
  QMFVCacheForAll(
      h,
      [](QMFVEngine*, int, const char* id, const unsigned char*, int, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(id);
        return 0;
      },
      &seen);
  // Ids too long for the 80 bytes are left out rather than cut, so the callback is not given a
  // shortened name that belongs to no user.
  EXPECT_EQ(seen, (std::vector<std::string>{id39, id40, id79}));
}

TEST_F(CacheTest, IdentifyThresholdsAndClamping) {
  // The reported value is the score less 20, capped at 100: 25 gives 5, while 125 gives 105 and so
  // 100. A score of 20 is the lowest that counts and reports 0, the same number as when nobody is
  // found, so there the id buffer is what tells the two apart.
  const struct {
    int score;
    int reported;  // -1: nobody reported
  } cases[] = {{19, -1}, {20, 0}, {25, 5}, {-30, -1}, {185, 100}, {125, 100}};
  for (const auto& c : cases) {
    // Each case needs a cache with a single user, or the user of an earlier case could win.
    QMFVCacheReset(h);
    ASSERT_EQ(QMFVCacheSet(h, "only", scoring(c.score).data()), 1);
    char id[40] = "untouched";
    const int r = identify(id);
    if (c.reported < 0) {
      EXPECT_EQ(r, 0) << c.score;
      EXPECT_STREQ(id, "untouched");
    } else {
      EXPECT_EQ(r, c.reported) << c.score;
      EXPECT_STREQ(id, "only");
    }
  }
}

TEST_F(CacheTest, BestUserWinsEarlierOnTiesSortChangesTheOrder) {
  QMFVCacheSet(h, "low", scoring(22, 1).data());
  QMFVCacheSet(h, "b", probe.data());
  QMFVCacheSet(h, "a", probe.data());
  QMFVCacheSet(h, "mid", scoring(28, 2).data());
  char id[40] = {};
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "b");  // storing order: b before a, and 185 >= 95 stops the walk
  // Sorting returns the number of users. Ascending order is a, b, low, mid, so "a" is now the
  // first perfect match; descending order puts "b" ahead of it again.
  EXPECT_EQ(QMFVCacheSort(h, 1), 4);
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "a");
  EXPECT_EQ(QMFVCacheSort(h, -1), 4);
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "b");
  // Without the two perfect users the best of the rest is reported.
  QMFVCacheDel(h, "a");
  QMFVCacheDel(h, "b");
  // "mid" scores 28 and "low" 22, so the best reported value is 28 - 20 = 8.
  EXPECT_EQ(identify(id), 8);
  EXPECT_STREQ(id, "mid");
}

TEST_F(CacheTest, IdentifyStopsAtTheFirstUserReachingAccept) {
  QMFVCacheSet(h, "first", probe.data());
  QMFVCacheSet(h, "second", probe.data());
  // Parameter 2 is the score at which the search stops. An identical template reaches 185, so 200
  // makes the search go on to "second" and compare the tie itself.
  ASSERT_EQ(QMFVSetParam(h, 2, 200), 200);  // nobody reaches accept: ties keep the first
  char id[40] = {};
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "first");
  // A user that is not better than the best so far never replaces it.
  QMFVCacheReset(h);
  // Different seeds flip different bits, so the two templates differ although both score 28. The
  // accept level of 200 is still set after the reset.
  QMFVCacheSet(h, "x", scoring(28, 3).data());
  QMFVCacheSet(h, "y", scoring(28, 4).data());
  EXPECT_EQ(identify(id), 8);
  EXPECT_STREQ(id, "x");
}

TEST_F(CacheTest, ForAllSumsUntilANegativeResult) {
  QMFVCacheSet(h, "u1", probe.data());
  QMFVCacheSet(h, "u2", probe.data());
  QMFVCacheSet(h, "u3", probe.data());
  struct Ctx {
    std::vector<int> positions;
    // No position is -1, so by default the callback never asks to stop.
    int stop_at = -1;
  } ctx;
  auto cb = [](QMFVEngine* e, int p, const char* id, const unsigned char* t, int size, void* c) {
    auto* x = static_cast<Ctx*>(c);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(size, 701);
    EXPECT_EQ(std::memcmp(t, "QFV", 3), 0);
    EXPECT_EQ(id[0], 'u');
    x->positions.push_back(p);
    // Returning 10 plus the position makes the sum show which users were counted: 10 + 11 + 12 for
    // all three.
    return p == x->stop_at ? -1 : 10 + p;
  };
  EXPECT_EQ(QMFVCacheForAll(h, cb, &ctx), 10 + 11 + 12);
  EXPECT_EQ(ctx.positions, (std::vector<int>{0, 1, 2}));
  ctx.positions.clear();
  ctx.stop_at = 1;
  // Position 1 returns -1, which ends the walk. The negative value is not added, so the sum is the
  // 10 of position 0.
  EXPECT_EQ(QMFVCacheForAll(h, cb, &ctx), 10);
  // A null callback is a null required argument, with or without a cache.
  EXPECT_EQ(QMFVCacheForAll(h, nullptr, nullptr), -3);
  QMFVCacheReset(h);
  EXPECT_EQ(QMFVCacheForAll(h, nullptr, &ctx), -3);
  // A new handle has no cache yet. A valid callback would give 0 there, so -3 shows that the
  // callback is checked before the cache is.
  QMFVEngine* fresh = QMFVInit(0, 0, path("fresh.db").c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(QMFVCacheForAll(fresh, nullptr, nullptr), -3);
  QMFVFinal(fresh);
}

// Every lookup by id reads the entry of that id, in storing order and in
// either sorted order (sorting "b", "a" ascending puts "a" first).
TEST_F(CacheTest, LookupsByIdReadTheNamedUserInEveryOrder) {
  const Bytes tb = enginetest::synth_template(h, 3, 1);
  const Bytes ta = enginetest::synth_template(h, 4, 0);
  const Bytes pb = enginetest::synth_template(h, 3, 2);
  ASSERT_FALSE(tb.empty() || ta.empty() || pb.empty());
  const int want = QMFVVerify(h, tb.data(), pb.data());
  // The two stored users must score differently against `pb`; with equal scores a lookup that read
  // the wrong entry would go unnoticed.
  ASSERT_NE(want, QMFVVerify(h, ta.data(), pb.data()));
  const Bytes img = enginetest::synth_image(3, 0);
  // Each call gets its own copy of the image, so whatever the engine does to the pixels cannot
  // change the next result.
  auto by_image = [&] {
    Bytes px = img;
    int r = 0;
    enginetest::captured_stdout([&] { r = QMFVCacheVerifyByImage(h, "b", px.data(), nullptr); });
    return r;
  };
  ASSERT_EQ(QMFVCacheSet(h, "b", tb.data()), 1);
  ASSERT_EQ(QMFVCacheSet(h, "a", ta.data()), 2);
  const int want_image = by_image();
  // 0 keeps the storing order, and the other values sort up, down and up again. The wanted scores
  // were taken before the first sort, so a position left stale by sorting shows up as another
  // user's data.
  for (int order : {0, 1, -1, 1}) {
    if (order != 0) {
      ASSERT_EQ(QMFVCacheSort(h, order), 2);
    }
    Bytes out(701, 0);
    EXPECT_EQ(QMFVCacheGet(h, "b", out.data(), 701), 701) << order;
    EXPECT_EQ(out, tb) << order;
    EXPECT_EQ(QMFVCacheGet(h, "a", out.data(), 701), 701) << order;
    EXPECT_EQ(out, ta) << order;
    EXPECT_EQ(QMFVCacheVerify(h, "b", pb.data()), want) << order;
    EXPECT_EQ(by_image(), want_image) << order;
    EXPECT_EQ(QMFVVideoPrepareForVerify(h, "b"), 0) << order;
    // Preparing a video verification puts the named user's template in the handle, where it can be
    // compared byte for byte.
    EXPECT_EQ(h->video_registered, tb) << order;
  }
}

// The cache refuses to store an empty id, but a cache file written by an
// older program may hold one: that user can be read, verified, learnt and
// deleted like any other.
TEST_F(CacheTest, AnEmptyIdFromAnOlderFileIsReachableButNeverStored) {
  const Bytes t = enginetest::synth_template(h, 3, 1);
  const Bytes p = enginetest::synth_template(h, 3, 2);
  ASSERT_FALSE(t.empty() || p.empty());
  // The list functions are used directly because QMFVCacheSet would refuse the empty id. The entry
  // goes between ordinary users, so reaching it takes a real lookup and not just reading the first
  // or last position.
  StringList* old = slstCreate(nullptr);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(slstSetBufferValue(old, "u1", probe.data(), 701), 1);
  ASSERT_EQ(slstSetBufferValue(old, "", t.data(), 701), 2);
  ASSERT_EQ(slstSetBufferValue(old, "u2", probe.data(), 701), 3);
  ASSERT_EQ(slstSetBufferValue(old, "u3", probe.data(), 701), 4);
  ASSERT_GT(slstSaveToRawFile(old, "old.bin"), 0);
  slstFree(old);
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "old.bin"), 4);
  Bytes out(701, 0);
  EXPECT_EQ(QMFVCacheGet(h, "", out.data(), 701), 701);
  EXPECT_EQ(out, t);
  EXPECT_EQ(QMFVCacheVerify(h, "", p.data()), QMFVVerify(h, t.data(), p.data()));
  EXPECT_EQ(QMFVCacheLearn(h, "", nullptr), 0);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, ""), 0);
  EXPECT_EQ(h->video_registered, t);
  EXPECT_EQ(QMFVCacheSet(h, "", t.data()), -5);
  EXPECT_EQ(QMFVCacheCount(h), 4);
  // Delete returns the number of users left, here 3 of 4.
  EXPECT_EQ(QMFVCacheDel(h, ""), 3);
  // Once deleted it is gone like any other user.
  EXPECT_EQ(QMFVCacheGet(h, "", out.data(), 701), 0);
  EXPECT_EQ(QMFVCacheVerify(h, "", p.data()), -200);
  EXPECT_EQ(QMFVCacheLearn(h, "", nullptr), -200);
  EXPECT_EQ(QMFVCacheDel(h, ""), -1);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, ""), -200);
}

TEST_F(CacheTest, LearnNeverChangesTheCache) {
  QMFVCacheSet(h, "u", probe.data());
  EXPECT_EQ(QMFVCacheLearn(h, "u", probe.data()), 0);
  EXPECT_EQ(QMFVCacheLearn(h, "v", probe.data()), -200);
  // Learning for the unknown "v" must not add that user, so the count stays at 1.
  EXPECT_EQ(QMFVCacheCount(h), 1);
}

TEST_F(CacheTest, RankedSearchOverAnyList) {
  QMFVCacheSet(h, "s25", scoring(25, 1).data());
  QMFVCacheSet(h, "reg", enginetest::registration({probe, probe}).data());  // header differs: -1
  QMFVCacheSet(h, "s29", scoring(29, 2).data());
  QMFVCacheSet(h, "s27", scoring(27, 3).data());
  QMFVCacheSet(h, "s29b", scoring(29, 4).data());
  const StringList* list = static_cast<const StringList*>(h->cache);
  int pos[40], sc[40];
  // This search returns raw scores, without taking off 20, in falling order. Positions follow the
  // storing order, so the two users at 29 are 2 and 4 with the earlier one first. The capture
  // count of "reg" differs from the probe's, which leaves it at -1, below the threshold of 20.
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 20, 200, pos, sc, 10), 4);
  EXPECT_EQ(std::vector<int>(sc, sc + 4), (std::vector<int>{29, 29, 27, 25}));
  EXPECT_EQ(std::vector<int>(pos, pos + 4), (std::vector<int>{2, 4, 3, 0}));
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 20, 200, pos, sc, 2), 2);
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 26, 200, pos, sc, 40), 3);
  // A header mismatch scores -1 and passes a threshold below it.
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), -2, 200, pos, sc, 40), 5);
  EXPECT_EQ(sc[4], -1);
  EXPECT_EQ(pos[4], 1);
  // The walk stops at the first user reaching accept (29 at position 2).
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 20, 27, pos, sc, 40), 2);
  EXPECT_EQ(pos[0], 2);
  EXPECT_EQ(pos[1], 0);
  // maxCount below 1 writes nothing.
  pos[0] = -99;
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 20, 200, pos, sc, 0), 0);
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 20, 200, pos, sc, -5), 0);
  EXPECT_EQ(pos[0], -99);
  // A null list counts as an empty one and gives 0, while a null probe is an error.
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, nullptr, probe.data(), 20, 200, pos, sc, 5), 0);
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, nullptr, 20, 200, pos, sc, 5), -3);
}

TEST_F(CacheTest, RankedSearchKeepsAtMost40) {
  // The scores run from 10 to 29 with three users each. The threshold of 0 lets all 60 pass, so
  // the limit of 40 has to drop some: 13 scores from 29 down to 17 fill 39 places, and one user at
  // 16 takes the last.
  for (int i = 0; i < 60; ++i)
    QMFVCacheSet(h, ("u" + std::to_string(i)).c_str(), scoring(10 + i % 20, 500 + i).data());
  const StringList* list = static_cast<const StringList*>(h->cache);
  int pos[41], sc[41];
  // The extra element at index 40 is a guard: it changes if the search writes past 40 results,
  // although the caller allows 1000.
  pos[40] = sc[40] = -12345;
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, list, probe.data(), 0, 200, pos, sc, 1000), 40);
  EXPECT_EQ(pos[40], -12345);
  EXPECT_EQ(sc[40], -12345);
  EXPECT_TRUE(std::is_sorted(sc, sc + 40, std::greater<int>()));
  EXPECT_EQ(sc[0], 29);
}

TEST_F(CacheTest, FileRoundTripKeepsEveryByteAndTheOrder) {
  std::map<std::string, Bytes> users;
  for (int i = 0; i < 30; ++i) {
    // The multiplication scatters the ids: user0, user919, user838 and so on. The storing order is
    // therefore not alphabetical, and the order check below can tell a kept order from a sorted
    // one.
    const std::string id = "user" + std::to_string(i * 7919 % 1000);
    users[id] = crafted_template(*h, 1000 + i);
    QMFVCacheSet(h, id.c_str(), users[id].data());
  }
  users["reg"] = enginetest::registration({probe, scoring(25, 5), probe});
  QMFVCacheSet(h, "reg", users["reg"].data());
  // Deleting a stored user before saving checks that the file carries no trace of removed entries
  // into the loaded list.
  QMFVCacheDel(h, "user0");
  users.erase("user0");
  ASSERT_GT(QMFVCacheSaveToFile(h, "cache.bin"), 0);

  QMFVEngine* other = QMFVInit(0, 0, path("other.db").c_str());
  ASSERT_NE(other, nullptr);
  QMFVCacheSet(other, "stale", probe.data());
  EXPECT_EQ(QMFVCacheLoadFromFile(other, "cache.bin"), static_cast<int>(users.size()));
  // A stored user would give -4 for a size of 0, so the 0 means that "stale" is gone.
  EXPECT_EQ(QMFVCacheGet(other, "stale", nullptr, 0), 0);  // replaced
  for (const auto& [id, t] : users) {
    Bytes out(3000, 0);
    ASSERT_EQ(QMFVCacheGet(other, id.c_str(), out.data(), 3000), static_cast<int>(t.size())) << id;
    EXPECT_TRUE(std::equal(t.begin(), t.end(), out.begin())) << id;
  }
  // Same order: positions agree.
  auto order = [](QMFVEngine* e) {
    std::vector<std::string> ids;
    QMFVCacheForAll(
        e,
        [](QMFVEngine*, int, const char* id, const unsigned char*, int, void* c) {
          static_cast<std::vector<std::string>*>(c)->push_back(id);
          return 0;
        },
        &ids);
    return ids;
  };
  EXPECT_EQ(order(h), order(other));
  // An empty file is damaged and leaves the cache; a missing one is -1.
  enginetest::Bytes none;
  qmfvtest::write_file("empty.bin", none);
  EXPECT_EQ(QMFVCacheLoadFromFile(other, "empty.bin"), QMFV_ERR_DAMAGED);
  EXPECT_EQ(QMFVCacheCount(other), static_cast<int>(users.size()));
  EXPECT_EQ(QMFVCacheLoadFromFile(other, "missing.bin"), -1);
  QMFVFinal(other);
}

// Offset of the template of `id` inside a cache file.
size_t template_offset(const Bytes& file, const std::string& id) {
  // Searching for the id together with "=QFV", the start of the template header, avoids most
  // chance matches in template bytes. The result skips the id and the equals sign: for "last" that
  // is 5 bytes past the match. The id must be in the file and must not be the tail of an earlier
  // id.
  const std::string key = id + "=QFV";
  auto it = std::search(file.begin(), file.end(), key.begin(), key.end());
  EXPECT_NE(it, file.end());
  return static_cast<size_t>(it - file.begin()) + id.size() + 1;
}

TEST_F(CacheTest, StoredCaptureCountIsCheckedAgainstTheStoredLength) {
  QMFVCacheSet(h, "first", scoring(25, 1).data());
  QMFVCacheSet(h, "last", probe.data());
  ASSERT_GT(QMFVCacheSaveToFile(h, "cache.bin"), 0);
  Bytes file = qmfvtest::read_file("cache.bin");
  // The last entry claims three captures but holds one: reading them would
  // run past the end of the list's memory.
  file[template_offset(file, "last") + 15] = 3;
  // The first entry claims two: that would read into the next entry.
  file[template_offset(file, "first") + 15] = 2;
  qmfvtest::write_file("bad.bin", file);
  // Loading accepts both entries; the capture count is compared with the stored length when an
  // entry is read.
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "bad.bin"), 2);
  Bytes out(5000, 0);
  EXPECT_EQ(QMFVCacheGet(h, "last", out.data(), 5000), -6);
  EXPECT_EQ(QMFVCacheGet(h, "first", out.data(), 5000), -6);
  EXPECT_EQ(QMFVCacheVerify(h, "last", probe.data()), -6);
  char id[40] = "untouched";
  // "last" still holds a capture equal to the probe, so without the length check it would be
  // reported with 100.
  EXPECT_EQ(identify(id), 0);
  EXPECT_STREQ(id, "untouched");
  int calls = 0;
  EXPECT_EQ(QMFVCacheForAll(
                h, [](QMFVEngine*, int, const char*, const unsigned char*, int, void* c) {
                  ++*static_cast<int*>(c);
                  return 1;
                },
                &calls),
            0);
  EXPECT_EQ(calls, 0);
  int pos[5], sc[5];
  // A threshold of -10 would let even a header mismatch at -1 through, so 0 results means that the
  // damaged entries were skipped, not scored low.
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(h, static_cast<const StringList*>(h->cache),
                                                 probe.data(), -10, 200, pos, sc, 5),
            0);
  // The cache stays usable.
  EXPECT_EQ(QMFVCacheSet(h, "last", probe.data()), 2);
  EXPECT_EQ(identify(id), 100);
  EXPECT_STREQ(id, "last");
}

TEST_F(CacheTest, ForAllNeverHandsOnAValueShorterThanTheSizeItTells) {
  QMFVCacheSet(h, "good", probe.data());
  // A capture count of 0 is a 20-byte template: only a damaged file holds one.
  Bytes zero(probe.begin(), probe.begin() + 20);
  zero[15] = 0;
  // QMFVCacheSet refuses a capture count of 0 with -6, so the entry is put into the list directly.
  // Saving and loading it then gives the engine the same state a damaged file would.
  ASSERT_GE(slstSetBufferValue(h->cache, "zero", zero.data(), 20), 0);
  ASSERT_GT(QMFVCacheSaveToFile(h, "zero.bin"), 0);
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "zero.bin"), 2);
  struct Seen {
    std::vector<std::string> ids;
    bool sizes_ok = true;
  } seen;
  QMFVCacheForAll(
      h,
      [](QMFVEngine*, int, const char* id, const unsigned char* t, int size, void* c) {
        auto* s = static_cast<Seen*>(c);
        s->ids.push_back(id);
        // Reading the size the callback is told must stay inside the value.
        unsigned sum = 0;
        // Touching each byte up to `size` lets a memory checker see a size that is too large. The
        // sum cannot be 0 for a real template, as its header starts with letters.
        for (int i = 0; i < size; ++i) sum += t[i];
        s->sizes_ok = s->sizes_ok && sum > 0;
        return 1;
      },
      &seen);
  EXPECT_EQ(seen.ids, std::vector<std::string>{"good"});
  EXPECT_TRUE(seen.sizes_ok);
}

TEST_F(CacheTest, DamagedCacheFilesNeverBreakTheEngine) {
  for (int i = 0; i < 6; ++i) QMFVCacheSet(h, ("id" + std::to_string(i)).c_str(), crafted_template(*h, 50 + i).data());
  QMFVCacheSet(h, "reg", enginetest::registration({probe, probe}).data());
  ASSERT_GT(QMFVCacheSaveToFile(h, "good.bin"), 0);
  const Bytes good = qmfvtest::read_file("good.bin");
  // The fixed seed makes each run produce the same damaged files, so a failing round can be
  // repeated.
  qmfvtest::Rng rng(77);
  int loaded = 0;
  // The results of the readers are ignored, because a damaged file may hold anything; what counts
  // is that they return. The store and the read of "fresh" at the end must succeed whatever was
  // loaded.
  auto exercise = [&](QMFVEngine* e) {
    // Large enough for the biggest template, 10235 bytes with 15 captures, so the size check does
    // not end the reads early.
    Bytes out(11000, 0);
    QMFVCacheCount(e);
    for (const char* id : {"id0", "id3", "reg", "nope"}) {
      QMFVCacheGet(e, id, out.data(), static_cast<int>(out.size()));
      QMFVCacheVerify(e, id, probe.data());
    }
    char id[40];
    QMFVCacheIdentify(e, probe.data(), id, sizeof id);
    QMFVCacheForAll(e, [](QMFVEngine*, int, const char*, const unsigned char*, int, void*) { return 1; },
                    nullptr);
    int pos[40], sc[40];
    QMFVIdentifyInCacheWithScoreInternal(e, static_cast<const StringList*>(e->cache), probe.data(), 0, 200,
                                         pos, sc, 40);
    // Sorting moves the damaged entries, and the search after it walks them in their new order.
    QMFVCacheSort(e, -1);
    QMFVCacheIdentify(e, probe.data(), id, sizeof id);
    // Still usable afterwards.
    EXPECT_GT(QMFVCacheSet(e, "fresh", probe.data()), 0);
    EXPECT_EQ(QMFVCacheGet(e, "fresh", out.data(), 701), 701);
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes f = good;
    // Kind 0 cuts the file short. Kind 1 changes bytes in the header, the offsets and the start of
    // the entries; kinds 2 and 3 change bytes from the end of the 16376-byte header onwards.
    const int kind = static_cast<int>(rng.below(4));
    if (kind == 0) {
      f.resize(rng.below(static_cast<uint32_t>(f.size())));  // truncated
    } else {
      const int n = 1 + static_cast<int>(rng.below(8));
      for (int k = 0; k < n; ++k) {
        // Half the mutations hit the header and offsets, half the entries.
        const size_t at = kind == 1 ? rng.below(16376 + 200) : 16376 + rng.below(static_cast<uint32_t>(f.size() - 16376));
        if (at < f.size()) f[at] = static_cast<uint8_t>(rng.next());
      }
    }
    qmfvtest::write_file("m.bin", f);
    // A refused load leaves the cache as it was, so without the reset a round could run on users
    // from the round before.
    QMFVCacheReset(h);
    if (QMFVCacheLoadFromFile(h, "m.bin") > 0) ++loaded;
    exercise(h);
  }
  // Most damaged files still load some users, so the readers above did meet
  // damaged entries.
  EXPECT_GT(loaded, 1000);
  // Files that are not cache files at all.
  for (const Bytes& f : {Bytes(10, 'x'), Bytes(16376, 0xFF), Bytes(40000, 0x00), Bytes(20000, 0x41)}) {
    qmfvtest::write_file("junk.bin", f);
    QMFVCacheLoadFromFile(h, "junk.bin");
    exercise(h);
  }
}

TEST_F(CacheTest, CacheFileComparesIdenticallyInAnotherProcess) {
  const Bytes img = enginetest::synth_image(3, 0);
  const Bytes mine = enginetest::synth_template(h, 3, 1);
  ASSERT_FALSE(mine.empty());
  // The child builds its cache file with an engine of its own, so the parent can compare a
  // template made in another process with one it extracts itself from the same image.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    QMFVEngine* e = QMFVInit(0, 0, path("child.db").c_str());
    Bytes t(701, 0), px = img;
    testing::internal::CaptureStdout();
    const int r = e ? QMFVExtract(e, px.data(), nullptr, t.data()) : -1;
    testing::internal::GetCapturedStdout();
    const int ok = r == 701 && QMFVCacheSet(e, "child", t.data()) == 1 &&
                   QMFVCacheSaveToFile(e, "child.bin") > 0;
    QMFVFinal(e);
    // _exit ends the child at once, without the test framework's teardown and exit handlers, which
    // belong to the parent. The exit code carries the child's result.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "child.bin"), 1);
  Bytes px = img;
  Bytes here(701, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(QMFVExtract(h, px.data(), nullptr, here.data()), 701);
  testing::internal::GetCapturedStdout();
  Bytes stored(701, 0);
  ASSERT_EQ(QMFVCacheGet(h, "child", stored.data(), 701), 701);
  // Extraction must give the same bytes in both processes, and verifying through the cache must
  // score the same as comparing the two templates directly.
  EXPECT_EQ(stored, here);
  EXPECT_EQ(QMFVCacheVerify(h, "child", mine.data()), QMFVVerify(h, here.data(), mine.data()));
}

TEST_F(CacheTest, NullHandle) {
  char id[40];
  int pos[1], sc[1];
  // The handle is checked before the other arguments: a null handle gives -3 even where the id
  // buffer, the callback or the image is null as well.
  EXPECT_EQ(QMFVCacheSet(nullptr, "a", probe.data()), -3);
  EXPECT_EQ(QMFVCacheGet(nullptr, "a", nullptr, 0), -3);
  EXPECT_EQ(QMFVCacheDel(nullptr, "a"), -3);
  EXPECT_EQ(QMFVCacheReset(nullptr), -3);
  EXPECT_EQ(QMFVCacheCount(nullptr), -3);
  EXPECT_EQ(QMFVCacheForAll(nullptr, nullptr, nullptr), -3);
  EXPECT_EQ(QMFVCacheSaveToFile(nullptr, "x"), -3);
  EXPECT_EQ(QMFVCacheLoadFromFile(nullptr, "x"), -3);
  EXPECT_EQ(QMFVCacheSort(nullptr, 1), -3);
  EXPECT_EQ(QMFVCacheLearn(nullptr, "a", nullptr), -3);
  EXPECT_EQ(QMFVCacheVerify(nullptr, "a", probe.data()), -3);
  EXPECT_EQ(QMFVCacheIdentify(nullptr, probe.data(), id, 40), -3);
  EXPECT_EQ(QMFVCacheVerifyByImage(nullptr, "a", nullptr, nullptr), -3);
  EXPECT_EQ(QMFVCacheIdentifyByImage(nullptr, nullptr, nullptr, id, 40), -3);
  EXPECT_EQ(QMFVIdentifyInCacheWithScoreInternal(nullptr, nullptr, probe.data(), 0, 0, pos, sc, 1), -3);
  // Null required arguments.
  EXPECT_EQ(QMFVCacheSet(h, nullptr, probe.data()), -3);
  EXPECT_EQ(QMFVCacheSet(h, "a", nullptr), -3);
  EXPECT_EQ(QMFVCacheIdentify(h, nullptr, id, 40), -3);
  EXPECT_EQ(QMFVCacheSaveToFile(h, nullptr), -3);
  EXPECT_EQ(QMFVCacheLoadFromFile(h, nullptr), -3);
}

}  // namespace
