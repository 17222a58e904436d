// Verification, identification and learning from the template database.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dbfixture.h"

namespace {

using dbtest::DbTest;
using dbtest::kT;
using dbtest::table_rows;
using dbtest::Tmpl;

class Match : public DbTest {
 protected:
  // Users u0 .. u{n-1}: the first three captures of generated fingers.
  void enrol_synth(int n) {
    open();
    for (int f = 0; f < n; ++f) {
      std::vector<Tmpl> ts;
      for (int c = 0; c < 3; ++c) ts.push_back(synth(f, c));
      ASSERT_EQ(set("u" + std::to_string(f), ts), 1) << f;
    }
  }
  Tmpl synth(int finger, int capture) {
    Tmpl t = qmfvtest::synth_template(h_, finger, capture);
    EXPECT_EQ(t.size(), static_cast<size_t>(kT)) << finger << " " << capture;
    return t;
  }
  int identify(const Tmpl& probe, std::string* id, int threshold = 60, int accept = 95) {
    char out[40];
    std::memset(out, '#', sizeof out);
    const int r = QMFVDBIdentify(h_, probe.data(), out, threshold, accept);
    *id = out[0] == '#' ? std::string() : std::string(out, strnlen(out, sizeof out));
    return r;
  }
};

TEST_F(Match, VerifyAgainstOneUser) {
  open();
  const std::vector<Tmpl> ts = captures(1, 3);
  ASSERT_EQ(set("O'Brien; drop", ts), 1);
  EXPECT_EQ(QMFVDBVerify(h_, ts[1].data(), "O'Brien; drop"), 100);
  EXPECT_EQ(QMFVDBVerify(h_, tmpl(77, 1).data(), "O'Brien; drop"), 0);
  EXPECT_EQ(QMFVDBVerify(h_, ts[1].data(), "nobody"), -300);
  Tmpl bad = ts[1];
  bad[3] = 9;
  EXPECT_EQ(QMFVDBVerify(h_, bad.data(), "O'Brien; drop"), -1);
  EXPECT_EQ(QMFVDBVerify(h_, nullptr, "O'Brien; drop"), -3);
  EXPECT_EQ(QMFVDBVerify(h_, ts[1].data(), nullptr), -3);
  EXPECT_EQ(QMFVDBVerify(nullptr, ts[1].data(), "x"), -3);
}

TEST_F(Match, IdentifyFindsTheUserAndSurvivesARestart) {
  enrol_synth(12);
  std::vector<Tmpl> probes;
  for (int f = 0; f < 12; ++f) probes.push_back(synth(f, 4));
  std::string before;
  int right = 0;
  for (int f = 0; f < 12; ++f) {
    std::string id;
    const int r = identify(probes[f], &id);
    before += std::to_string(r) + " " + id + "\n";
    if (r > 0 && id == "u" + std::to_string(f)) ++right;
  }
  EXPECT_GE(right, 11);
  close();
  // A new process with a new handle on the same file gives the same answers.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    open();
    std::string after;
    for (int f = 0; f < 12; ++f) {
      std::string id;
      const int r = identify(probes[f], &id);
      after += std::to_string(r) + " " + id + "\n";
    }
    _exit(write(fds[1], after.data(), after.size()) == static_cast<ssize_t>(after.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string after;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) after.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(after, before);
  open();
}

// An id of 39 characters comes back whole in the 40-byte buffer; a row with
// a longer id (written by another program; the load keeps it) is never
// reported and never overflows the buffer.
TEST_F(Match, IdsOf39And40Characters) {
  const std::string id39(39, 'a');
  const std::string id40(40, 'b');
  const Tmpl t0 = synth(30, 0), t1 = synth(30, 1);
  const Tmpl s0 = synth(31, 0), s1 = synth(31, 1);
  ASSERT_EQ(set(id39, {t0, t1}), 1);
  EXPECT_EQ(set(id40, {s0, s1}), -3);
  // The long id written behind the engine's back.
  close();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "insert into fv_templates(userid, \"class\", template1, last_modified) "
                               "values (?, ?, ?, '2018-04-19 10:15:00')", -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, id40.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 2, s0.data(), kT, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 3, s1.data(), kT, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
  open();
  EXPECT_EQ(count(), 2);
  std::string id;
  EXPECT_GT(identify(synth(30, 3), &id), 0);
  EXPECT_EQ(id, id39);
  const int r = identify(synth(31, 3), &id);
  EXPECT_TRUE(r == 0 || id == id39) << r << " " << id;
  // It can still be verified and deleted by its id.
  EXPECT_EQ(QMFVDBVerify(h_, s1.data(), id40.c_str()), 100);
  EXPECT_EQ(del(id40.c_str()), 1);
  EXPECT_TRUE(index_equals_table());
}

// A user stored inside a transaction that is rolled back is not found;
// one deleted inside it is found again.
TEST_F(Match, RolledBackUsersAreNotIdentified) {
  enrol_synth(4);
  ASSERT_EQ(begin(), 0);
  ASSERT_EQ(set("ghost", {synth(20, 0), synth(20, 1), synth(20, 2)}), 1);
  ASSERT_EQ(del("u1"), 1);
  std::string id;
  EXPECT_GT(identify(synth(20, 4), &id), 0);
  EXPECT_EQ(id, "ghost");
  ASSERT_EQ(rollback(), 0);
  const int r = identify(synth(20, 4), &id);
  EXPECT_TRUE(r == 0 || id != "ghost") << r << " " << id;
  EXPECT_GT(identify(synth(1, 4), &id), 0);
  EXPECT_EQ(id, "u1");
}

TEST_F(Match, IdentifyOnAnEmptyDatabase) {
  open();
  std::string id;
  EXPECT_EQ(identify(tmpl(1, 1), &id), 0);
  EXPECT_EQ(id, "");  // untouched
  char out[40];
  EXPECT_EQ(QMFVDBIdentify(h_, nullptr, out, 60, 95), -3);
  EXPECT_EQ(QMFVDBIdentify(h_, tmpl(1, 1).data(), nullptr, 60, 95), -3);
  EXPECT_EQ(QMFVDBIdentify(nullptr, tmpl(1, 1).data(), out, 60, 95), -3);
}

// The number of candidates whose rows are read follows ZIRARO_MAX_RET: ten
// users whose classes all match the probe but whose stored template has the
// wrong size, so that every row read prints one line and no user ends the
// search.
TEST_F(Match, MaxRetBoundsTheRowsRead) {
  const Tmpl probe = synth(50, 0);
  close();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
  for (int u = 0; u < 10; ++u) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into fv_templates(userid, \"class\", template1, "
                                 "last_modified) values (?, ?, x'0102', '2018-04-19 10:15:00')",
                                 -1, &st, nullptr),
              SQLITE_OK);
    const std::string id = "c" + std::to_string(u);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, probe.data(), kT, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  open();
  ASSERT_EQ(count(), 10);
  struct Case {
    const char* value;
    int rows;
  };
  const Case cases[] = {{nullptr, 10}, {"1", 3}, {"0", 3}, {"3", 3}, {"7", 7}, {"40", 10},
                        {"x7", 10},    {"-1", 10}};
  for (const Case& c : cases) {
    qmfvtest::ScopedEnv e("ZIRARO_MAX_RET", c.value);
    char out[40];
    testing::internal::CaptureStdout();
    EXPECT_EQ(QMFVDBIdentify(h_, probe.data(), out, 60, 200), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), c.rows)
        << (c.value ? c.value : "unset") << ": " << printed;
  }
}

