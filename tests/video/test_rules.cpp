// Sequence rules of the video mode that need no finger image: argument
// checks, the prepare calls, the final calls outside their own kind, the
// verification score rules and the copies a sequence keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/video.h"
#include "support/enrol_fixtures.h"
#include "video_fixture.h"

namespace videotest {
namespace {

class RulesTest : public VideoTest {
 protected:
  Bytes user_template(uint64_t finger) { return qmfvtest::finger_template(*h, finger, 0); }
  void add_user(const char* id, uint64_t finger) {
    const Bytes t = user_template(finger);
    ASSERT_GT(QMFVCacheSet(h, id, t.data()), 0);
  }
  Bytes cached(const char* id) {
    Bytes out(20000, 0);
    const int n = QMFVCacheGet(h, id, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
};

TEST_F(RulesTest, NullArguments) {
  Bytes image(320 * 240, 0);
  char out[40];
  EXPECT_EQ(QMFVVideoPrepareForEnroll(nullptr, "a"), -3);
  EXPECT_EQ(QMFVVideoPrepareForVerify(nullptr, "a"), -3);
  EXPECT_EQ(QMFVVideoPrepareForIdentify(nullptr), -3);
  EXPECT_EQ(QMFVVideoOnImage(nullptr, image.data(), nullptr), -3);
  EXPECT_EQ(QMFVVideoFinalEnroll(nullptr), -3);
  EXPECT_EQ(QMFVVideoFinalVerify(nullptr), -3);
  EXPECT_EQ(QMFVVideoFinalIdentify(nullptr, out, 40), -3);
  EXPECT_EQ(QMFVVideoPrepareForEnroll(h, nullptr), -3);
  add_user("alice", 1);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, nullptr), -3);
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "bob"), 0);
  EXPECT_EQ(QMFVVideoOnImage(h, nullptr, nullptr), -3);
  EXPECT_EQ(h->video_count, 0);
}

TEST_F(RulesTest, NothingPreparedGivesMinus7) {
  Bytes image(320 * 240, 0);
  char out[40] = "untouched";
  EXPECT_EQ(QMFVVideoOnImage(h, image.data(), nullptr), -7);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), -7);
  EXPECT_EQ(QMFVVideoFinalVerify(h), -7);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, 40), -7);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(QMFVCacheCount(h), 0);
}

TEST_F(RulesTest, EnrolmentIdsThatDoNotFitAreRefusedAtPrepare) {
  struct Case {
    std::string id;
    int result;
  };
  const std::vector<Case> cases = {
      {"", -5},
      {std::string(39, 'a'), 0},
      {std::string(40, 'b'), -5},
      {std::string(1000, 'c'), -5},
      {"name=value", -5},
  };
  for (const Case& c : cases) {
    // A refused id leaves the sequence prepared before it in place.
    ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "earlier"), 0);
    EXPECT_EQ(QMFVVideoPrepareForEnroll(h, c.id.c_str()), c.result) << c.id.size() << " characters";
    EXPECT_EQ(h->video_mode, 3);
    EXPECT_STREQ(h->video_user, c.result == 0 ? c.id.c_str() : "earlier");
  }
}

TEST_F(RulesTest, PrepareCallsAndTheirCodes) {
  // Without a cache: verification changes nothing, identification is refused.
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
  EXPECT_EQ(h->video_mode, 0);
  EXPECT_EQ(QMFVVideoPrepareForIdentify(h), -200);
  EXPECT_EQ(h->video_mode, 0);

  // An enrolment in progress stays when the verification finds no cache.
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "carol"), 0);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
  EXPECT_EQ(h->video_mode, 3);

  add_user("alice", 1);
  EXPECT_EQ(QMFVVideoPrepareForEnroll(h, "alice"), -200);
  EXPECT_EQ(h->video_mode, 3);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, "nobody"), -200);
  EXPECT_EQ(h->video_mode, 3);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
  EXPECT_EQ(h->video_mode, 1);
  EXPECT_EQ(QMFVVideoFinalVerify(h), 0);
  EXPECT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  EXPECT_EQ(h->video_mode, 2);

  // An emptied cache still exists.
  ASSERT_EQ(QMFVCacheReset(h), 0);
  EXPECT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, "alice"), -200);
  EXPECT_EQ(h->video_mode, 2);
}

TEST_F(RulesTest, StoredTemplateShorterThanItsCountIsRefusedAtPrepare) {
  ASSERT_EQ(QMFVCacheSet(h, "seed", user_template(1).data()), 1);
  // A value whose byte 15 claims three captures but holds one.
  Bytes short_value = user_template(2);
  short_value[15] = 3;
  ASSERT_GT(slstSetBufferValue(h->cache, "damaged", short_value.data(),
                               static_cast<unsigned>(short_value.size())),
            0);
  EXPECT_EQ(QMFVVideoPrepareForVerify(h, "damaged"), -6);
  EXPECT_EQ(h->video_mode, 0);
}

