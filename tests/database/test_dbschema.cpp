// The template database schema and its load into the index of user classes,
// on real SQLite files in a temporary folder.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "engine/dbschema.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using qmfv::DbState;
using qmfvtest::Rng;
using testing::HasSubstr;

// The class length handed to the load. The tests of wrong lengths use one byte less and one more,
// 700 and 702.
constexpr int kT = 701;

// The same seed and size give the same bytes, so a test can rebuild an expected template instead
// of keeping it.
std::vector<uint8_t> tmpl(uint32_t seed, int size = kT) {
  Rng rng(seed);
  std::vector<uint8_t> t(static_cast<size_t>(size));
  // Puts zero bytes inside the data, so a class handled as a C string would be cut short and fail
  // the memcmp over kT bytes.
  for (auto& b : t) b = static_cast<uint8_t>(rng.below(3) == 0 ? 0 : rng.below(256));
  return t;
}

// st_ is the state under test. The helpers store, exec and table_sql use connections of their own
// and close them, so what passes between them and st_ goes through the file.
class Db : public qmfvtest::TempDirTest {
 protected:
  void TearDown() override {
    // Also runs after tests that closed st_ themselves or never loaded a database, so qmfvdb_close
    // must accept such a state.
    qmfv::qmfvdb_close(st_);
    qmfvtest::TempDirTest::TearDown();
  }

  // Runs the load and returns its result, with what it printed.
  int load(const std::string& path, std::string* out = nullptr, int size = kT) {
    testing::internal::CaptureStdout();
    const int r = qmfv::qmfvdb_load(st_, path.c_str(), size);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return r;
  }

  // Writes users into a database file through a state of its own.
  static void store(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& users,
                    int ntemplates = 1) {
    DbState w;
    testing::internal::CaptureStdout();
    // The ASSERT macros need a function returning void. A failure leaves only this helper, and the
    // calling test goes on.
    ASSERT_GE(qmfv::qmfvdb_load(w, path.c_str(), kT), 0);
    for (const auto& u : users) {
      // All the template pointers refer to the same bytes as the class, so template1 up to the
      // given count equal it.
      std::vector<const uint8_t*> t(static_cast<size_t>(ntemplates), u.second.data());
      ASSERT_EQ(qmfv::qmfvdb_insert_row(w, u.first.c_str(), u.second.data(), t.data(), ntemplates,
                                        "2018-04-19 10:15:00"),
                0);
    }
    testing::internal::GetCapturedStdout();
    qmfv::qmfvdb_close(w);
  }

  // Works through plain SQLite and creates the file if needed, which lets tests build tables that
  // the engine's own schema would not allow.
  static void exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  static std::string table_sql(const std::string& path) {
    sqlite3* db = nullptr;
    std::string sql;
    // Read-only, so that asking about a missing file does not create it; the result is then an
    // empty string.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "select sql from sqlite_master where name='fv_templates'", -1, &s,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW)
        sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
    }
    // A failed open can still hand back a handle, so it is closed on both paths; closing null does
    // nothing.
    sqlite3_close(db);
    return sql;
  }

  DbState st_;
};

TEST_F(Db, MissingFileIsCreatedWithTheTable) {
  std::string printed;
  EXPECT_EQ(load("qmfv.db", &printed), 0);
  // A new table is made silently; only a load that finds the table already there prints a line
  // about it.
  EXPECT_EQ(printed, "");
  ASSERT_NE(st_.db, nullptr);
  ASSERT_NE(st_.db_index, nullptr);
  // The index exists but is empty, and -1 is the answer for a name that is not in it.
  EXPECT_EQ(slstIndexOfName(st_.db_index, "anyone"), -1);
  EXPECT_STREQ(st_.db_path, "qmfv.db");
  EXPECT_EQ(access("qmfv.db", F_OK), 0);
  // Spelled out in full so that a change to the constant is noticed: databases already on disk
  // keep the table they were created with.
  const std::string statement =
      "CREATE TABLE fv_templates(userid varchar(40) primary key NOT NULL,\"class\" blob NOT NULL,"
      "template1 blob NULL,template2 blob NULL,template3 blob NULL,template4 blob NULL,"
      "template5 blob NULL,template6 blob NULL,template7 blob NULL,template8 blob NULL,"
      "template9 blob NULL,template10 blob NULL,template11 blob NULL,template12 blob NULL,"
      "template13 blob NULL,template14 blob NULL,template15 blob NULL,template16 blob NULL,"
      "template17 blob NULL,template18 blob NULL,template19 blob NULL,template20 blob NULL,"
      "last_modified datetime NOT NULL)";
  EXPECT_EQ(std::string(qmfv::kCreateTemplatesTable), statement);
  EXPECT_EQ(table_sql("qmfv.db"), statement);
}