// ZIRARO_MAX_RET values that are not plain digits act as unset.
TEST_F(Match, MaxRetSettingsGiveTheSameBestUser) {
  enrol_synth(6);
  const Tmpl probe = synth(2, 5);
  std::string want;
  int want_r;
  {
    qmfvtest::ScopedEnv e("ZIRARO_MAX_RET", nullptr);
    want_r = identify(probe, &want);
  }
  EXPECT_EQ(want, "u2");
  for (const char* v : {"1", "3", "40", "1000", "-5", "abc", "", " 7"}) {
    qmfvtest::ScopedEnv e("ZIRARO_MAX_RET", v);
    std::string id;
    EXPECT_EQ(identify(probe, &id), want_r) << v;
    EXPECT_EQ(id, want) << v;
  }
}

TEST_F(Match, LearningAddsTheNewCaptureFirst) {
  enrol_synth(2);
  const Tmpl fresh = synth(0, 6);
  EXPECT_EQ(QMFVDBLearning(h_, "u0", fresh.data()), 4);
  const std::vector<Tmpl> now = stored("u0");
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[0], fresh);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(index_equals_table());
  // Absent user: nothing is written.
  const auto rows = table_rows(file_);
  EXPECT_EQ(QMFVDBLearning(h_, "nobody", fresh.data()), -300);
  EXPECT_EQ(table_rows(file_).size(), rows.size());
  EXPECT_EQ(QMFVDBLearning(h_, "u0", nullptr), -11);
  EXPECT_EQ(QMFVDBLearning(h_, nullptr, fresh.data()), -3);
}

