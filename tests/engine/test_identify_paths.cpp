// Cache and database identification through the packed Gabor index and on
// several threads, against the walks over the lists themselves
// (cache_identify_best, which test_reference.cpp checks against the
// straightforward scorer, and the ranked walk scoring every class with
// verify_core).
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cache.h"
#include "engine/cacheindex.h"
#include "engine/database.h"
#include "engine/dbschema.h"
#include "engine/match.h"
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
                       : qmfv::capture_count(e.value) == 1 ? qmfv::CacheIndex::kPacked
                                                           : qmfv::CacheIndex::kFromEntry;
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

  // The database's ranked walk over its classes, through the packed index
  // (which must be in step, so that the walk reads it) or over the index of
  // classes itself.
  std::vector<int> db_ranked(const Bytes& probe, int threshold, int accept, bool packed) {
    qmfv::DbState& st = h->database;
    EXPECT_EQ(qmfv::db_ready(st), 0);
    const qmfv::CacheIndex* idx = nullptr;
    if (packed) {
      idx = qmfv::db_walk_index(*h, st);
      EXPECT_NE(idx, nullptr);
      if (idx == nullptr || !idx->in_step(st.db_index)) return {-1000};
    }
    int positions[40], scores[40];
    const int n = qmfv::identify_in_list(*h, st.db_index, idx, probe.data(), threshold, accept,
                                         positions, scores, 40);
    std::vector<int> out{n};
    for (int i = 0; i < n; ++i) out.insert(out.end(), {positions[i], scores[i]});
    return out;
  }

  // The packed index equals the classes position by position, and both walks
  // rank the same users with the same scores for every probe: thresholds
  // that keep many users (a negative one keeps refusals and zeros too) and
  // accept scores that stop the walk early or never.
  void expect_same_db_results(const char* step) {
    const qmfv::CacheIndex* idx = qmfv::db_walk_index(*h, h->database);
    ASSERT_NE(idx, nullptr) << step;
    const StringList* list = h->database.db_index;
    ASSERT_TRUE(idx->in_step(list)) << step;
    for (int p = 0; p < qmfv::list_count(list); ++p) {
      qmfv::ListEntry e;
      const bool usable = qmfv::list_entry_at(list, p, e) && qmfv::template_entry_usable(*h, e, 0);
      const int want = !usable                          ? qmfv::CacheIndex::kSkip
                       : qmfv::header_comparable(*h, e.value) ? qmfv::CacheIndex::kPacked
                                                              : qmfv::CacheIndex::kFromEntry;
      ASSERT_EQ(idx->kind(p), want) << step << ", position " << p;
      if (want == qmfv::CacheIndex::kPacked) {
        ASSERT_EQ(0, std::memcmp(idx->gabor(p), e.value + 20, 288)) << step << ", position " << p;
      }
    }
    for (const auto& [threshold, accept] : {std::pair{20, 115}, {-50, 1000}, {60, 90}})
      for (const Bytes& probe : singles)
        ASSERT_EQ(db_ranked(probe, threshold, accept, true), db_ranked(probe, threshold, accept, false))
            << step << ", threshold " << threshold << ", accept " << accept;
  }

  int db_store(const std::string& id, const Bytes& t) {
    const unsigned char* ts[1] = {t.data()};
    return QMFVDBSet(h, id.c_str(), ts, 1);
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

// The database's packed index follows every change of the index of classes
// and its walk ranks exactly what the walk over the classes ranks: crafted
// classes in every band of the Gabor scorer (with and without the vein
// stage), classes verification does not compare (another header, a capture
// count of 0, written by another program), new, replaced and unchanged
// users, deletes, a rolled-back transaction, another connection's write,
// reset, and the index made by the load when the file is opened again.
TEST_F(IdentifyPathsTest, DatabaseIndexFollowsEveryChange) {
  for (size_t i = 0; i < singles.size(); ++i) ASSERT_GE(db_store("u" + std::to_string(i), singles[i]), 0);
  expect_same_db_results("filled");
  {
    // Another program's classes: the load keeps any class of the right size.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path("engine.db").c_str(), &other), SQLITE_OK);
    Bytes foreign = singles[3], empty = singles[4];
    foreign[1] ^= 0x40;  // another header: verification refuses it
    empty[15] = 0;       // no capture
    for (const auto& [id, cls] : {std::pair<const char*, const Bytes*>{"u3", &foreign}, {"u4", &empty}}) {
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(other, "update fv_templates set class=? where userid=?", -1, &stmt,
                                   nullptr),
                SQLITE_OK);
      sqlite3_bind_blob(stmt, 1, cls->data(), static_cast<int>(cls->size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, id, -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(other);
  }
  expect_same_db_results("another connection's classes");
  ASSERT_EQ(db_store("u5", singles[8]), 0);  // replaced: moves to the end
  expect_same_db_results("replaced");
  ASSERT_EQ(db_store("u6", singles[6]), 0);  // the same class again
  expect_same_db_results("unchanged");
  ASSERT_EQ(QMFVDBDel(h, "u0"), 1);
  ASSERT_EQ(QMFVDBDel(h, "u9"), 1);
  ASSERT_EQ(QMFVDBDel(h, "nobody"), 0);
  expect_same_db_results("deleted");
  ASSERT_EQ(QMFVDBBegin(h), 0);
  ASSERT_EQ(db_store("inside", singles[0]), 1);
  ASSERT_EQ(QMFVDBDel(h, "u1"), 1);
  expect_same_db_results("inside a transaction");
  ASSERT_EQ(QMFVDBRollback(h), 0);
  expect_same_db_results("rolled back");
  QMFVFinal(h);
  enginetest::captured_stdout([&] { h = QMFVInit(0, 0, path("engine.db").c_str()); });
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->database.walk_index, nullptr);  // made by the load
  EXPECT_TRUE(h->database.walk_index->in_step(h->database.db_index));
  expect_same_db_results("opened again");
  ASSERT_EQ(QMFVDBReset(h), 0);
  expect_same_db_results("reset");
  ASSERT_EQ(db_store("again", singles[2]), 1);
  expect_same_db_results("after reset");
  char id[40] = "";
  EXPECT_GT(QMFVDBIdentify(h, singles[2].data(), id, 50, 80), 0);
  EXPECT_STREQ(id, "again");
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

// The database walk through its packed index on 1, 2, 7 and 16 threads
// ranks what the serial walk over the classes ranks, with many tied users in
// every stretch and the early stop in the first, a middle and the last
// stretch; QMFVDBIdentify finds the first genuine copy.
TEST_F(IdentifyPathsTest, DatabaseThreadCountsGiveTheSerialResult) {
  constexpr int kUsers = 5000;
  qmfv::DbState& st = h->database;
  ASSERT_GE(qmfv::verify_core(*h, singles[0].data(), singles[1].data()), 100);  // stops at 100
  for (int stop_at : {100, 2600, 4900}) {
    const std::vector<int> genuine_at = {stop_at, stop_at + 7, 4990};
    ASSERT_EQ(QMFVDBReset(h), 0);
    // The rows go straight into the file in one transaction, then the index
    // is read again (a store per user would sync the disk 5,000 times).
    ASSERT_EQ(sqlite3_exec(st.db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int u = 0; u < kUsers; ++u) {
      const bool genuine = std::find(genuine_at.begin(), genuine_at.end(), u) != genuine_at.end();
      // Fingers 1..5 and the crafted scores up to 119 (150 would end the
      // genuine probe's walk before the genuine copy).
      const Bytes& t = genuine ? singles[1] : singles[2 + u % 16];
      const uint8_t* ts[1] = {t.data()};
      ASSERT_EQ(qmfv::qmfvdb_insert_row(st, ("user" + std::to_string(u)).c_str(), t.data(), ts, 1,
                                        "2027-01-02 00:00:00"),
                0);
    }
    ASSERT_EQ(sqlite3_exec(st.db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(qmfv::qmfvdb_fill_index(st), kUsers);
    for (int accept : {100, 1000}) {
      for (int probe_at : {0, 3, 13}) {
        const Bytes& probe = singles[static_cast<size_t>(probe_at)];
        ASSERT_EQ(QMFVSetParam(h, 101, 1), 1);
        const std::vector<int> serial = db_ranked(probe, 20, accept, false);
        if (accept == 100 && probe_at == 0) {
          // The walk stopped at the first genuine copy, best ranked.
          ASSERT_GE(serial.size(), 3u);
          EXPECT_EQ(serial[1], stop_at);
          for (size_t i = 1; i < serial.size(); i += 2) EXPECT_LE(serial[i], stop_at);
        }
        for (int threads : {1, 2, 7, 16}) {
          ASSERT_EQ(QMFVSetParam(h, 101, threads), threads);
          EXPECT_EQ(db_ranked(probe, 20, accept, true), serial)
              << "threads " << threads << " accept " << accept << " stop " << stop_at;
        }
      }
    }
    ASSERT_EQ(QMFVSetParam(h, 101, 16), 16);
    char id[40] = "";
    EXPECT_GT(QMFVDBIdentify(h, singles[0].data(), id, 50, 80), 0);
    EXPECT_EQ(id, "user" + std::to_string(stop_at));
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
