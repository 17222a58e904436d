// The template database schema, the index of user classes and its load.
#include "engine/dbschema.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "engine/cacheindex.h"
#include "util/diag.h"
#include "util/strlist.h"

namespace qmfv {

// Opens the SQLite file, makes sure its user table exists, and copies each user's class template
// into an in-memory list keyed by user id. A load runs from path check to connection, table
// creation and index fill, where rows pass one at a time through a check that skips unusable ones.
// The row insert and delete change only the table, so their caller has to bring the index in step.
// Everything works on one shared DbState, whose template size and path must be set before a
// connection or load is asked for.
const char* const kCreateTemplatesTable =
    "CREATE TABLE fv_templates(userid varchar(40) primary key NOT NULL,\"class\" blob NOT "
    "NULL,template1 blob NULL,template2 blob NULL,template3 blob NULL,template4 blob "
    "NULL,template5 blob NULL,template6 blob NULL,template7 blob NULL,template8 blob "
    "NULL,template9 blob NULL,template10 blob NULL,template11 blob NULL,template12 blob "
    "NULL,template13 blob NULL,template14 blob NULL,template15 blob NULL,template16 blob "
    "NULL,template17 blob NULL,template18 blob NULL,template19 blob NULL,template20 blob "
    "NULL,last_modified datetime NOT NULL)";

const char* const kSelectClasses = "select userid, \"class\" from fv_templates";

// The placeholders are bound by position in qmfvdb_insert_row: 1 is the id, 2 the class, 3 to 22
// the templates and 23 the time. A change to the column order has to be made in both places.
const char* const kInsertUserRow =
    "insert into fv_templates(userid, \"class\", template1, template2, template3, template4, "
    "template5, template6, template7, template8, template9, template10, template11, "
    "template12, template13, template14, template15, template16, template17, template18, "
    "template19, template20, last_modified) values "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Only null falls through to the next choice. An empty dbPath or an empty FACE_DB_PATH is returned
// as it is, and qmfvdb_load then refuses it.
const char* qmfvdb_choose_path(const char* dbPath) {
  if (dbPath != nullptr) return dbPath;
  const char* env = std::getenv("FACE_DB_PATH");
  return env != nullptr ? env : "qmfv.db";
}

int qmfvdb_load(DbState& st, const char* path, int template_size) {
  st.template_size = template_size;
  // Cleared before the checks, so a refused path does not leave the previous one behind for a
  // later open.
  st.db_path[0] = 0;
  if (path == nullptr || template_size < 1) return QMFV_ERR_NULL;
  // The scan stops at the buffer size, so n equals kDbPathBytes when no terminator was found in
  // time. A path of 255 bytes still fits with its zero; one of 256 is refused.
  const size_t n = strnlen(path, kDbPathBytes);
  if (n == 0 || n >= kDbPathBytes) return QMFV_ERR_NULL;
  std::memcpy(st.db_path, path, n + 1);
  return _qmfvdb_load(st);
}

sqlite3* qmfvdb_connection(DbState& st) {
  // An open connection is returned without looking at db_path, so qmfvdb_close has to run before a
  // different file can be loaded.
  if (st.db != nullptr) return st.db;
  if (st.db_path[0] == 0) return nullptr;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(st.db_path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);  // a failed open still hands out a handle
    return nullptr;
  }
  sqlite3_busy_timeout(db, st.busy_timeout_ms);
  st.db = db;
  return db;
}

// Before the connection exists the value is only stored, and qmfvdb_connection applies it on
// opening. Negative values count as 0, no wait.
void qmfvdb_set_busy_timeout(DbState& st, int ms) {
  st.busy_timeout_ms = ms < 0 ? 0 : ms;
  if (st.db != nullptr) sqlite3_busy_timeout(st.db, st.busy_timeout_ms);
}

// SQLite changes this number when another connection commits, not for commits made on this one.
// Values are comparable only when read from the same connection.
int64_t qmfvdb_data_version(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    v = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return v;
}

