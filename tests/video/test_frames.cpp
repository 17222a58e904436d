// Video sequences over generated sensor frames: enrolment, verification and
// identification end to end, the frame results, full sequences, and cache
// changes during a sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/video.h"
#include "video_fixture.h"

namespace videotest {
namespace {

constexpr int kSequenceFrames = 40;
constexpr int kEmptyFrames = kSequenceFrames / 5;  // the generator's empty sensor frames

class FramesTest : public VideoTest {
 protected:
  // Enrols generated finger `finger` from frame sequence `sequence`; returns
  // the frame results.
  std::vector<int> enrol(int finger, int sequence, const std::string& id) {
    EXPECT_EQ(QMFVVideoPrepareForEnroll(h, id.c_str()), 0);
    return feed(h, frame_sequence(finger, sequence, kSequenceFrames), {3});
  }
  Bytes cached(const std::string& id) {
    Bytes out(20000, 0);
    const int n = QMFVCacheGet(h, id.c_str(), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
};

TEST_F(FramesTest, EnrolmentFromAFrameSequence) {
  const std::vector<int> results = enrol(3, 0, "finger03");
  ASSERT_EQ(results.back(), 3);
  int taken = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const int r = results[i];
    // The empty sensor is refused by the detector (too bright, too dark) and
    // passed on; captures come only from frames that show the finger.
    if (static_cast<int>(i) < kEmptyFrames) {
      EXPECT_LT(r, -400) << "frame " << i;
    }
    if (r == 1 || r == 3) {
      EXPECT_GE(static_cast<int>(i), kEmptyFrames);
      ++taken;
    }
  }
  EXPECT_EQ(taken, 15);
  EXPECT_EQ(h->video_count, 15);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), 10235);
  const Bytes stored = cached("finger03");
  ASSERT_EQ(stored.size(), 10235u);
  EXPECT_EQ(stored[15], 15);
  EXPECT_EQ(std::memcmp(stored.data(), h->header, 15), 0);
  EXPECT_EQ(std::memcmp(stored.data() + 16, h->header + 16, 4), 0);
  EXPECT_EQ(std::memcmp(stored.data(), h->video_buffer, stored.size()), 0);
  // Every capture is a complete extraction: its quality byte passed the
  // threshold.
  for (int k = 0; k < 15; ++k) EXPECT_GE(stored[static_cast<size_t>(20 + k * 681 + 288 + 2)], 10);
}

TEST_F(FramesTest, FifteenGoodFramesFillTheEnrolmentAndLaterFramesWriteNothing) {
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "finger05"), 0);
  std::vector<int> results;
  for (int c = 0; c < 15; ++c) results.push_back(feed_one(h, still_capture(5, c)));
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3}));
  for (int k = 0; k <= 15; ++k)
    EXPECT_EQ(h->video_slots[k] - h->video_buffer, 20 + k * 681) << "slot " << k;

  // Frames after the sequence is full: result 3, nothing extracted or
  // written (the last five bytes of the buffer stay zero).
  const Bytes before(h->video_buffer, h->video_buffer + qmfv::kVideoBufferSize);
  EXPECT_EQ(feed_one(h, still_capture(5, 15)), 3);
  EXPECT_EQ(feed_one(h, still_capture(5, 16)), 3);
  EXPECT_EQ(Bytes(h->video_buffer, h->video_buffer + qmfv::kVideoBufferSize), before);
  EXPECT_EQ(h->video_count, 15);
  for (int i = 10235; i < qmfv::kVideoBufferSize; ++i) EXPECT_EQ(h->video_buffer[i], 0);

  EXPECT_EQ(QMFVVideoFinalEnroll(h), 10235);
  const Bytes stored = cached("finger05");
  ASSERT_EQ(stored.size(), 10235u);
  EXPECT_EQ(stored[15], 15);
  // The final call does not end the sequence: it can be repeated.
  EXPECT_EQ(QMFVVideoFinalEnroll(h), 10235);
  EXPECT_EQ(QMFVCacheCount(h), 1);
}

TEST_F(FramesTest, FramesThatDoNotCount) {
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "finger01"), 0);
  ASSERT_EQ(feed_one(h, still_capture(1, 0)), 1);
  struct Case {
    const char* what;
    fvsynth::Kind kind;
    int result;
  };
  const std::vector<Case> cases = {
      {"finger too narrow (-403)", fvsynth::Kind::Narrow, 0},
      {"edges not clear (-401)", fvsynth::Kind::NoEdges, 0},
      {"no finger (-414)", fvsynth::Kind::NoFinger, -414},
      {"too dark (-411)", fvsynth::Kind::TooDark, -411},
      {"edges not parallel (-405)", fvsynth::Kind::NotParallel, -405},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed_one(h, still_capture(1, 0, c.kind)), c.result) << c.what;
    EXPECT_EQ(h->video_count, 1) << c.what;
  }
  // A capture refused for its vein quality.
  h->quality_threshold = 256;
  EXPECT_EQ(feed_one(h, still_capture(1, 1)), -440);
  EXPECT_EQ(h->video_count, 1);
  h->quality_threshold = 10;
  EXPECT_EQ(feed_one(h, still_capture(1, 2)), 1);
  EXPECT_EQ(h->video_count, 2);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), 20 + 2 * 681);
}