TEST_F(Db, ThreeUsersGiveThreeClassesOfTemplateSize) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> users = {
      {"alice", tmpl(1)}, {"bob", tmpl(2)}, {"carol", tmpl(3)}};
  store("u.db", users, 3);
  std::string printed;
  // The result is the number of classes in the index, not a status; negative values report
  // failures.
  EXPECT_EQ(load("u.db", &printed), 3);
  EXPECT_EQ(printed, "table fv_templates already exists\n");
  for (const auto& u : users) {
    const char* v = slstGetValue(st_.db_index, u.first.c_str());
    ASSERT_NE(v, nullptr) << u.first;
    EXPECT_EQ(std::memcmp(v, u.second.data(), kT), 0) << u.first;
  }
  // Loading again empties the index first.
  EXPECT_EQ(load("u.db"), 3);
  char id[40];
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(slstNameAt(st_.db_index, i, id, sizeof id), 0);
    EXPECT_EQ(std::string(id), users[static_cast<size_t>(i)].first);
  }
  // Three entries take positions 0 to 2. A further one here would mean that the second load had
  // added to the old index instead of replacing it.
  EXPECT_EQ(slstNameAt(st_.db_index, 3, id, sizeof id), -1);
}

TEST_F(Db, TheIndexNeverHoldsAnIdTwice) {
  store("p.db", {{"same", tmpl(1)}});
  DbState w;
  testing::internal::CaptureStdout();
  qmfv::qmfvdb_load(w, "p.db", kT);
  const uint8_t* one[1] = {nullptr};
  std::vector<uint8_t> other = tmpl(9);
  // The primary key refuses a second row for the id, and the insert reports this as -302. The load
  // below still finds one user.
  EXPECT_EQ(qmfv::qmfvdb_insert_row(w, "same", other.data(), one, 0, nullptr), -302);
  testing::internal::GetCapturedStdout();
  qmfv::qmfvdb_close(w);
  EXPECT_EQ(load("p.db"), 1);
  // A table of another program without the key: the later row wins.
  exec("nokey.db", "CREATE TABLE fv_templates(userid, \"class\")");
  std::vector<uint8_t> a = tmpl(4), b = tmpl(5);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("nokey.db", &db), SQLITE_OK);
  // Both rows carry the id 'twice', with a stored first and b second, so b is the class expected
  // at the end.
  for (const auto* t : {&a, &b}) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into fv_templates values ('twice', ?)", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_blob(s, 1, t->data(), kT, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  qmfv::qmfvdb_close(st_);
  // Two rows but one id: the result counts index entries, not rows read.
  EXPECT_EQ(load("nokey.db"), 1);
  EXPECT_EQ(std::memcmp(slstGetValue(st_.db_index, "twice"), b.data(), kT), 0);
}

TEST_F(Db, AnIdWithSqlInItIsAnOrdinaryId) {
  // Pasted into a statement as text, this id would end the string and drop the table. It has to be
  // stored, found and deleted like any other.
  const std::string evil = "x'); DROP TABLE fv_templates;--";
  store("e.db", {{evil, tmpl(7)}, {"plain", tmpl(8)}, {"quote'd\"id", tmpl(9)}});
  EXPECT_EQ(load("e.db"), 3);
  const char* v = slstGetValue(st_.db_index, evil.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, tmpl(7).data(), kT), 0);
  EXPECT_NE(slstGetValue(st_.db_index, "quote'd\"id"), nullptr);
  // The delete returns SQLite's step result, so success is SQLITE_DONE where the insert gives 0. A
  // delete that matches no row ends the same way, so the reload below is what proves the rows are
  // gone.
  EXPECT_EQ(qmfv::qmfvdb_delete_row(st_, evil.c_str()), SQLITE_DONE);
  EXPECT_EQ(qmfv::qmfvdb_delete_row(st_, "quote'd\"id"), SQLITE_DONE);
  EXPECT_EQ(table_sql("e.db"), qmfv::kCreateTemplatesTable);
  qmfv::qmfvdb_close(st_);
  EXPECT_EQ(load("e.db"), 1);
  EXPECT_NE(slstGetValue(st_.db_index, "plain"), nullptr);
}

