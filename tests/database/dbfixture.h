// A database test fixture: an engine handle on a database file in the test's
// temporary folder, the user operations, and readers that look at the file
// and the index directly.
#pragma once

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "qmfv.h"
#include "support/enrol_fixtures.h"
#include "support/testutil.h"

namespace dbtest {

using Tmpl = std::vector<uint8_t>;
constexpr int kT = 701;

// One row of fv_templates as the file holds it.
struct Row {
  std::optional<Tmpl> cls;
  std::vector<std::optional<Tmpl>> templates;  // 20 columns
  std::string last_modified;
};

// Every row of the table, read through a connection of its own.
std::map<std::string, Row> table_rows(const std::string& path);

// Runs one statement on the file through a connection of its own.
void exec_sql(const std::string& path, const std::string& sql);

// Runs f in a child process as the unprivileged user 65534 (f itself when
// not root); returns its exit code, -1000 when the child could not drop its
// privileges.
int run_unprivileged(int (*f)(void*), void* arg);

class DbTest : public qmfvtest::TempDirTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // (Re)opens the engine on a database file; what the load prints is kept
  // out of the test's output.
  void open(const std::string& file = "users.db");
  void close();

  int set(const std::string& id, const std::vector<Tmpl>& ts);
  int set_ptrs(const char* id, const unsigned char** ts, int count);
  int del(const char* id);
  int reset();
  int count();
  int count_by_id(const char* id);
  int get(const char* id, uint8_t* out, int out_size);
  int begin();
  int commit();
  int rollback();

  // The index as id -> class, in list order.
  std::vector<std::pair<std::string, Tmpl>> index() const;
  // True when the index holds exactly the ids and classes of the table.
  ::testing::AssertionResult index_equals_table() const;

  Tmpl tmpl(uint64_t finger, int capture) const { return qmfvtest::finger_template(*h_, finger, capture); }
  std::vector<Tmpl> captures(uint64_t finger, int n, int first = 1) const;
  Tmpl merged(const std::vector<Tmpl>& ts) const;
  std::vector<Tmpl> stored(const char* id);

  QMFVEngine* h_ = nullptr;
  std::string file_;
};

}  // namespace dbtest
