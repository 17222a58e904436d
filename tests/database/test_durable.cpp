// The database under locks, damage, I/O faults and other processes: a load
// that fails leaves the handle "not loaded" (and retried), read errors are
// not "no match", writers wait for each other, a host transaction that
// SQLite rolled back is reported, and other connections' writes are seen.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "dbfixture.h"
#include "faultvfs.h"

namespace {

using dbtest::DbTest;
using dbtest::FaultOp;
using dbtest::FaultVfs;
using dbtest::kT;
using dbtest::ScopedFault;
using dbtest::Tmpl;

// A second real connection on the file holding a lock.
class Locker {
 public:
  Locker(const std::string& path, const char* begin) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, begin, nullptr, nullptr, nullptr), SQLITE_OK) << begin;
  }
  ~Locker() { release(); }
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

class Durable : public DbTest {
 protected:
  // n users "u0" ... with one capture each (finger 100 + u).
  void populate(int n) {
    ASSERT_EQ(begin(), 0);
    for (int u = 0; u < n; ++u) ASSERT_EQ(set("u" + std::to_string(u), {tmpl(100 + u, 1)}), 1);
    ASSERT_EQ(commit(), 0);
  }
  int identify(const Tmpl& probe, std::string* who = nullptr) {
    char id[40] = "";
    const int r = QMFVDBIdentify(h_, probe.data(), id, 60, 95);
    if (who != nullptr) *who = id;
    return r;
  }
  int verify(const Tmpl& probe, const char* id) { return QMFVDBVerify(h_, probe.data(), id); }
  void quiet_open() {
    testing::internal::CaptureStdout();
    open();
    testing::internal::GetCapturedStdout();
  }
};

// Another connection holds BEGIN EXCLUSIVE across QMFVInit: no call answers
// from the empty index; once the lock is gone every call loads and answers
// right.
TEST_F(Durable, LockedAtStartupIsNotLoadedAndRetried) {
  populate(200);
  close();
  Locker lock(file_, "BEGIN EXCLUSIVE");
  quiet_open();  // waits the busy timeout, then gives up
  ASSERT_EQ(QMFVSetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS, 0), 0);
  const Tmpl probe = tmpl(105, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(count(), QMFV_ERR_DB_NOT_LOADED);
  EXPECT_EQ(verify(probe, "u5"), QMFV_ERR_DB_NOT_LOADED);
  EXPECT_EQ(identify(probe), QMFV_ERR_DB_NOT_LOADED);
  EXPECT_EQ(set("u7", {tmpl(107, 1)}), QMFV_ERR_DB_NOT_LOADED);
  EXPECT_EQ(del("u8"), QMFV_ERR_DB_NOT_LOADED);
  testing::internal::GetCapturedStdout();
  lock.release();
  EXPECT_EQ(count(), 200);
  EXPECT_GT(verify(probe, "u5"), 60);
  std::string who;
  EXPECT_GT(identify(probe, &who), 0);
  EXPECT_EQ(who, "u5");
  EXPECT_EQ(set("u7", {tmpl(107, 1)}), 0);
  EXPECT_EQ(del("u8"), 1);
  EXPECT_TRUE(index_equals_table());
}

// A damaged page in the middle of the table: the handle never answers from
// the users read before the damage.
TEST_F(Durable, DamagedMiddlePageIsNotAPartialIndex) {
  populate(200);
  close();
  std::vector<uint8_t> f = qmfvtest::read_file(file_);
  const size_t pages = f.size() / 4096;
  ASSERT_GT(pages, 20u);
  // A leaf page of the table (its first byte 0x0D) in the middle of the file.
  size_t page = pages / 2;
  while (page < pages && f[page * 4096] != 0x0D) ++page;
  ASSERT_LT(page, pages);
  for (size_t i = 8; i < 4096; ++i) f[page * 4096 + i] = static_cast<uint8_t>(i * 7 + 3);
  qmfvtest::write_file(file_, f);
  quiet_open();
  testing::internal::CaptureStdout();
  EXPECT_EQ(count(), QMFV_ERR_DB_NOT_LOADED);
  EXPECT_EQ(identify(tmpl(150, 2)), QMFV_ERR_DB_NOT_LOADED);
  EXPECT_EQ(QMFVDBForAll(h_, [](QMFVEngine*, int, const char*, const unsigned char*, int, void*) { return 1; },
                         nullptr),
            QMFV_ERR_DB_NOT_LOADED);
  testing::internal::GetCapturedStdout();
}