TEST_F(Db, ClassesOfAnotherLengthAreLeftOut) {
  // Without NOT NULL on the columns the table accepts a NULL class, which the engine's own schema
  // rules out.
  exec("len.db", "CREATE TABLE fv_templates(userid, \"class\")");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("len.db", &db), SQLITE_OK);
  struct Row {
    const char* id;
    int bytes;  // -1: NULL class
  } rows[] = {{"short", kT - 1}, {"good", kT}, {"long", kT + 1}, {"empty", 0}, {"null", -1}, {"good2", kT}};
  for (const Row& r : rows) {
    // The buffer has at least one byte even for length 0, because SQLite binds a null data pointer
    // as NULL and the "empty" row must hold a zero-length blob.
    std::vector<uint8_t> c = tmpl(static_cast<uint32_t>(r.bytes + 2), r.bytes < 0 ? 1 : std::max(r.bytes, 1));
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into fv_templates values (?, ?)", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_text(s, 1, r.id, -1, SQLITE_STATIC);
    if (r.bytes < 0)
      sqlite3_bind_null(s, 2);
    else
      sqlite3_bind_blob(s, 2, c.data(), r.bytes, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  std::string printed;
  // Of the six rows only "good" and "good2" have exactly 701 bytes. The others are reported and
  // skipped, and the load goes on.
  EXPECT_EQ(load("len.db", &printed), 2);
  EXPECT_THAT(printed, HasSubstr("short: error of class size: 700, expect 701\n"));
  EXPECT_THAT(printed, HasSubstr("long: error of class size: 702, expect 701\n"));
  EXPECT_THAT(printed, HasSubstr("empty: error of class size: 0, expect 701\n"));
  EXPECT_THAT(printed, HasSubstr("null: error of class size: 0, expect 701\n"));
  EXPECT_NE(slstGetValue(st_.db_index, "good"), nullptr);
  EXPECT_NE(slstGetValue(st_.db_index, "good2"), nullptr);
  EXPECT_EQ(slstGetValue(st_.db_index, "short"), nullptr);
  EXPECT_EQ(slstGetValue(st_.db_index, "long"), nullptr);
}

TEST_F(Db, IdsTheIndexCannotHoldAreLeftOut) {
  exec("ids.db", "CREATE TABLE fv_templates(userid, \"class\")");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("ids.db", &db), SQLITE_OK);
  std::vector<uint8_t> c = tmpl(3);
  // The length is given because a string built from the literal alone would stop at the zero after
  // "ab".
  const std::string with_zero("ab\0cd", 5);
  const std::string id39(39, 'i'), id60(60, 'j');
  struct Row {
    std::string id;
    bool null_id;
  } rows[] = {{"a=b", false}, {with_zero, false}, {"", true}, {id39, false}, {id60, false}, {"", false}};
  for (const Row& r : rows) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into fv_templates values (?, ?)", -1, &s, nullptr), SQLITE_OK);
    // NULL and empty text are different values in SQLite: the row with the NULL id is skipped,
    // while the last row's empty id is kept.
    if (r.null_id)
      sqlite3_bind_null(s, 1);
    else
      sqlite3_bind_text(s, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, c.data(), kT, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  std::string printed;
  // Left in are the ids of 39 and 60 characters and the empty one. The id with an equals sign, the
  // one with a zero byte and the NULL are out.
  EXPECT_EQ(load("ids.db", &printed), 3);
  EXPECT_THAT(printed, HasSubstr("a=b: user id not stored in the index\n"));
  EXPECT_THAT(printed, HasSubstr("fv_templates: a row without a usable user id is skipped\n"));
  EXPECT_NE(slstGetValue(st_.db_index, id39.c_str()), nullptr);
  EXPECT_NE(slstGetValue(st_.db_index, id60.c_str()), nullptr);
  EXPECT_NE(slstGetValue(st_.db_index, ""), nullptr);
  // Ids are read back into 40-byte buffers: 39 characters fit, longer ones
  // are reported as too long without overflow.
  char buf[40];
  // Skipped rows leave no gap: the fourth and fifth rows become entries 0 and 1. The result is the
  // name's length, or -2 when the name and its closing zero do not fit.
  EXPECT_EQ(slstNameAt(st_.db_index, 0, buf, sizeof buf), 39);
  EXPECT_EQ(slstNameAt(st_.db_index, 1, buf, sizeof buf), -2);
}

TEST_F(Db, AFileThatIsNotADatabase) {
  std::vector<uint8_t> junk(4096);
  // The bytes begin 7, 38, 69, which is not the header of an SQLite file.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 31 + 7);
  qmfvtest::write_file("junk.db", junk);
  std::string printed;
  // SQLite does not read the file on opening it, so the open succeeds and the failure shows up in
  // the first statements. That gives -1, not the -3 of a file that cannot be opened.
  EXPECT_EQ(load("junk.db", &printed), -1);
  EXPECT_EQ(printed, "file is not a database\nfile is not a database\n");
  // After -1 there is still an index to work with, empty but valid; after -3 there is none.
  ASSERT_NE(st_.db_index, nullptr);
  EXPECT_EQ(slstSort(st_.db_index, 1), 0);
  // The failed load must leave a foreign file as it was, byte for byte.
  EXPECT_EQ(qmfvtest::read_file("junk.db"), junk);
}

TEST_F(Db, ATableThatCannotBeRead) {
  // The table has the right name but no userid column, so it is taken as existing and only reading
  // it fails.
  exec("old.db", "CREATE TABLE fv_templates(id, \"class\")");
  std::string printed;
  EXPECT_EQ(load("old.db", &printed), -1);
  EXPECT_EQ(printed, "table fv_templates already exists\nno such column: userid\n");
  ASSERT_NE(st_.db_index, nullptr);
  EXPECT_EQ(slstSort(st_.db_index, 1), 0);
  EXPECT_NE(st_.db, nullptr);
}

TEST_F(Db, MissingFolders) {
  // SQLite creates a missing file but not missing folders, so the open itself fails and neither a
  // connection nor an index is left.
  EXPECT_EQ(load("no/such/folder/qmfv.db"), -3);
  EXPECT_EQ(st_.db, nullptr);
  EXPECT_EQ(st_.db_index, nullptr);
  EXPECT_EQ(qmfv::qmfvdb_connection(st_), nullptr);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_EQ(load("dir"), -3);
  EXPECT_EQ(st_.db_index, nullptr);
}

// Runs f as an unprivileged user: directly when the test is not run by root,
// else in a child process that gives up root first (folder permissions do not
// bind root). Returns f's result, or -1000 when no such user can be had.
int unprivileged(int (*f)()) {
  if (geteuid() != 0) return f();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user id is dropped, the process no longer has the right to
    // change its group. 200 is kept for this failure, so f must not return it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    testing::internal::CaptureStdout();  // keep the child's messages quiet
    // _exit skips the exit handlers and stream buffers inherited from the parent. Only the low 8
    // bits reach it, so f's result must lie between 0 and 255.
    _exit(f());
  }
  int status = 0;
  // Covers a failed fork, a failed wait and a child ended by a signal, so a crash in f is not
  // taken for a result.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1001;
  return WEXITSTATUS(status) == 200 ? -1000 : WEXITSTATUS(status);
}