TEST_F(FramesTest, EnrolledIdIsTheOneGivenAtPrepareEvenWhenTheCallerReusedItsString) {
  std::string* id = new std::string("finger02-owner");
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, id->c_str()), 0);
  id->assign(200, 'x');  // the string's storage is reallocated and the old one freed
  delete id;
  EXPECT_EQ(feed_one(h, still_capture(2, 0)), 1);
  EXPECT_EQ(feed_one(h, still_capture(2, 1)), 1);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), 20 + 2 * 681);
  EXPECT_EQ(cached("finger02-owner").size(), static_cast<size_t>(20 + 2 * 681));
  EXPECT_EQ(QMFVCacheCount(h), 1);
}

TEST_F(FramesTest, VerificationOfTheSameFingerAndOfOthers) {
  enrol(4, 0, "finger04");
  ASSERT_EQ(QMFVVideoFinalEnroll(h), 10235);

  // The same finger, placed again: a sure match within a few frames.
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "finger04"), 0);
  const std::vector<int> genuine = feed(h, frame_sequence(4, 1, kSequenceFrames));
  const int first_taken = std::min(first_index(genuine, 1) < 0 ? 1000 : first_index(genuine, 1),
                                   first_index(genuine, 2) < 0 ? 1000 : first_index(genuine, 2));
  ASSERT_EQ(genuine.back(), 2);
  EXPECT_LE(static_cast<int>(genuine.size()) - 1 - first_taken, 3);
  EXPECT_GE(QMFVVideoFinalVerify(h), 80);

  // Other fingers never reach a sure match; a sequence that scores ten
  // frames ends with 3 at the tenth.
  int full = 0;
  for (int other : {0, 1, 2, 3, 5, 6, 7, 8}) {
    ASSERT_EQ(QMFVVideoPrepareForVerify(h, "finger04"), 0);
    const std::vector<int> results = feed(h, frame_sequence(other, 1, 60));
    int scored = 0;
    for (int r : results) {
      EXPECT_NE(r, 2) << "finger " << other;
      if (r == 1 || r == 3) ++scored;
      if (r == 3) {
        EXPECT_EQ(scored, 10) << "finger " << other;
      }
    }
    if (results.back() == 3) ++full;
    EXPECT_LT(QMFVVideoFinalVerify(h), 60) << "finger " << other;
  }
  EXPECT_GE(full, 1);
}

TEST_F(FramesTest, VerificationScoresAgainstTheTemplateOfThePrepareCall) {
  register_fingers(h, 3);
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "finger01"), 0);
  // The user is deleted, the cache refilled until its storage moves, then
  // reset: the sequence still compares with finger 1's template.
  ASSERT_EQ(QMFVCacheDel(h, "finger01"), 2);
  const Bytes other = extract(h, still_capture(2, 1));
  ASSERT_FALSE(other.empty());
  for (int i = 0; i < 300; ++i)
    ASSERT_GT(QMFVCacheSet(h, ("filler" + std::to_string(i)).c_str(), other.data()), 0);
  ASSERT_EQ(QMFVCacheReset(h), 0);
  const std::vector<int> results = feed(h, frame_sequence(1, 1, kSequenceFrames));
  EXPECT_EQ(results.back(), 2);
  EXPECT_GE(QMFVVideoFinalVerify(h), 80);
}

TEST_F(FramesTest, IdentificationAmongFiftyFingers) {
  register_fingers(h, 50);
  for (int finger : {0, 17, 49}) {
    ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
    const std::vector<int> results = feed(h, frame_sequence(finger, 2, kSequenceFrames));
    EXPECT_EQ(results.back(), 2) << "finger " << finger;
    char out[40] = {};
    EXPECT_GE(QMFVVideoFinalIdentify(h, out, sizeof out), 60) << "finger " << finger;
    EXPECT_EQ(std::string(out), finger_id(finger));
  }
  // A finger nobody enrolled is not identified.
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  feed(h, frame_sequence(70, 2, kSequenceFrames));
  char out[40] = "untouched";
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
}