// The stored templates cannot be read (the file is locked by a writer): the
// identification says so instead of "no match".
TEST_F(Durable, ReadFailureIsNotNoMatch) {
  populate(20);
  const Tmpl probe = tmpl(107, 2);
  std::string who;
  ASSERT_GT(identify(probe, &who), 0);
  ASSERT_EQ(who, "u7");
  ASSERT_EQ(QMFVSetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS, 0), 0);
  {
    Locker lock(file_, "BEGIN EXCLUSIVE");
    EXPECT_EQ(identify(probe), QMFV_ERR_QUERY);
  }
  // Reads failing inside the file system do the same.
  {
    quiet_open();
    ASSERT_EQ(count(), 20);
    ScopedFault fault(FaultOp::kRead, 1, SQLITE_IOERR, true);
    const int r = identify(probe);
    EXPECT_TRUE(FaultVfs::fired());
    EXPECT_TRUE(r == QMFV_ERR_QUERY || r == QMFV_ERR_DB_NOT_LOADED) << r;
  }
  EXPECT_GT(identify(probe), 0);
}

// Writers wait for another connection's lock up to the busy timeout.
TEST_F(Durable, WritersWaitForTheLock) {
  EXPECT_EQ(QMFVGetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS), 3000);
  EXPECT_EQ(QMFVSetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS, -1), QMFV_ERR_PARAM);
  EXPECT_EQ(QMFVGetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS), 3000);
  for (const char* kind : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
    auto lock = std::make_unique<Locker>(file_, kind);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lock->release();
    });
    const std::string id = std::string("w") + kind[6];
    EXPECT_EQ(set(id, {tmpl(7, 1)}), 1) << kind;
    release.join();
  }
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(index_equals_table());
  // With no wait, a held lock makes the store fail at once.
  ASSERT_EQ(QMFVSetParam(h_, QMFV_PARAM_DB_BUSY_TIMEOUT_MS, 0), 0);
  Locker lock(file_, "BEGIN IMMEDIATE");
  EXPECT_EQ(set("late", {tmpl(8, 1)}), QMFV_ERR_DB_INSERT);
}

// Two processes store 100 users each into one file at the same time: all
// stores succeed, and each handle sees the other's users.
TEST_F(Durable, TwoProcessesStoreIntoOneFile) {
  constexpr int kEach = 100;
  std::vector<Tmpl> ts[2];
  for (int p = 0; p < 2; ++p)
    for (int u = 0; u < kEach; ++u) ts[p].push_back(tmpl(static_cast<uint64_t>(p * 1000 + u), 1));
  close();
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
      QMFVEngine* e = QMFVInit(0, 0, file_.c_str());
      int failed = 0;
      for (int u = 0; u < kEach; ++u) {
        const unsigned char* one[1] = {ts[p][static_cast<size_t>(u)].data()};
        if (QMFVDBSet(e, ("p" + std::to_string(p) + "_" + std::to_string(u)).c_str(), one, 1) != 1)
          ++failed;
      }
      const int seen = QMFVDBCount(e);
      QMFVFinal(e);
      _exit(failed != 0 ? std::min(failed, 100) : (seen == 2 * kEach ? 0 : 101));
    }
  }
  int failures = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) != 101) failures += WEXITSTATUS(status);
  }
  EXPECT_EQ(failures, 0) << "stores that failed";
  quiet_open();
  EXPECT_EQ(count(), 2 * kEach);
  EXPECT_TRUE(index_equals_table());
}

