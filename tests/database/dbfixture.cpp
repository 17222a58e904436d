/*
 * Drives the engine's user database from tests and reads the results back by two independent
 * routes. One route goes through the engine handle h_ and its in-memory index; the other opens the
 * database file with plain SQLite, so a test can compare what the engine believes with what is
 * stored. Every user operation passes through h_, which open() sets and close() clears, while
 * file_ remembers the path for the direct readers. SetUp opens a default database, and tests may
 * reopen it or switch files at any time.
 */
#include "dbfixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/enrol.h"
#include "util/strlist.h"

namespace dbtest {

std::map<std::string, Row> table_rows(const std::string& path) {
  std::map<std::string, Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection object even when opening fails, so it has to be
    // closed on this path too.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "select * from fv_templates", -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      // Keeps SQL NULL (nullopt) apart from a zero-length blob (an empty Tmpl). The bytes are
      // copied because SQLite's pointer is good only until the next step or finalize.
      auto blob = [&](int c) -> std::optional<Tmpl> {
        if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, c));
        const int n = sqlite3_column_bytes(s, c);
        return Tmpl(p, p + n);
      };
      const std::string id(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      r.cls = blob(1);
      // Column 0 is the id, 1 the class, 2 to 21 the twenty templates and 22 the modification
      // time.
      for (int c = 2; c < 22; ++c) r.templates.push_back(blob(c));
      const unsigned char* lm = sqlite3_column_text(s, 22);
      r.last_modified = lm != nullptr ? reinterpret_cast<const char*>(lm) : "";
      rows[id] = r;
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

void exec_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err != nullptr ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

int run_unprivileged(int (*f)(void*), void* arg) {
  if (geteuid() != 0) return f(arg);
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(201);
    _exit(f(arg));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1001. Otherwise only the low 8 bits of
  // f's result come back.
  if (!WIFEXITED(status)) return -1001;
  return WEXITSTATUS(status) == 200 ? -1000 : WEXITSTATUS(status);
}

void DbTest::SetUp() {
  TempDirTest::SetUp();
  open();
}

void DbTest::TearDown() {
  // The engine is released before the base class tears down the folder holding its file.
  close();
  TempDirTest::TearDown();
}

void DbTest::open(const std::string& file) {
  close();
  file_ = file;
  // The load's message about the existing table stays out of the output.
  qmfvtest::quiet_stdout([&] { h_ = QMFVInit(0, 0, file.c_str()); });
  ASSERT_NE(h_, nullptr);
}

void DbTest::close() {
  QMFVFinal(h_);
  // Cleared so that a later close(), such as the one in TearDown or open(), does not release the
  // same handle twice.
  h_ = nullptr;
}

int DbTest::set(const std::string& id, const std::vector<Tmpl>& ts) {
  std::vector<const unsigned char*> p;
  for (const Tmpl& t : ts) p.push_back(t.data());
  return set_ptrs(id.c_str(), p.data(), static_cast<int>(p.size()));
}

int DbTest::set_ptrs(const char* id, const unsigned char** ts, int count) {
  return QMFVDBSet(h_, id, ts, count);
}
int DbTest::del(const char* id) { return QMFVDBDel(h_, id); }
int DbTest::reset() { return QMFVDBReset(h_); }
int DbTest::count() { return QMFVDBCount(h_); }
int DbTest::count_by_id(const char* id) { return QMFVDBCountByID(h_, id); }
int DbTest::get(const char* id, uint8_t* out, int out_size) {
  return QMFVDBGet(h_, id, out, out_size);
}
int DbTest::begin() { return QMFVDBBegin(h_); }
int DbTest::commit() { return QMFVDBCommit(h_); }
int DbTest::rollback() { return QMFVDBRollback(h_); }

std::vector<std::pair<std::string, Tmpl>> DbTest::index() const {
  std::vector<std::pair<std::string, Tmpl>> out;
  if (h_->database.db_index == nullptr) return out;
  const int n = qmfv::slst_count(*h_->database.db_index);
  for (int i = 0; i < n; ++i) {
    char name[1200];
    slstNameAt(h_->database.db_index, i, name, sizeof name);
    const uint8_t* c = qmfv::db_index_class(h_->database, name);
    // A listed name without a class yields an empty Tmpl, which index_equals_table then reports as
    // a difference.
    out.emplace_back(name, c != nullptr ? Tmpl(c, c + kT) : Tmpl());
  }
  return out;
}

::testing::AssertionResult DbTest::index_equals_table() const {
  // Compares by id, so list order does not matter; a NULL class in the table counts as a mismatch.
  const auto rows = table_rows(file_);
  const auto idx = index();
  if (idx.size() != rows.size())
    return ::testing::AssertionFailure() << "index has " << idx.size() << " users, table "
                                         << rows.size();
  for (const auto& [id, cls] : idx) {
    const auto it = rows.find(id);
    if (it == rows.end()) return ::testing::AssertionFailure() << id << " only in the index";
    if (!it->second.cls || *it->second.cls != cls)
      return ::testing::AssertionFailure() << id << ": index class differs from the table's";
  }
  return ::testing::AssertionSuccess();
}

std::vector<Tmpl> DbTest::captures(uint64_t finger, int n, int first) const {
  std::vector<Tmpl> ts;
  // For example, n = 3 and first = 7 give captures 7, 8 and 9 of the finger.
  for (int c = 0; c < n; ++c) ts.push_back(tmpl(finger, first + c));
  return ts;
}

Tmpl DbTest::merged(const std::vector<Tmpl>& ts) const {
  std::vector<const uint8_t*> p;
  for (const Tmpl& t : ts) p.push_back(t.data());
  Tmpl out(kT);
  testing::internal::CaptureStdout();
  const int r = qmfv::merge_templates(*h_, p.data(), static_cast<int>(p.size()), out.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, kT);
  return out;
}

std::vector<Tmpl> DbTest::stored(const char* id) {
  std::vector<uint8_t> buf(20 * kT);
  const int n = get(id, buf.data(), static_cast<int>(buf.size()));
  std::vector<Tmpl> out;
  // Templates lie back to back, kT bytes each: with n = 2 they are bytes 0-700 and 701-1401. A
  // negative code from get() skips the loop, so a failed read also returns an empty list.
  for (int i = 0; i < n; ++i) out.emplace_back(buf.begin() + i * kT, buf.begin() + (i + 1) * kT);
  return out;
}

}  // namespace dbtest