int create_tables(sqlite3* db) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, kCreateTemplatesTable, nullptr, nullptr, &err);
  if (rc != SQLITE_OK)
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%s\n",
               err != nullptr ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  return rc;
}

// Always returns 0, so one bad row costs only that user and not the whole load.
int _add_face_class(DbState* st, int ncol, const DbValue* values, const char* const* names) {
  (void)names;
  if (st == nullptr || st->db_index == nullptr || ncol < 2 || values == nullptr) return 0;
  const DbValue& id = values[0];
  const DbValue& cls = values[1];
  if (id.type == SQLITE_NULL || id.data == nullptr ||
      std::memchr(id.data, 0, static_cast<size_t>(id.bytes)) != nullptr) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase,
               "fv_templates: a row without a usable user id is skipped\n");
    return 0;
  }
  const std::string_view uid(static_cast<const char*>(id.data), static_cast<size_t>(id.bytes));
  // A NULL class counts as 0 bytes and so fails the size test. With a template size of 1000, a
  // class of 999 bytes is skipped too, so readers of the index can rely on the full length.
  const int have = cls.type == SQLITE_NULL ? 0 : cls.bytes;
  if (have != st->template_size || cls.data == nullptr) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%.*s: error of class size: %d, expect %d\n",
               static_cast<int>(uid.size()), uid.data(), have, st->template_size);
    return 0;
  }
  const Bytes value{static_cast<const uint8_t*>(cls.data), static_cast<size_t>(cls.bytes)};
  if (slst_set_value_parts(*st->db_index, reinterpret_cast<const uint8_t*>(uid.data()), uid.size(),
                           &value, 1, true) < 0)
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%.*s: user id not stored in the index\n",
               static_cast<int>(uid.size()), uid.data());
  return 0;
}

int _qmfvdb_load(DbState& st) {
  sqlite3* db = qmfvdb_connection(st);
  if (db == nullptr) return QMFV_ERR_NULL;
  // A file locked beyond the busy timeout is not waited for twice.
  if (create_tables(db) == SQLITE_BUSY) {
    st.loaded = false;
    return QMFV_ERR_FAIL;
  }
  return qmfvdb_fill_index(st);
}

int qmfvdb_fill_index(DbState& st) {
  sqlite3* db = st.db;
  if (db == nullptr) return QMFV_ERR_NULL;
  // Set before any early return, so each failure below leaves the index marked as incomplete.
  st.loaded = false;
  if (st.db_index == nullptr) {
    st.db_index = slstCreate(nullptr);
    if (st.db_index == nullptr) return QMFV_ERR_FAIL;
  }
  // The rows go to a new list first: a read that stops early (a lock, a
  // damaged page, an I/O error) must not leave a partial index behind.
  DbState fill = st;
  // The copy shares st's list pointer until this line gives it its own. DbState frees nothing by
  // itself, so each failure path below has to free the new list.
  fill.db_index = slstCreate(nullptr);
  if (fill.db_index == nullptr) return QMFV_ERR_FAIL;
  fill.db_index->auto_compact = true;  // replaced users give their bytes back
  // One read transaction: the version read belongs to the rows read.
  const bool own_read = sqlite3_get_autocommit(db) != 0;
  if (own_read && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    slstFree(fill.db_index);
    return QMFV_ERR_FAIL;
  }
  // Starts as an error so that a select that cannot be prepared takes the same failure path as a
  // read that breaks off.
  int rc = SQLITE_ERROR;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kSelectClasses, -1, &stmt, nullptr) == SQLITE_OK) {
    const int ncol = sqlite3_column_count(stmt);
    const char* names[2] = {sqlite3_column_name(stmt, 0), sqlite3_column_name(stmt, 1)};
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      DbValue v[2];
      for (int c = 0; c < 2; ++c) {
        v[c].type = sqlite3_column_type(stmt, c);
        // Text is read as text, anything else as its bytes; the length is
        // asked for after the value, as SQLite requires.
        v[c].data = c == 0 ? static_cast<const void*>(sqlite3_column_text(stmt, c))
                           : sqlite3_column_blob(stmt, c);
        v[c].bytes = sqlite3_column_bytes(stmt, c);
      }
      // The pointers in v stay valid only until the next step or the finalize, so the row is
      // stored before the loop goes on.
      _add_face_class(&fill, ncol, v, names);
    }
  }
  const int64_t version = rc == SQLITE_DONE ? qmfvdb_data_version(db) : -1;
  // The message is fetched before the finalize and COMMIT, as later calls on the connection can
  // replace it.
  if (rc != SQLITE_DONE) qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%s\n", sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  if (own_read) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_DONE) {
    slstFree(fill.db_index);
    return QMFV_ERR_FAIL;
  }
  slstFree(st.db_index);
  st.db_index = fill.db_index;
  // The packed copy was built from the list just freed, so it must not be used again before a
  // rebuild.
  if (st.walk_index != nullptr) st.walk_index->invalidate();
  st.data_version = version;
  st.loaded = true;
  // Counts the users indexed, not the rows read: 5 rows with one skipped give 4. An empty table
  // gives 0, which is success.
  return slst_count(*st.db_index);
}