// The verification's score list: what each frame score gives, and the
// final score. Scores come in as a frame's capture score would.
TEST_F(RulesTest, VerificationScoreRules) {
  struct Case {
    const char* what;
    std::vector<int> scores;
    std::vector<int> results;
    int count;
    int final_score;
  };
  const std::vector<Case> cases = {
      {"third frame sure", {30, 40, 85}, {1, 1, 2}, 3, 65},
      {"ten frames below 80", {5, 79, 12, 33, 1, 60, 44, 70, 2, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 3}, 10, 59},
      {"no score does not count", {0, -3, 50, 0}, {0, 0, 1, 0}, 1, 30},
      {"full list keeps the ten best", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 5, 50, 90},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 2}, 10, 70},
      {"score above 120 is reported as 100", {150}, {2}, 1, 100},
      {"score of 20 is reported as 0", {20}, {1}, 1, 0},
  };
  add_user("alice", 1);
  for (const Case& c : cases) {
    ASSERT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
    std::vector<int> results;
    for (int s : c.scores) results.push_back(qmfv::video_verify_take(*h, s));
    EXPECT_EQ(results, c.results) << c.what;
    EXPECT_EQ(h->video_count, c.count) << c.what;
    EXPECT_EQ(QMFVVideoFinalVerify(h), c.final_score) << c.what;
  }
  // The list holds the ten best, best first.
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
  for (int s : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 5, 50}) qmfv::video_verify_take(*h, s);
  const std::vector<int> row(h->video_scores[0], h->video_scores[0] + 10);
  EXPECT_EQ(row, (std::vector<int>{50, 19, 18, 17, 16, 15, 14, 13, 12, 11}));
}

TEST_F(RulesTest, FinalCallsActOnlyOnTheirOwnKind) {
  add_user("alice", 1);
  const Bytes alice = cached("alice");
  ASSERT_EQ(alice.size(), 701u);
  char out[40] = "untouched";

  // After an identification prepare nothing is stored under any id.
  ASSERT_EQ(QMFVVideoPrepareForIdentify(h), 0);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), -7);
  EXPECT_EQ(QMFVVideoFinalVerify(h), -7);
  EXPECT_EQ(QMFVCacheCount(h), 1);

  // After a verification prepare the user's enrolment stays as it was.
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
  qmfv::video_verify_take(*h, 85);
  EXPECT_EQ(QMFVVideoFinalEnroll(h), -7);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, 40), -7);
  EXPECT_EQ(cached("alice"), alice);
  EXPECT_EQ(QMFVCacheCount(h), 1);
  EXPECT_EQ(QMFVVideoFinalVerify(h), 65);

  // An enrolment is never read as a score.
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, "bob"), 0);
  EXPECT_EQ(QMFVVideoFinalVerify(h), -7);
  EXPECT_EQ(QMFVVideoFinalIdentify(h, out, 40), -7);
  EXPECT_STREQ(out, "untouched");
  // Without a capture the enrolment stores nothing.
  EXPECT_EQ(QMFVVideoFinalEnroll(h), -1);
  EXPECT_EQ(QMFVCacheCount(h), 1);
  EXPECT_EQ(cached("bob").size(), 0u);
}

TEST_F(RulesTest, EnrolmentKeepsItsOwnCopyOfTheId) {
  char* id = static_cast<char*>(std::malloc(16));
  ASSERT_NE(id, nullptr);
  std::strcpy(id, "dave");
  ASSERT_EQ(QMFVVideoPrepareForEnroll(h, id), 0);
  std::strcpy(id, "mallory");
  std::free(id);
  EXPECT_STREQ(h->video_user, "dave");
}

TEST_F(RulesTest, VerificationKeepsItsOwnCopyOfTheTemplate) {
  add_user("alice", 1);
  const Bytes alice = cached("alice");
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "alice"), 0);
  // Changes that move or free the cache's storage: the user replaced, many
  // users added (the list's pool grows and moves), deleted, reset.
  const Bytes other = user_template(2);
  ASSERT_GT(QMFVCacheSet(h, "alice", other.data()), 0);
  for (int i = 0; i < 400; ++i)
    ASSERT_GT(QMFVCacheSet(h, ("user" + std::to_string(i)).c_str(), other.data()), 0);
  ASSERT_GT(QMFVCacheDel(h, "alice"), 0);
  ASSERT_EQ(QMFVCacheReset(h), 0);
  EXPECT_EQ(h->video_registered, alice);
  EXPECT_EQ(h->video_mode, 1);
}

TEST_F(RulesTest, RegistrationTemplateIsCopiedWhole) {
  Bytes reg(20 + 3 * 681);
  std::memcpy(reg.data(), h->header, 20);
  reg[15] = 3;
  for (int k = 0; k < 3; ++k) {
    const Bytes c = user_template(static_cast<uint64_t>(k + 5));
    std::memcpy(reg.data() + 20 + k * 681, c.data() + 20, 681);
  }
  ASSERT_EQ(QMFVCacheSet(h, "erin", reg.data()), 1);
  ASSERT_EQ(QMFVVideoPrepareForVerify(h, "erin"), 0);
  EXPECT_EQ(h->video_registered, reg);
}

}  // namespace
}  // namespace videotest