// A second handle (another connection) sees the first one's stores and
// deletes at its next call.
TEST_F(Durable, OtherConnectionsWritesAreSeen) {
  QMFVEngine* other = nullptr;
  qmfvtest::quiet_stdout([&] { other = QMFVInit(0, 0, file_.c_str()); });
  ASSERT_NE(other, nullptr);
  const Tmpl t = tmpl(31, 1);
  const unsigned char* ts[1] = {t.data()};
  EXPECT_EQ(QMFVDBCount(other), 0);
  ASSERT_EQ(QMFVDBSet(other, "theirs", ts, 1), 1);
  EXPECT_EQ(count(), 1);
  std::string who;
  EXPECT_GT(identify(tmpl(31, 2), &who), 0);
  EXPECT_EQ(who, "theirs");
  EXPECT_EQ(set("theirs", {tmpl(31, 1), tmpl(31, 3)}), 0) << "an existing user is not new";
  ASSERT_EQ(QMFVDBDel(other, "theirs"), 1);
  EXPECT_EQ(verify(tmpl(31, 2), "theirs"), QMFV_ERR_DB_USER);
  EXPECT_EQ(count(), 0);
  QMFVFinal(other);
}

// The disk fills inside a host transaction and SQLite rolls it back: the
// next writes are refused, Commit reports the loss, and the handle then
// writes again with the index equal to the table.
TEST_F(Durable, TransactionRolledBackBySqliteIsReported) {
  populate(3);
  ASSERT_EQ(begin(), 0);
  ASSERT_EQ(set("in_txn", {tmpl(40, 1)}), 1);
  int r = 0;
  {
    // Every write fails with a full disk, journal and file alike.
    ScopedFault full(FaultOp::kWrite, 1, SQLITE_FULL, true);
    sqlite3_exec(h_->database.db, "PRAGMA cache_size=1", nullptr, nullptr, nullptr);
    for (int u = 0; u < 40 && r >= 0; ++u) r = set("big" + std::to_string(u), {tmpl(50 + u, 1)});
    ASSERT_TRUE(FaultVfs::fired());
  }
  ASSERT_LT(r, 0);
  ASSERT_NE(sqlite3_get_autocommit(h_->database.db), 0) << "SQLite kept the transaction";
  EXPECT_EQ(set("after", {tmpl(60, 1)}), QMFV_ERR_DB_TXN_LOST);
  EXPECT_EQ(del("u1"), QMFV_ERR_DB_TXN_LOST);
  EXPECT_EQ(reset(), QMFV_ERR_DB_TXN_LOST);
  EXPECT_EQ(count(), 3);
  EXPECT_TRUE(index_equals_table());
  EXPECT_EQ(commit(), QMFV_ERR_DB_TXN_LOST);
  EXPECT_EQ(set("after", {tmpl(60, 1)}), 1);
  EXPECT_EQ(count(), 4);
  EXPECT_TRUE(index_equals_table());
  // A rollback ends a lost transaction as well, and says it did.
  ASSERT_EQ(begin(), 0);
  {
    ScopedFault full(FaultOp::kWrite, 1, SQLITE_FULL, true);
    for (int u = 0; u < 40 && r >= 0; ++u) r = set("big" + std::to_string(u), {tmpl(50 + u, 1)});
  }
  if (sqlite3_get_autocommit(h_->database.db) != 0) {
    EXPECT_EQ(set("x", {tmpl(61, 1)}), QMFV_ERR_DB_TXN_LOST);
    EXPECT_EQ(rollback(), 0);
  }
  EXPECT_TRUE(index_equals_table());
}

