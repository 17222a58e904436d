// Storing, reading, counting and deleting users of the template database.
#include <gmock/gmock.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include "dbfixture.h"

namespace {

using dbtest::DbTest;
using dbtest::kT;
using dbtest::table_rows;
using dbtest::Tmpl;
using testing::HasSubstr;

// Drives the template database through the fixture's wrappers and then checks the outcome by
// separate routes: the return codes, the rows read straight from the SQLite file, and the
// comparison of index and table. Refused calls are followed by a look at what was stored before,
// since a refusal must leave it alone. The tests without the fixture cover plain functions and
// null handles and need no database. Near the end the C library's sync is replaced for the whole
// program, so g_syncs also counts flushes caused by other tests and has to be zeroed before it is
// measured.
class Store : public DbTest {};

TEST_F(Store, NewUserRowHoldsClassCapturesAndTime) {
  open();
  const std::vector<Tmpl> ts = captures(1, 3);
  // The two clock readings bracket the call, so the stored time can be checked below without a
  // fixed clock.
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(set("alice", ts), 1);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(count_by_id("alice"), 3);
  EXPECT_EQ(stored("alice"), ts);

  const auto rows = table_rows(file_);
  ASSERT_EQ(rows.count("alice"), 1u);
  const dbtest::Row& r = rows.at("alice");
  EXPECT_EQ(r.cls, merged(ts));
  // Three captures fill columns 0 to 2; the other seventeen must be NULL, which table_rows gives
  // as an empty optional.
  for (int c = 0; c < 20; ++c) {
    if (c < 3) {
      EXPECT_EQ(r.templates[c], ts[c]) << c;
    } else {
      EXPECT_FALSE(r.templates[c].has_value()) << c;
    }
  }
  // Local time as "%Y-%m-%d %H:%M:%S", taken during the call.
  ASSERT_TRUE(std::regex_match(r.last_modified, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << r.last_modified;
  std::tm tm{};
  ASSERT_NE(strptime(r.last_modified.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
  // -1 lets mktime find out whether daylight saving applied. The zero left by the initialiser
  // would claim standard time and could shift the result by an hour in summer.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // The stored text has whole seconds, so one second of slack is allowed at both ends.
  EXPECT_GE(t, before - 1);
  EXPECT_LE(t, after + 1);
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Store, ExistingUserIsReplaced) {
  open();
  ASSERT_EQ(set("bob", captures(2, 4)), 1);
  ASSERT_EQ(set("carol", captures(3, 2)), 1);
  // Two captures replace four, so columns left over from the first store would show up as a count
  // of 4 instead of 2. The return value tells the cases apart: 1 for a new user, 0 for a replaced
  // one.
  const std::vector<Tmpl> again = captures(2, 2, 5);
  EXPECT_EQ(set("bob", again), 0);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count_by_id("bob"), 2);
  EXPECT_EQ(stored("bob"), again);
  EXPECT_EQ(table_rows(file_).at("bob").cls, merged(again));
  EXPECT_EQ(stored("carol"), captures(3, 2));
  EXPECT_TRUE(index_equals_table());
}

// count 1, 20, 21 and 100: all take part in the class, the first twenty are
// stored; count 0 stores nothing.
TEST_F(Store, TemplateCounts) {
  open();
  for (int n : {1, 20, 21, 100}) {
    const std::string id = "user" + std::to_string(n);
    const std::vector<Tmpl> ts = captures(10 + static_cast<uint64_t>(n), n);
    ASSERT_EQ(set(id, ts), 1) << n;
    // For n = 21 this holds ts[0] to ts[19], while the class is compared with the merge of all 21.
    // A class built from just the stored captures would therefore fail.
    const std::vector<Tmpl> want(ts.begin(), ts.begin() + std::min(n, 20));
    EXPECT_EQ(stored(id.c_str()), want) << n;
    EXPECT_EQ(count_by_id(id.c_str()), std::min(n, 20)) << n;
    EXPECT_EQ(table_rows(file_).at(id).cls, merged(ts)) << n;
  }
  const Tmpl t = tmpl(9, 1);
  const unsigned char* p[1] = {t.data()};
  // A count below 1 has its own code, -100, distinct from the -3 for unusable ids and pointers.
  // The four users of the loop must remain the only ones.
  EXPECT_EQ(set_ptrs("zero", p, 0), -100);
  EXPECT_EQ(set_ptrs("negative", p, -1), -100);
  EXPECT_EQ(count(), 4);
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Store, IdsThatCannotBeStored) {
  open();
  const Tmpl t = tmpl(4, 1);
  const unsigned char* p[1] = {t.data()};
  // An id and its closing zero must fit 40 bytes, so 39 characters is the longest that can be
  // stored and 40 the shortest that is too long.
  const std::string id39(39, 'x'), id40(40, 'y'), id1000(1000, 'z');
  struct Case {
    const char* id;
    int want;
  };
  const Case cases[] = {
      {nullptr, -3}, {"", -3}, {"a=b", -3}, {"=", -3}, {id40.c_str(), -3}, {id1000.c_str(), -3},
      {id39.c_str(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(set_ptrs(c.id, p, 1), c.want) << (c.id ? c.id : "null");
  // One user after seven attempts shows that the six refused ids left nothing behind.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(count_by_id(id39.c_str()), 1);
  EXPECT_EQ(count_by_id(id40.c_str()), 0);
  EXPECT_EQ(table_rows(file_).count(id39), 1u);
  EXPECT_EQ(set_ptrs("null-array", nullptr, 1), -3);
  // One null entry refuses the whole call, although the first capture is usable; storing just the
  // good one would raise the count to 2.
  const unsigned char* with_null[2] = {t.data(), nullptr};
  EXPECT_EQ(set_ptrs("null-entry", with_null, 2), -3);
  EXPECT_EQ(count(), 1);
}

// Ids are bound as text, never pasted into a statement: quotes, semicolons
// and SQL words are ordinary characters.
TEST_F(Store, SqlInIdsIsJustText) {
  open();
  const std::vector<std::string> ids = {
      "O'Brien", "x'); drop table fv_templates; --", "\"quoted\"", "a;b", "select * from fv_templates",
      "' or '1'='1",  // holds "=": refused as an id, whatever else it holds
      "%s%n%d", "userid", "'); DELETE FROM fv_templates; --"};
  int stored_users = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::vector<Tmpl> ts = captures(40 + i, 2);
    // Of the nine ids one holds "=", so eight are stored and six remain after the two deletions
    // below.
    const bool storable = ids[i].find('=') == std::string::npos;
    EXPECT_EQ(set(ids[i], ts), storable ? 1 : -3) << ids[i];
    if (storable) ++stored_users;
  }
  EXPECT_EQ(count(), stored_users);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].find('=') != std::string::npos) continue;
    // The captures are generated again from the seed 40 + i, which differs per id, so a row
    // returned for the wrong id would not match.
    EXPECT_EQ(stored(ids[i].c_str()), captures(40 + i, 2)) << ids[i];
    EXPECT_EQ(count_by_id(ids[i].c_str()), 2) << ids[i];
  }
  EXPECT_TRUE(index_equals_table());
  EXPECT_EQ(del("x'); drop table fv_templates; --"), 1);
  EXPECT_EQ(del("O'Brien"), 1);
  EXPECT_EQ(count(), stored_users - 2);
  // The table is counted apart from the index: a deletion that ran the id as SQL would take more
  // than its own row.
  EXPECT_EQ(table_rows(file_).size(), static_cast<size_t>(stored_users - 2));
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Store, TemplatesWhoseHeadersDifferAreRefused) {
  open();
  const std::vector<Tmpl> good = captures(5, 3);
  ASSERT_EQ(set("dave", good), 1);
  struct Case {
    int offset;
    uint8_t value;
  };
  const Case cases[] = {{0, 'X'}, {3, 2}, {13, 10}, {15, 2}, {15, 0}, {16, 0x21}};
  for (const Case& c : cases) {
    // A fresh set for each case keeps the changed bytes from adding up. The change goes into the
    // second capture, so the first one still has the header the others are measured against.
    std::vector<Tmpl> ts = captures(5, 3, 4);
    ts[1][c.offset] = c.value;
    testing::internal::CaptureStdout();
    // The same set is tried on a user who exists and on one who does not, which covers both
    // replacing and inserting.
    EXPECT_EQ(set("dave", ts), -1) << c.offset;
    EXPECT_EQ(set("erin", ts), -1) << c.offset;
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("header differs"));
  }
  // Byte 19 (the high byte of the LBP size) is not compared.
  std::vector<Tmpl> ts = captures(5, 3, 4);
  ts[2][19] = 7;
  // A result of 1 rather than 0 also proves that the refused attempts above never created this
  // user.
  EXPECT_EQ(set("erin", ts), 1);
  EXPECT_EQ(stored("dave"), good);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Store, RefusedMergeChangesNothing) {
  open();
  const std::vector<Tmpl> good = captures(6, 3);
  ASSERT_EQ(set("frank", good), 1);
  // Three different seeds give captures too unlike each other to be merged into one class. The
  // code is -1, as for differing headers, so the printed text is what tells the two refusals
  // apart.
  const std::vector<Tmpl> strangers = {tmpl(61, 1), tmpl(62, 1), tmpl(63, 1)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(set("frank", strangers), -1);
  EXPECT_EQ(set("grace", strangers), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "too low consistency, merge failed.\ntoo low consistency, merge failed.\n");
  EXPECT_EQ(stored("frank"), good);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Store, GetBuffers) {
  open();
  const std::vector<Tmpl> ts = captures(7, 3);
  ASSERT_EQ(set("heidi", ts), 1);
  // The buffer has one byte more than twenty templates need, and the filler 0xEE shows which bytes
  // a call has written.
  std::vector<uint8_t> buf(20 * kT + 1, 0xEE);
  EXPECT_EQ(get("heidi", buf.data(), kT - 1), -304);
  EXPECT_EQ(get("heidi", buf.data(), 0), -304);
  EXPECT_EQ(get("heidi", buf.data(), -5), -304);
  EXPECT_EQ(buf, std::vector<uint8_t>(20 * kT + 1, 0xEE));
  // Room for two of three: two are copied and nothing past them is written.
  EXPECT_EQ(get("heidi", buf.data(), 2 * kT + 700), 2);
  EXPECT_TRUE(std::equal(ts[0].begin(), ts[0].end(), buf.begin()));
  EXPECT_TRUE(std::equal(ts[1].begin(), ts[1].end(), buf.begin() + kT));
  // 2 * 701 + 700 = 2102 bytes is one short of three templates, so the third is dropped whole
  // rather than cut. Byte 1402, the first after the two copies, must still hold the filler.
  EXPECT_EQ(buf[2 * kT], 0xEE);
  EXPECT_EQ(get("heidi", buf.data(), kT), 1);
  EXPECT_EQ(get("nobody", buf.data(), 20 * kT), 0);
  EXPECT_EQ(get("heidi", nullptr, 20 * kT), -3);
  EXPECT_EQ(get(nullptr, buf.data(), 20 * kT), -3);
  EXPECT_EQ(count_by_id(nullptr), -3);
  EXPECT_EQ(count_by_id("nobody"), 0);
}

// Rows another program wrote: template blobs of the wrong size are skipped
// with a message; a row whose class is NULL (possible in a table made
// without the NOT NULL) is left out of the index and replaced by a new store.
TEST_F(Store, RowsWrittenByAnotherProgram) {
  open();
  const std::vector<Tmpl> ts = captures(8, 3);
  ASSERT_EQ(set("ivan", ts), 1);
  // The handle is closed while other SQL changes the file; the next open loads the changed rows.
  close();
  dbtest::exec_sql(file_, "update fv_templates set template2=x'0102030405' where userid='ivan'");
  open();
  std::vector<uint8_t> buf(20 * kT);
  testing::internal::CaptureStdout();
  EXPECT_EQ(get("ivan", buf.data(), static_cast<int>(buf.size())), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ivan-1: error of size: 5, expect 701\n");
  // Captures are packed without gaps: with the second one skipped, the third lands in the second
  // slot. The message still names the column, counted from 0.
  EXPECT_TRUE(std::equal(ts[2].begin(), ts[2].end(), buf.begin() + kT));
  close();

  dbtest::exec_sql("other.db",
                   "CREATE TABLE fv_templates(userid varchar(40) primary key,\"class\" blob,"
                   "template1 blob,template2 blob,template3 blob,template4 blob,template5 blob,"
                   "template6 blob,template7 blob,template8 blob,template9 blob,template10 blob,"
                   "template11 blob,template12 blob,template13 blob,template14 blob,"
                   "template15 blob,template16 blob,template17 blob,template18 blob,"
                   "template19 blob,template20 blob,last_modified datetime)");
  dbtest::exec_sql("other.db",
                   "insert into fv_templates(userid, \"class\", template1, last_modified) values "
                   "('judy', NULL, x'00', '2018-04-19 10:15:00'), "
                   "('ken', 'text class', NULL, '2018-04-19 10:15:00')");
  open("other.db");
  // Neither row gets into the index: one class is NULL, the other is a ten-character text instead
  // of 701 bytes. The read of "judy" below still reports on her blob, so it takes templates from
  // the table and not from the index.
  EXPECT_EQ(count(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(get("judy", buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "judy-0: error of size: 1, expect 701\n");
  EXPECT_EQ(count_by_id("ken"), 0);
  EXPECT_EQ(set("judy", ts), 1);  // not in the index: a new user, the bad row replaced
  EXPECT_EQ(stored("judy"), ts);
  EXPECT_EQ(del("ken"), 0);  // not in the index; its row goes all the same
  EXPECT_EQ(table_rows(file_).size(), 1u);
  EXPECT_TRUE(index_equals_table());
}

TEST_F(Store, DeleteAndReset) {
  open();
  ASSERT_EQ(set("a", captures(20, 2)), 1);
  ASSERT_EQ(set("b", captures(21, 2)), 1);
  ASSERT_EQ(set("c", captures(22, 2)), 1);
  EXPECT_EQ(del("b"), 1);
  // Deleting an absent user is no error and gives 0, the same as for an id that never existed.
  EXPECT_EQ(del("b"), 0);
  EXPECT_EQ(del("never"), 0);
  EXPECT_EQ(del(nullptr), -3);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count_by_id("b"), 0);
  EXPECT_TRUE(index_equals_table());
  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(table_rows(file_).empty());
  EXPECT_EQ(set("a", captures(20, 2)), 1);  // the table is still there
  EXPECT_TRUE(index_equals_table());
}

// A new handle on the same file, in another process, reads every user back
// byte for byte.
TEST_F(Store, AnotherProcessReadsTheSameUsers) {
  // The child does the writing, so the parent starts with nothing in memory and depends on the
  // file alone.
  const pid_t pid = fork();
  if (pid == 0) {
    open();
    int bad = 0;
    for (int u = 0; u < 30; ++u)
      if (set("user" + std::to_string(u), captures(100 + u, 1 + u % 5)) != 1) ++bad;
    close();
    // _exit skips the fixture's teardown, so the child leaves the files for the parent. The number
    // of failed stores, at most 30, fits an exit status.
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Whatever the child's open put into file_ stayed in the child's memory, so the parent names the
  // file itself.
  file_ = "users.db";
  open();
  EXPECT_EQ(count(), 30);
  for (int u = 0; u < 30; ++u) {
    const std::string id = "user" + std::to_string(u);
    const std::vector<Tmpl> ts = captures(100 + u, 1 + u % 5);
    EXPECT_EQ(stored(id.c_str()), ts) << id;
    const uint8_t* c = qmfv::db_index_class(h_->database, id.c_str());
    // The next line copies kT bytes from this pointer, so a missing class has to end the test
    // here.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Tmpl(c, c + kT), merged(ts)) << id;
  }
  EXPECT_TRUE(index_equals_table());
}

TEST(MaxRet, StrictParsing) {
  struct Case {
    const char* text;
    int want;
  };
  // Text made up of digits alone is limited to 3 through 40, even when it is too large for an
  // integer. Anything else, including a sign, a blank or trailing letters, gives the default of
  // 39.
  const Case cases[] = {
      {nullptr, 39}, {"", 39},   {"0", 3},    {"1", 3},     {"2", 3},     {"3", 3},
      {"17", 17},    {"40", 40}, {"41", 40},  {"007", 7},   {"99999999999999999999", 40},
      {"-1", 39},    {"+5", 39}, {" 5", 39},  {"5 ", 39},   {"5x", 39},   {"x", 39},
      {"0x10", 39},  {"1e3", 39}, {"3.5", 39},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qmfv::parse_max_ret(c.text), c.want) << (c.text ? c.text : "null");
}

TEST(IdentifyScore, Adjustments) {
  struct Case {
    int best, second, accept, want;
  };
  // Below accept, half of what the runner-up has above 50 is taken off; then half of the distance
  // of best from 70 is added, and the result is held within 0 to 100. For 94 and 90: 94 - (90 -
  // 50) / 2 + (94 - 70) / 2 = 86. A runner-up under 50 takes nothing off; unlimited, a 0 would add
  // 25.
  const Case cases[] = {
      {90, 0, 95, 100},   // 90 + 10
      {80, 60, 95, 80},   // 80 - 5 + 5
      {60, 0, 95, 55},    // 60 - 5
      {40, 0, 95, 25},    // 40 - 15
      {0, 0, 95, 0},      // -35 becomes 0
      {71, 51, 95, 71},   // (51 - 50) / 2 = 0, (71 - 70) / 2 = 0
      {69, 0, 95, 69},    // (69 - 70) / 2 truncates to 0
      {96, 90, 95, 100},  // at or above accept the runner-up does not count
      {94, 90, 95, 86},   // 94 - 20 + 12
      {185, 0, 95, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qmfv::db_identify_score(c.best, c.second, c.accept), c.want)
        << c.best << " " << c.second;
}

}  // namespace

namespace {

// The other arguments are not null, so -3 can be put down to the handle.
TEST(DbNullHandle, EveryCallGivesMinus3) {
  const unsigned char t[701] = {};
  const unsigned char* p[1] = {t};
  unsigned char out[701];
  EXPECT_EQ(QMFVDBSet(nullptr, "a", p, 1), -3);
  EXPECT_EQ(QMFVDBDel(nullptr, "a"), -3);
  EXPECT_EQ(QMFVDBReset(nullptr), -3);
  EXPECT_EQ(QMFVDBCount(nullptr), -3);
  EXPECT_EQ(QMFVDBCountByID(nullptr, "a"), -3);
  EXPECT_EQ(QMFVDBGet(nullptr, "a", out, 701), -3);
  EXPECT_EQ(QMFVDBBegin(nullptr), -3);
  EXPECT_EQ(QMFVDBCommit(nullptr), -3);
  EXPECT_EQ(QMFVDBRollback(nullptr), -3);
}

}  // namespace

// Every completed store asks the file system to flush its buffers; a store
// that fails does not. The C library's sync is replaced in this program by
// one that counts the calls and then flushes.
namespace {
int g_syncs = 0;
}  // namespace

// Having the C library's name and linkage, this definition takes the calls made in the program. It
// flushes through the raw system call because calling sync here would call itself without end.
extern "C" void sync() noexcept {
  ++g_syncs;
  ::syscall(SYS_sync);
}

namespace {

TEST_F(Store, SyncAfterEachInsert) {
  open();
  // Zeroed after open, so flushes from earlier tests or from opening do not count.
  g_syncs = 0;
  ASSERT_EQ(set("s1", captures(60, 2)), 1);
  EXPECT_EQ(g_syncs, 1);
  ASSERT_EQ(set("s1", captures(60, 3)), 0);
  EXPECT_EQ(g_syncs, 2);
  ASSERT_EQ(begin(), 0);
  ASSERT_EQ(set("s2", captures(61, 2)), 1);
  ASSERT_EQ(commit(), 0);
  // Read after the commit, so this fixes one flush for store and commit together, not which of the
  // two made it.
  EXPECT_EQ(g_syncs, 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(set("s3", {tmpl(62, 1), tmpl(63, 1), tmpl(64, 1)}), -1);  // merge refused
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(del("s1"), 1);
  // Neither the refused merge nor the deletion adds a flush.
  EXPECT_EQ(g_syncs, 3);
}

}  // namespace