TEST_F(Db, ReadOnlyFolder) {
  ASSERT_EQ(mkdir("ro", 0755), 0);
  store("ro/users.db", {{"u1", tmpl(1)}, {"u2", tmpl(2)}});
  // Only after store has written the file, since SQLite also needs to create its journal in the
  // folder.
  ASSERT_EQ(chmod("ro", 0555), 0);
  // The unprivileged user must be able to pass through the test's own folder to reach ro.
  ASSERT_EQ(chmod(".", 0755), 0);
  // Expectations that fail in a child process would not reach the parent, so the outcome travels
  // as bits in the exit code: 1, 2, or 3 for both. The lambda captures nothing, as it must convert
  // to a plain function pointer.
  const int r = unprivileged([]() -> int {
    DbState s;
    // An existing database in a read-only folder is read.
    int code = qmfv::qmfvdb_load(s, "ro/users.db", kT) == 2 ? 0 : 1;
    qmfv::qmfvdb_close(s);
    // A new one cannot be made there.
    if (qmfv::qmfvdb_load(s, "ro/new.db", kT) != -3 || s.db_index != nullptr) code |= 2;
    qmfv::qmfvdb_close(s);
    return code;
  });
  // Write permission comes back before the skip below can leave the test, so that the folder's
  // contents can be removed.
  chmod("ro", 0755);
  if (r == -1000) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(r, 0) << "1: existing database not read, 2: new database not refused";
  EXPECT_NE(access("ro/new.db", F_OK), 0);
}

