// Cache identification through the packed Gabor index and on several
// threads, against the walk over the list itself (cache_identify_best, which
// test_reference.cpp checks against the straightforward scorer).
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cache.h"
#include "engine/cacheindex.h"
#include "engine/template.h"
#include "engine/walkpool.h"
#include "engine_fixture.h"
#include "util/strlist.h"

namespace {

using enginetest::Bytes;
using enginetest::EngineTest;

struct Result {
  int score;
  std::string id;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Result& r) { return o << r.score << " " << r.id; }

Result identify(QMFVEngine* h, const Bytes& probe) {
  char id[40] = "none";
  const int r = QMFVCacheIdentify(h, probe.data(), id, sizeof id);
  return {r, id};
}

// The same identification by the walk over the list.
Result identify_by_list(QMFVEngine* h, const Bytes& probe) {
  char id[qmfv::kIdBufferSize] = {};
  const int best = qmfv::cache_identify_best(*h, h->cache, probe.data(), id);
  if (best < 0) return {0, "none"};
  return {std::clamp(best - 20, 0, 100), id};
}

class IdentifyPathsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int f = 0; f < 6; ++f)
      for (int c = 0; c < 2; ++c) {
        Bytes t = enginetest::synth_template(h, f, c);
        ASSERT_FALSE(t.empty());
        singles.push_back(t);
      }
    // Crafted Gabor scores against singles[0]: every band of the scorer.
    for (int s : {-20, 1, 31, 60, 90, 119, 150})
      singles.push_back(enginetest::with_gabor_score(*h, singles[0], s, 900 + s, &singles[2]));
    multi = enginetest::registration({singles[1], singles[3], singles[5]});
  }

  // The index must equal the list position by position: what the walk takes
  // and the first Gabor section.
  void expect_index_matches_list() {
    qmfv::CacheIndex* idx = h->cache_index.get();
    ASSERT_NE(idx, nullptr);
    ASSERT_TRUE(idx->in_step(h->cache));
    for (int p = 0; p < qmfv::list_count(h->cache); ++p) {
      qmfv::ListEntry e;
      const bool usable = qmfv::list_entry_at(h->cache, p, e) &&
                          qmfv::template_entry_usable(*h, e, qmfv::kIdBufferSize);
      const int want = !usable ? qmfv::CacheIndex::kSkip
                       : qmfv::capture_count(e.value) == 1 ? qmfv::CacheIndex::kSingle
                                                           : qmfv::CacheIndex::kSeveral;
      ASSERT_EQ(idx->kind(p), want) << "position " << p;
      if (usable) {
        ASSERT_EQ(0, std::memcmp(idx->gabor(p), e.value + 20, 288)) << "position " << p;
      }
      ASSERT_EQ(reinterpret_cast<uintptr_t>(idx->gabor(0)) % 64, 0u);
    }
  }

  // Positions and scores of QMFVIdentifyInCacheWithScoreInternal over the
  // cache, one after the other.
  std::vector<int> ranked(const Bytes& probe, int threshold, int accept) {
    int positions[40], scores[40];
    const int n = QMFVIdentifyInCacheWithScoreInternal(h, h->cache, probe.data(), threshold, accept,
                                                       positions, scores, 40);
    std::vector<int> out{n};
    for (int i = 0; i < n; ++i) out.insert(out.end(), {positions[i], scores[i]});
    return out;
  }

  void expect_same_results(const char* step) {
    for (const Bytes& p : singles) ASSERT_EQ(identify(h, p), identify_by_list(h, p)) << step;
    expect_index_matches_list();
  }

  std::vector<Bytes> singles;
  Bytes multi;
};

// Every cache call that changes the list keeps the index in step: new users,
// replaced users (they move to the end), unchanged values, deletes, sorts in
// both orders and changes while sorted, a long id the walk skips, a
// registration template, file load and reset.
TEST_F(IdentifyPathsTest, IndexFollowsEveryCacheChange) {
  const std::string long_id(45, 'x');
  for (size_t i = 0; i < singles.size(); ++i)
    ASSERT_GT(QMFVCacheSet(h, ("u" + std::to_string(i)).c_str(), singles[i].data()), 0);
  ASSERT_GT(QMFVCacheSet(h, long_id.c_str(), singles[0].data()), 0);
  ASSERT_GT(QMFVCacheSet(h, "multi", multi.data()), 0);
  expect_same_results("filled");
  ASSERT_GT(QMFVCacheSet(h, "u3", singles[7].data()), 0);  // replaced: moves to the end
  expect_same_results("replaced");
  ASSERT_GT(QMFVCacheSet(h, "u5", singles[5].data()), 0);  // same value: stays
  expect_same_results("unchanged");
  ASSERT_GT(QMFVCacheDel(h, "u1"), 0);
  ASSERT_GT(QMFVCacheDel(h, "multi"), 0);
  expect_same_results("deleted");
  ASSERT_GT(QMFVCacheSet(h, "u0", singles[9].data()), 0);  // the first one replaced
  expect_same_results("first replaced");
  for (int order : {1, -1}) {
    ASSERT_GT(QMFVCacheSort(h, order), 0);
    expect_same_results("sorted");
    ASSERT_GT(QMFVCacheSet(h, "u2", singles[2].data()), 0);  // unchanged: the view stays
    expect_same_results("sorted, unchanged");
  }
  ASSERT_GT(QMFVCacheSet(h, "new", multi.data()), 0);  // drops the sorted view
  for (const Bytes& p : singles) ASSERT_EQ(identify(h, p), identify_by_list(h, p));
  expect_index_matches_list();
  ASSERT_GT(QMFVCacheSort(h, 1), 0);
  ASSERT_GT(QMFVCacheDel(h, "u4"), 0);  // also drops the view
  for (const Bytes& p : singles) ASSERT_EQ(identify(h, p), identify_by_list(h, p));
  expect_index_matches_list();
  const std::string file = path("cache.bin");
  ASSERT_GT(QMFVCacheSaveToFile(h, file.c_str()), 0);
  ASSERT_EQ(QMFVCacheReset(h), 0);
  EXPECT_EQ(identify(h, singles[0]), (Result{0, "none"}));
  expect_index_matches_list();
  ASSERT_GT(QMFVCacheSet(h, "again", singles[4].data()), 0);
  expect_same_results("after reset");
  ASSERT_GE(QMFVCacheLoadFromFile(h, file.c_str()), 0);
  expect_same_results("loaded");
}

