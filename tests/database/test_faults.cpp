// Failures of the file under the user operations: the replace is atomic, a
// failed write changes neither the file nor the index, transactions keep the
// index equal to the table, and read-only, locked or damaged files give
// codes, never a crash.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdio>

#include "dbfixture.h"

namespace {

using dbtest::DbTest;
using dbtest::kT;
using dbtest::table_rows;
using dbtest::Tmpl;
using testing::HasSubstr;

class Faults : public DbTest {
 protected:
  // Three users a, b, c.
  void populate() {
    open();
    ASSERT_EQ(set("a", captures(1, 3)), 1);
    ASSERT_EQ(set("b", captures(2, 2)), 1);
    ASSERT_EQ(set("c", captures(3, 4)), 1);
  }
  void expect_initial_users() {
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(stored("a"), captures(1, 3));
    EXPECT_EQ(stored("b"), captures(2, 2));
    EXPECT_EQ(stored("c"), captures(3, 4));
    EXPECT_TRUE(index_equals_table());
  }
};

// The insert fails after the old row was deleted (a trigger refuses it): the
// old row and the old class stay, inside and outside a host transaction.
TEST_F(Faults, FailedInsertKeepsTheOldRow) {
  populate();
  dbtest::exec_sql(file_,
                   "CREATE TRIGGER refuse BEFORE INSERT ON fv_templates WHEN NEW.userid IN "
                   "('b', 'new') BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto before = index();
  EXPECT_EQ(set("b", captures(2, 3, 7)), -302);
  EXPECT_EQ(set("new", captures(4, 2)), -302);
  EXPECT_EQ(index(), before);
  expect_initial_users();

  // Inside a host transaction only the failed replace is undone.
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(set("d", captures(5, 2)), 1);
  EXPECT_EQ(set("b", captures(2, 3, 7)), -302);
  EXPECT_EQ(set("a", captures(1, 2, 5)), 0);
  ASSERT_EQ(commit(), 0);
  EXPECT_EQ(stored("b"), captures(2, 2));
  EXPECT_EQ(stored("d"), captures(5, 2));
  EXPECT_EQ(stored("a"), captures(1, 2, 5));
  EXPECT_EQ(count(), 4);
  EXPECT_TRUE(index_equals_table());
}

// A table without the columns of the insert: the insert cannot be prepared
// (-301, SQLite's message printed) and the old row stays.
TEST_F(Faults, InsertThatCannotBePrepared) {
  dbtest::exec_sql("narrow.db",
                   "CREATE TABLE fv_templates(userid varchar(40) primary key NOT NULL,\"class\" "
                   "blob NOT NULL,template1 blob NULL,last_modified datetime NOT NULL)");
  open("narrow.db");
  const Tmpl t = tmpl(6, 1);
  const Tmpl cls = merged({t});
  // A row the narrow table can hold, written as another program would.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("narrow.db", &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "insert into fv_templates values ('old', ?, ?, '2018-04-19 10:15:00')",
                               -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_blob(s, 1, cls.data(), kT, SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 2, t.data(), kT, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  sqlite3_close(db);
  open("narrow.db");
  ASSERT_EQ(count(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(set("old", {t, t}), -301);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("no column named template2"));
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(table_rows("narrow.db").size(), 1u);
  const uint8_t* c = qmfv::db_index_class(h_->database, "old");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Tmpl(c, c + kT), cls);
}

TEST_F(Faults, RollbackRestoresTheIndex) {
  populate();
  const auto before = index();
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(set("ghost", captures(7, 2)), 1);   // new user
  EXPECT_EQ(set("a", captures(1, 2, 6)), 0);    // replaced
  EXPECT_EQ(del("b"), 1);                       // deleted
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(rollback(), 0);
  expect_initial_users();
  EXPECT_EQ(qmfv::db_index_class(h_->database, "ghost"), nullptr);
  EXPECT_NE(qmfv::db_index_class(h_->database, "b"), nullptr);
  auto after = index();
  std::sort(after.begin(), after.end());
  auto want = before;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(after, want);

  // A reset rolled back brings every user back.
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(rollback(), 0);
  expect_initial_users();

  // Committed changes stay, also for a new handle.
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(set("d", captures(8, 2)), 1);
  EXPECT_EQ(del("c"), 1);
  EXPECT_EQ(commit(), 0);
  EXPECT_TRUE(index_equals_table());
  open();
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(stored("d"), captures(8, 2));
  EXPECT_EQ(count_by_id("c"), 0);
}

TEST_F(Faults, TransactionCallsWithoutConnectionOrTransaction) {
  // No connection: a path of 256 bytes or more is refused before anything
  // is opened.
  open(std::string(300, 'p'));
  EXPECT_EQ(commit(), -3);
  EXPECT_EQ(rollback(), -3);
  EXPECT_EQ(begin(), -3);
  EXPECT_EQ(set("a", captures(1, 2)), -3);
  EXPECT_EQ(del("a"), -3);
  EXPECT_EQ(reset(), -3);
  EXPECT_EQ(count(), 0);
  std::vector<uint8_t> buf(kT);
  EXPECT_EQ(get("a", buf.data(), kT), -3);
  EXPECT_EQ(count_by_id("a"), -3);

  // A connection but no transaction: SQLite's error code, nothing changes.
  populate();
  EXPECT_EQ(commit(), SQLITE_ERROR);
  EXPECT_EQ(rollback(), SQLITE_ERROR);
  ASSERT_EQ(begin(), SQLITE_OK);
  EXPECT_EQ(begin(), SQLITE_ERROR);  // no nesting of BEGIN
  EXPECT_EQ(commit(), SQLITE_OK);
  expect_initial_users();
}

// A user that another program deletes behind the handle's back stays in the
// index until the handle deletes it; deleting the user keeps both in step.
TEST_F(Faults, DeleteOfARowAlreadyGone) {
  populate();
  dbtest::exec_sql(file_, "delete from fv_templates where userid='b'");
  // The other connection's delete is noticed before the call: b is gone.
  EXPECT_EQ(del("b"), 0);
  EXPECT_TRUE(index_equals_table());
}

// Another connection holds the file locked: writes fail with -302 and change
// nothing, reads of rows fail with -2; after the lock is gone all works.
TEST_F(Faults, FileLockedByAnotherConnection) {
  populate();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(QMFVSetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS, 0), 0);  // no wait for the lock
  const auto before = index();
  EXPECT_EQ(set("a", captures(1, 2, 6)), -302);
  EXPECT_EQ(set("new", captures(9, 2)), -302);
  EXPECT_EQ(del("b"), -302);
  EXPECT_EQ(reset(), -302);
  std::vector<uint8_t> buf(20 * kT);
  EXPECT_EQ(get("a", buf.data(), static_cast<int>(buf.size())), -2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(count_by_id("a"), -2);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("ERROR: "));
  EXPECT_EQ(index(), before);
  EXPECT_EQ(count(), 3);
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  expect_initial_users();
  EXPECT_EQ(set("new", captures(9, 2)), 1);
  EXPECT_TRUE(index_equals_table());
}

// A read-only file (checked by an unprivileged user, since root writes
// anyway): users are read, writes fail with a code and change nothing.
TEST_F(Faults, ReadOnlyFile) {
  populate();
  close();
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(".", 0755), 0);
  struct Args {
    Faults* t;
  } args{this};
  const int r = dbtest::run_unprivileged(
      [](void* p) -> int {
        Faults* f = static_cast<Args*>(p)->t;
        f->open();
        int bad = 0;
        if (f->count() != 3) bad |= 1;
        if (f->stored("a") != f->captures(1, 3)) bad |= 2;
        if (f->set("a", f->captures(1, 2, 6)) != -302) bad |= 4;
        if (f->set("new", f->captures(9, 2)) != -302) bad |= 8;
        if (f->del("b") != -302) bad |= 16;
        if (f->reset() != -302) bad |= 32;
        if (f->count() != 3 || !f->index_equals_table()) bad |= 64;
        if (f->stored("a") != f->captures(1, 3)) bad |= 128;
        f->close();
        return bad;
      },
      &args);
  chmod(file_.c_str(), 0644);
  if (r == -1000) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(r, 0) << "failed checks, as bits";
  open();
  expect_initial_users();
}

// A few pages of the file overwritten: every call returns a code and the
// process goes on (the sanitizers watch every read).
TEST_F(Faults, DamagedFile) {
  open();
  for (int u = 0; u < 60; ++u) ASSERT_EQ(set("user" + std::to_string(u), captures(20 + u, 2)), 1);
  close();
  const std::vector<uint8_t> good = qmfvtest::read_file(file_);
  ASSERT_GT(good.size(), 8u * 4096);
  qmfvtest::Rng rng(5);
  int errors = 0;  // calls that reported the damage
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> bad = good;
    const size_t pages = bad.size() / 4096;
    for (int k = 0; k < 3; ++k) {
      // Page 0 (the header) in some rounds, data pages in all.
      const size_t page = (round % 4 == 0 && k == 0) ? 0 : 1 + rng.below(static_cast<uint32_t>(pages - 1));
      const size_t at = page * 4096 + (round % 2 == 0 ? 0 : rng.below(4000));
      for (size_t i = at; i < std::min(bad.size(), at + 96 + rng.below(4000)); ++i)
        bad[i] = static_cast<uint8_t>(rng.below(256));
    }
    qmfvtest::write_file(file_, bad);
    testing::internal::CaptureStdout();
    open();
    std::vector<uint8_t> buf(20 * kT);
    // A file whose users cannot all be read is "not loaded" for every call.
    const int n = count();
    EXPECT_TRUE(n == QMFV_ERR_DB_NOT_LOADED || (n >= 0 && n <= 60)) << n;
    const int nl = n == QMFV_ERR_DB_NOT_LOADED ? QMFV_ERR_DB_NOT_LOADED : -2;
    for (int u = 0; u < 60; u += 7) {
      const std::string id = "user" + std::to_string(u);
      const int g = get(id.c_str(), buf.data(), static_cast<int>(buf.size()));
      EXPECT_TRUE(g == -2 || g == nl || (g >= 0 && g <= 2)) << g;
      const int c = count_by_id(id.c_str());
      EXPECT_TRUE(c == -2 || c == nl || (c >= 0 && c <= 2)) << c;
      errors += (g < 0) + (c < 0);
    }
    const int s = set("user3", captures(23, 2));
    EXPECT_TRUE(s == 0 || s == 1 || s == -301 || s == -302 || s == -3 || s == nl) << s;
    const int d = del("user10");
    EXPECT_TRUE(d == 0 || d == 1 || d == -302 || d == -3 || d == nl) << d;
    errors += (s < 0) + (d < 0);
    begin();
    set("user11", captures(31, 2));
    rollback();
    close();
    testing::internal::GetCapturedStdout();
  }
  EXPECT_GT(errors, 0) << "the damage never showed";
}

}  // namespace