// A failure at each write, sync or read of a store, a delete, a reset and a
// host transaction: the call reports it, what was reported stored stays,
// and the index equals the table.
TEST_F(Durable, FaultAtEveryFileOperation) {
  populate(4);
  std::map<std::string, Tmpl> expected;  // what was reported stored
  for (const auto& [id, cls] : index()) expected[id] = cls;
  int injected = 0;
  auto check = [&](const std::string& what, int n, int r, bool fired) {
    SCOPED_TRACE(what + " fault " + std::to_string(n) + " result " + std::to_string(r));
    if (fired && r >= 0 && what.find("read") == std::string::npos) ADD_FAILURE() << "a failed write was reported done";
    quiet_open();
    const auto idx = index();
    EXPECT_TRUE(index_equals_table());
    for (const auto& [id, cls] : expected) {
      bool found = false;
      for (const auto& e : idx) found = found || (e.first == id && e.second == cls);
      // A call that failed may have left the user as it was, never lost.
      EXPECT_TRUE(found) << id << " lost";
    }
  };
  for (FaultOp op : {FaultOp::kWrite, FaultOp::kSync, FaultOp::kRead}) {
    const std::string name = op == FaultOp::kWrite ? "write" : op == FaultOp::kSync ? "sync" : "read";
    for (int n = 1; n < 60; ++n) {
      int r;
      bool fired;
      {
        ScopedFault f(op, n);
        r = set("new", {tmpl(70 + n, 1)});
        fired = FaultVfs::fired();
      }
      if (!fired) {
        // The walk is over: the store ran without a fault. Undo it.
        ASSERT_EQ(r, 1);
        ASSERT_EQ(del("new"), 1);
        break;
      }
      ++injected;
      check("store " + name, n, r, fired);
      if (r == 1) {
        ASSERT_EQ(del("new"), 1);
      }
    }
    for (int n = 1; n < 60; ++n) {
      ASSERT_EQ(set("gone", {tmpl(90, 1)}), 1);
      int r;
      bool fired;
      {
        ScopedFault f(op, n);
        r = del("gone");
        fired = FaultVfs::fired();
      }
      if (!fired) break;
      ++injected;
      check("delete " + name, n, r, fired);
      if (r == 1) continue;
      ASSERT_EQ(del("gone"), 1);
    }
    for (int n = 1; n < 60; ++n) {
      int r;
      bool fired;
      {
        ScopedFault f(op, n);
        ASSERT_EQ(begin(), 0);
        r = set("t1", {tmpl(91, 1)});
        if (r >= 0) r = set("t2", {tmpl(92, 1)});
        if (r >= 0) r = del("t1");
        if (r < 0 && sqlite3_get_autocommit(h_->database.db) != 0) {
          // SQLite ended the transaction: nothing more is written outside
          // it, and the commit says the transaction was lost.
          EXPECT_EQ(set("t3", {tmpl(93, 1)}), QMFV_ERR_DB_TXN_LOST) << name << " " << n;
          EXPECT_EQ(commit(), QMFV_ERR_DB_TXN_LOST) << name << " " << n;
        } else {
          const int c = commit();
          if (r >= 0) r = c == 0 ? 0 : -1;
          else if (c != 0) rollback();
        }
        fired = FaultVfs::fired();
      }
      if (!fired) {
        ASSERT_EQ(r, 0);
        expected.erase("t1");
        break;
      }
      ++injected;
      check("transaction " + name, n, r, fired);
      del("t1");
      del("t2");
    }
  }
  // The reset last: it removes everyone when it reports success.
  for (int n = 1; n < 60; ++n) {
    int r;
    bool fired;
    {
      ScopedFault f(FaultOp::kWrite, n);
      r = reset();
      fired = FaultVfs::fired();
    }
    if (!fired) {
      ASSERT_EQ(r, 0);
      break;
    }
    ++injected;
    check("reset write", n, r, fired);
  }
  EXPECT_EQ(count(), 0);
  EXPECT_GT(injected, 10);
}

}  // namespace

// Every connection of this program goes through the fault shim.
static const bool kShimInstalled = [] {
  dbtest::FaultVfs::install();
  return true;
}();