// 1, 2, 7 and 16 threads give the serial walk's result, for the best-user
// walk and for the ranked walk the database also runs: many users tie
// (copies of the same templates under other ids, in every stretch), and the
// early stop at the first user reaching the accept score falls in the first,
// a middle and the last stretch.
TEST_F(IdentifyPathsTest, ThreadCountsGiveTheSerialResult) {
  constexpr int kUsers = 5000;  // enough for 16 stretches of at least 256 users
  // Fingers 1..5 fill the cache; finger 0's second capture (the genuine
  // match of the probes below) goes in at chosen positions.
  std::vector<int> genuine_at;
  const Bytes others = enginetest::registration({singles[2], singles[4], singles[6]});
  for (int stop_at : {100, 2600, 4900}) {
    genuine_at = {stop_at, stop_at + 7, 4990};
    ASSERT_EQ(QMFVCacheReset(h), 0);
    for (int u = 0; u < kUsers; ++u) {
      const bool genuine = std::find(genuine_at.begin(), genuine_at.end(), u) != genuine_at.end();
      const Bytes& t = genuine ? singles[1] : singles[2 + u % 11];
      const Bytes& stored = u % 997 == 0 ? others : t;
      ASSERT_GT(QMFVCacheSet(h, ("user" + std::to_string(u)).c_str(), stored.data()), 0);
    }
    for (int accept : {95, 1000}) {  // 1000: nobody stops the walk, ties decide
      ASSERT_EQ(QMFVSetParam(h, 2, accept), accept);
      for (const Bytes& probe : {singles[0], singles[3], singles[8]}) {
        ASSERT_EQ(QMFVSetParam(h, 101, 1), 1);
        const Result serial = identify_by_list(h, probe);
        // The ranked search (the database's walk) over the same list, with
        // the accept score above which it stops and a threshold that keeps
        // many equal scores.
        const std::vector<int> ranked_serial = ranked(probe, 20, accept);
        for (int threads : {1, 2, 7, 16}) {
          ASSERT_EQ(QMFVSetParam(h, 101, threads), threads);
          EXPECT_EQ(identify(h, probe), serial)
              << "threads " << threads << " accept " << accept << " stop " << stop_at;
          EXPECT_EQ(ranked(probe, 20, accept), ranked_serial)
              << "threads " << threads << " accept " << accept << " stop " << stop_at;
        }
      }
    }
    // The genuine probe stops at the first genuine copy.
    ASSERT_EQ(QMFVSetParam(h, 2, 95), 95);
    ASSERT_EQ(QMFVSetParam(h, 101, 16), 16);
    const Result r = identify(h, singles[0]);
    EXPECT_GE(r.score, 95 - 20);
    EXPECT_EQ(r.id, "user" + std::to_string(stop_at));
  }
  ASSERT_EQ(QMFVSetParam(h, 101, 1), 1);
}

// The workers of a parallel walk are made once per handle and kept: walks
// with more, fewer and again more threads reuse them and give the serial
// result; a handle freed right after a parallel walk joins its workers (the
// sanitizer build reports a thread or memory left behind).
TEST_F(IdentifyPathsTest, WorkersAreKeptAndFreedWithTheHandle) {
  for (int u = 0; u < 3000; ++u)
    ASSERT_GT(QMFVCacheSet(h, ("user" + std::to_string(u)).c_str(), singles[2 + u % 11].data()), 0);
  const Result serial = identify_by_list(h, singles[0]);
  EXPECT_EQ(h->walk_pool, nullptr);  // the serial walk needs none
  ASSERT_EQ(identify(h, singles[0]), serial);
  EXPECT_EQ(h->walk_pool, nullptr);
  const qmfv::WalkPool* first = nullptr;
  for (int threads : {8, 2, 11, 3, 11, 1, 5}) {
    ASSERT_EQ(QMFVSetParam(h, 101, threads), threads);
    ASSERT_EQ(identify(h, singles[0]), serial) << "threads " << threads;
    if (threads > 1 && first == nullptr) first = h->walk_pool.get();
    EXPECT_EQ(h->walk_pool.get(), first) << "threads " << threads;
  }
  ASSERT_NE(first, nullptr);
  for (int round = 0; round < 3; ++round) {
    QMFVEngine* other = QMFVInit(0, 0, path("other.db").c_str());
    ASSERT_NE(other, nullptr);
    for (int u = 0; u < 1200; ++u)
      ASSERT_GT(QMFVCacheSet(other, ("u" + std::to_string(u)).c_str(), singles[2 + u % 11].data()), 0);
    ASSERT_EQ(QMFVSetParam(other, 101, 4), 4);
    char id[40] = "";
    EXPECT_GE(QMFVCacheIdentify(other, singles[0].data(), id, sizeof id), 0);
    QMFVFinal(other);
  }
}

}  // namespace