void qmfvdb_local_time(char out[20]) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The format yields 19 characters for a four-digit year, which fills the 20 bytes with the
  // terminator.
  std::strftime(out, 20, "%Y-%m-%d %H:%M:%S", &tm);
}

// Does not replace: a row with the same id breaks the primary key and gives QMFV_ERR_DB_INSERT, so
// an existing user has to be deleted first.
int qmfvdb_insert_row(DbState& st, const char* id, const uint8_t* cls,
                      const uint8_t* const* templates, int count, const char* last_modified) {
  sqlite3* db = qmfvdb_connection(st);
  if (db == nullptr || id == nullptr || cls == nullptr || st.template_size <= 0)
    return QMFV_ERR_NULL;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kInsertUserRow, -1, &stmt, nullptr) != SQLITE_OK) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return QMFV_ERR_DB_PREPARE;
  }
  // Declared outside the if because last_modified may point into it until the bind copies the
  // text.
  char now[20];
  if (last_modified == nullptr) {
    qmfvdb_local_time(now);
    last_modified = now;
  }
  sqlite3_bind_text(stmt, 1, id, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, cls, st.template_size, SQLITE_TRANSIENT);
  // With count 3, parameters 3 to 5 get blobs and 6 to 22 get NULL. A null entry among the
  // templates leaves its own column NULL without moving the others up.
  for (int k = 0; k < kDbTemplateColumns; ++k) {
    if (templates != nullptr && k < count && templates[k] != nullptr)
      sqlite3_bind_blob(stmt, 3 + k, templates[k], st.template_size, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt, 3 + k);
  }
  sqlite3_bind_text(stmt, 23, last_modified, -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? 0 : QMFV_ERR_DB_INSERT;
}

// SQLITE_DONE also comes back when no row had this id, so the result does not tell whether a user
// was removed.
int qmfvdb_delete_row(DbState& st, const char* id) {
  sqlite3* db = qmfvdb_connection(st);
  if (db == nullptr || id == nullptr) return QMFV_ERR_NULL;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "delete from fv_templates where userid=?", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, id, -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return rc;
}

// sqlite3_close refuses while statements are unfinalized, which is why the functions above
// finalize theirs on every path. The template size and busy timeout are kept for a later load.
void qmfvdb_close(DbState& st) {
  if (st.db != nullptr) sqlite3_close(st.db);
  st.db = nullptr;
  slstFree(st.db_index);
  st.db_index = nullptr;
  st.walk_index.reset();
  st.db_path[0] = 0;
  st.loaded = false;
  st.host_txn = false;
  st.txn_lost = false;
}

}  // namespace qmfv