TEST_F(Db, LongPathsAreRefusedCleanly) {
  // 255 bytes fit db_path with its zero; 256 do not. The long path runs
  // through folders so that every name stays short.
  std::string fits = "d";
  ASSERT_EQ(mkdir("d", 0755), 0);
  // Each folder adds 41 bytes, taking the length from 1 through 42, 83, 124, 165 and 206 to 247.
  // The 5 keeps room for a slash, one letter and ".db".
  while (fits.size() + 1 + 40 + 5 <= 255) {
    fits += "/" + std::string(40, 'p');
    ASSERT_EQ(mkdir(fits.c_str(), 0755), 0);
  }
  // From 247 this adds a slash, 255 - 247 - 4 = 4 letters and ".db", which makes 255.
  fits += "/" + std::string(255 - fits.size() - 4, 'u') + ".db";
  ASSERT_EQ(fits.size(), 255u);
  EXPECT_EQ(load(fits), 0);
  EXPECT_EQ(std::string(st_.db_path), fits);
  EXPECT_EQ(access(fits.c_str(), F_OK), 0);
  qmfv::qmfvdb_close(st_);
  for (size_t len : {256u, 300u, 5000u}) {
    // Two bytes before and three after the letters give exactly len. At 256 the file name alone
    // has 254 bytes, so it is the length of the whole path that is refused.
    std::string longp = "d/" + std::string(len - 5, 'q') + ".db";  // never created
    ASSERT_EQ(longp.size(), len);
    EXPECT_EQ(load(longp), -3) << len;
    EXPECT_EQ(st_.db, nullptr);
    EXPECT_EQ(st_.db_index, nullptr);
    // A refused path leaves db_path empty, not cut to the part that would fit.
    EXPECT_STREQ(st_.db_path, "");
  }
  // SQLite itself would accept an empty name and open a temporary database, so the load has to
  // refuse it.
  EXPECT_EQ(load(""), -3);
  // Called directly because the helper takes a std::string, which cannot be made from a null
  // pointer.
  EXPECT_EQ(qmfv::qmfvdb_load(st_, nullptr, kT), -3);
  EXPECT_EQ(load("size.db", nullptr, 0), -3);
  // The bad size is refused before the file is opened, so none is created.
  EXPECT_NE(access("size.db", F_OK), 0);
}

TEST_F(Db, ThePathTheEngineChooses) {
  {
    // Unsets the variable for this block, so a value in the tester's environment cannot change the
    // default. The order is the given path, then the variable, then qmfv.db.
    qmfvtest::ScopedEnv env("FACE_DB_PATH", nullptr);
    EXPECT_STREQ(qmfv::qmfvdb_choose_path(nullptr), "qmfv.db");
    EXPECT_STREQ(qmfv::qmfvdb_choose_path("given.db"), "given.db");
  }
  qmfvtest::ScopedEnv env("FACE_DB_PATH", "env.db");
  EXPECT_STREQ(qmfv::qmfvdb_choose_path(nullptr), "env.db");
  EXPECT_STREQ(qmfv::qmfvdb_choose_path("given.db"), "given.db");
}

TEST_F(Db, InsertedRowsHoldTheTemplatesAndTheTime) {
  std::string printed;
  ASSERT_EQ(load("rows.db", &printed), 0);
  std::vector<std::vector<uint8_t>> t = {tmpl(1), tmpl(2), tmpl(3)};
  const uint8_t* p[3] = {t[0].data(), t[1].data(), t[2].data()};
  std::vector<uint8_t> cls = tmpl(4);
  // The null time makes the insert fill in last_modified itself, which the end of the test checks.
  ASSERT_EQ(qmfv::qmfvdb_insert_row(st_, "u", cls.data(), p, 3, nullptr), 0);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(st_.db, "select * from fv_templates where userid=?", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_text(s, 1, "u", -1, SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // One user id, one class, 20 templates and last_modified make 23, so the templates are columns 2
  // to 21.
  ASSERT_EQ(sqlite3_column_count(s), 23);
  EXPECT_EQ(sqlite3_column_bytes(s, 1), kT);
  EXPECT_EQ(std::memcmp(sqlite3_column_blob(s, 1), cls.data(), kT), 0);
  for (int c = 2; c < 5; ++c) {
    ASSERT_EQ(sqlite3_column_bytes(s, c), kT);
    EXPECT_EQ(std::memcmp(sqlite3_column_blob(s, c), t[static_cast<size_t>(c - 2)].data(), kT), 0);
  }
  // Unused template columns must be NULL, not empty blobs.
  for (int c = 5; c < 22; ++c) EXPECT_EQ(sqlite3_column_type(s, c), SQLITE_NULL) << c;
  const std::string when = reinterpret_cast<const char*>(sqlite3_column_text(s, 22));
  // The value depends on the clock, so only its form is checked: YYYY-MM-DD HH:MM:SS has 19
  // characters, with separators at 4, 7, 10, 13 and 16.
  ASSERT_EQ(when.size(), 19u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(when[i], '-');
  EXPECT_EQ(when[10], ' ');
  for (size_t i : {13u, 16u}) EXPECT_EQ(when[i], ':');
  sqlite3_finalize(s);
}

}  // namespace