// With twenty stored captures the user is registered again from 21: the
// class from all of them, the new one and nineteen stored ones kept.
TEST_F(Match, LearningAtTwentyDropsOne) {
  open();
  std::vector<Tmpl> ts;
  for (int c = 0; c < 20; ++c) ts.push_back(tmpl(5, c + 1));
  ASSERT_EQ(set("full", ts), 1);
  const Tmpl fresh = tmpl(5, 30);
  EXPECT_EQ(QMFVDBLearning(h_, "full", fresh.data()), 21);
  const std::vector<Tmpl> now = stored("full");
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[0], fresh);
  int kept = 0;
  for (size_t i = 1; i < now.size(); ++i)
    kept += std::count(ts.begin(), ts.end(), now[i]) == 1 ? 1 : 0;
  EXPECT_EQ(kept, 19);
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Match, TestLearningPrintsTheDiagonal) {
  enrol_synth(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QMFVDBTestLearning(h_, "u0"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   -   -   -");
  EXPECT_EQ(QMFVDBTestLearning(h_, "nobody"), 0);
  EXPECT_EQ(QMFVDBTestLearning(h_, nullptr), -3);
  EXPECT_EQ(QMFVDBTestLearning(nullptr, "u0"), -3);
}

struct Seen {
  std::vector<std::pair<std::string, Tmpl>> users;
  int stop_at = -1;
};

TEST_F(Match, ForAllWalksTheIndex) {
  open();
  ASSERT_EQ(set("a", captures(1, 2)), 1);
  ASSERT_EQ(set("b", captures(2, 2)), 1);
  ASSERT_EQ(set("c", captures(3, 2)), 1);
  auto cb = [](QMFVEngine*, int position, const char* id, const unsigned char* t, int size,
               void* ctx) -> int {
    auto* s = static_cast<Seen*>(ctx);
    if (position == s->stop_at) return -1;
    s->users.emplace_back(id, Tmpl(t, t + size));
    return 10 + position;
  };
  Seen all;
  EXPECT_EQ(QMFVDBForAll(h_, cb, &all), 10 + 11 + 12);
  ASSERT_EQ(all.users.size(), 3u);
  EXPECT_EQ(all.users, index());
  Seen part;
  part.stop_at = 1;
  EXPECT_EQ(QMFVDBForAll(h_, cb, &part), 10);
  EXPECT_EQ(QMFVDBForAll(nullptr, cb, &part), -3);
  EXPECT_EQ(QMFVDBForAll(h_, nullptr, &part), -3);
}

}  // namespace