TEST_F(FramesTest, IdentificationWithoutSureMatchFillsFiveRows) {
  register_fingers(h, 6);
  ASSERT_EQ(QMFVSetParam(h, 2, 1000), 1000);  // no score reaches identify_accept
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  std::vector<int> counted;
  for (int c = 1; c <= 5; ++c) counted.push_back(feed_one(h, still_capture(3, c)));
  EXPECT_EQ(counted, (std::vector<int>{1, 1, 1, 1, 3}));
  EXPECT_EQ(h->video_count, 5);
  int best = 0;
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(h->video_positions[k][0], 3) << "row " << k;
    EXPECT_STREQ(h->video_row_ids[k], "finger03");
    best = std::max(best, h->video_scores[k][0]);
  }
  // A sixth frame finds no free row: 3, and the rows stay as they are.
  int rows[5][10];
  std::memcpy(rows, h->video_scores, sizeof rows);
  EXPECT_EQ(feed_one(h, still_capture(3, 6)), 3);
  EXPECT_EQ(std::memcmp(rows, h->video_scores, sizeof rows), 0);
  EXPECT_EQ(h->video_count, 5);

  char out[40] = {};
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), std::clamp(best - 20, 0, 100));
  EXPECT_STREQ(out, "finger03");
  // The id is cut to the buffer and always terminated.
  char small[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(QMFVVideoFinalIdentify(h, small, sizeof small), std::clamp(best - 20, 0, 100));
  EXPECT_STREQ(small, "fin");
  // A best score below identify_threshold names nobody.
  ASSERT_EQ(QMFVSetParam(h, 3, best + 1), best + 1);
  char none[40] = "untouched";
  EXPECT_EQ(QMFVVideoFinalIdentify(h, none, sizeof none), 0);
  EXPECT_STREQ(none, "untouched");
}

TEST_F(FramesTest, IdentificationResultAfterTheCacheChanged) {
  register_fingers(h, 3);
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  ASSERT_EQ(feed(h, frame_sequence(2, 2, kSequenceFrames)).back(), 2);
  ASSERT_EQ(h->video_positions[h->video_count - 1][0], 2);
  char out[40] = {};
  const int score = QMFVVideoFinalIdentify(h, out, sizeof out);
  ASSERT_GE(score, 60);
  ASSERT_STREQ(out, "finger02");
  ASSERT_GT(QMFVCacheSaveToFile(h, "cache.bin"), 0);

  // Users before it deleted: its stored position (2) is past the end of the
  // list, yet the user that matched is still reported.
  ASSERT_EQ(QMFVCacheDel(h, "finger00"), 2);
  ASSERT_EQ(QMFVCacheDel(h, "finger01"), 1);
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), score);
  EXPECT_STREQ(out, "finger02");

  // Another order: still the same user.
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "cache.bin"), 3);
  ASSERT_EQ(QMFVCacheSort(h, -1), 3);
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), score);
  EXPECT_STREQ(out, "finger02");

  // The user gone (deleted, or the cache reset): nobody is reported.
  ASSERT_EQ(QMFVCacheDel(h, "finger02"), 2);
  std::strcpy(out, "untouched");
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "cache.bin"), 3);
  ASSERT_EQ(QMFVCacheReset(h), 0);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");

  // Reloaded with the user: reported again.
  ASSERT_EQ(QMFVCacheLoadFromFile(h, "cache.bin"), 3);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), score);
  EXPECT_STREQ(out, "finger02");
}

TEST_F(FramesTest, PrepareCallsInAnyOrder) {
  register_fingers(h, 2);
  // An enrolment abandoned by an identification prepare: its captures are
  // gone and its final call refuses.
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "new"), 0);
  ASSERT_EQ(feed_one(h, still_capture(5, 0)), 1);
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), -7);
  EXPECT_EQ(feed_one(h, still_capture(1, 1)), 2);
  // Preparing the enrolment again starts from no capture.
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "new"), 0);
  ASSERT_EQ(feed_one(h, still_capture(5, 0)), 1);
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "new"), 0);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), -1);
  EXPECT_EQ(QMFVCacheCount(h), 2);
  // Repeated identification prepares each start with empty rows.
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  ASSERT_EQ(feed_one(h, still_capture(0, 1)), 2);
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  char out[40] = "untouched";
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  // A verification prepared after an identification scores its own user.
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "finger00"), 0);
  EXPECT_EQ(feed_one(h, still_capture(0, 2)), 2);
  EXPECT_GE(QMFVVideoFinalVerify(h), 80);
}

TEST_F(FramesTest, FramesForAHandleOfAnotherSize) {
  // A handle for a sensor size the detector does not support refuses every
  // frame with -8; one for a smaller sensor reads only its own size from a
  // larger frame.
  QMFVEngine* big = QMFVInit(640, 600, path("big.db").c_str());
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(QMFVVideoPrepareForEnroll(big, "x"), 0);
  EXPECT_EQ(feed_one(big, still_capture(0, 0)), -8);
  EXPECT_EQ(big->video_count, 0);
  QMFVFinal(big);

  QMFVEngine* small = QMFVInit(200, 200, path("small.db").c_str());
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(QMFVVideoPrepareForEnroll(small, "x"), 0);
  const int r = feed_one(small, still_capture(0, 0));
  EXPECT_TRUE(r == 0 || r == 1 || r < -400) << r;
  QMFVFinal(small);
}

}  // namespace
}  // namespace videotest
