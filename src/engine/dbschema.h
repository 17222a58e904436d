// The template database: the SQLite table fv_templates, the in-memory index
// of user classes (a string list: user id -> class template) and the load
// that opens the file, creates the table when it is missing and fills the
// index. The engine handle embeds a DbState (engine/dbstate.h). The
// connection is a forward-declared pointer: <sqlite3.h> is included only by
// the database files (dbschema.cpp, database.cpp). Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dbstate.h"
#include "qmfv.h"

namespace qmfv {

constexpr int kDbTemplateColumns = 20;

// The exact statement that creates the table.
extern const char* const kCreateTemplatesTable;
// The select of the load.
extern const char* const kSelectClasses;
// The insert of one user row (23 bound parameters).
extern const char* const kInsertUserRow;

// One column value of a row handed to _add_face_class.
struct DbValue {
  const void* data;  // bytes of the value (text without terminator), or null
  int bytes;         // number of bytes
  int type;          // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
};

// The path the engine uses: dbPath when not null, else the value of the
// environment variable FACE_DB_PATH when it is set, else "qmfv.db".
const char* qmfvdb_choose_path(const char* dbPath);

// Sets db_path and template_size, then runs _qmfvdb_load. A null or empty
// path, one of 256 bytes or more, or a template size below 1 is refused
// before anything is opened: -3, no connection, no index, db_path empty.
// Otherwise the result of _qmfvdb_load.
int qmfvdb_load(DbState& st, const char* path, int template_size);

// The load: opens db_path into db (when not open yet), runs create_tables,
// creates db_index (or empties it) and fills it with every row of
// fv_templates whose class has template_size bytes. Returns the number of
// users in db_index; -3 when no connection can be had (no index then); -1
// when the table cannot be read (SQLite's message printed; the index keeps
// the rows read before the failure, none when the select cannot start).
int _qmfvdb_load(DbState& st);

// The part of the load that follows opening the connection and creating the
// table: creates db_index (or empties it) and fills it from the table. Also run after a transaction was
// rolled back, so that the index again equals the table. Same results as
// _qmfvdb_load; -3 without connection. The rows are read into a new list that
// replaces db_index only when every row was read; on -1 `loaded` is false
// (db_index keeps what it held) until a later fill succeeds.
int qmfvdb_fill_index(DbState& st);

// The connection's PRAGMA data_version, or -1 when it cannot be read.
int64_t qmfvdb_data_version(sqlite3* db);

// Sets how long statements wait for another connection's lock (milliseconds,
// 0 for no wait) and applies it to the open connection.
void qmfvdb_set_busy_timeout(DbState& st, int ms);

// Executes the create statement; prints SQLite's message and a newline to
// standard output when it fails (the normal case once the table exists).
// Returns SQLite's result code.
int create_tables(sqlite3* db);

// Row step of the load: values[0] is userid, values[1] the class. Stores the
// id with the class bytes in db_index, replacing an entry of the same id.
// A row whose class is not a value of exactly template_size bytes, or whose
// id is null, holds a zero byte or cannot be a list name (it contains "="),
// is skipped with a message on standard output. Returns 0 (go on).
int _add_face_class(DbState* st, int ncol, const DbValue* values, const char* const* names);

// The open connection, opening db_path when there is none yet; null when it
// cannot be opened (or db_path is empty).
sqlite3* qmfvdb_connection(DbState& st);

// Inserts one user row with bound parameters: id (text), the class and
// templates[0..count-1] (blobs of template_size bytes; the columns after the
// twentieth template are not stored, missing ones are NULL) and
// last_modified (text; null gives the current local time as
// "%Y-%m-%d %H:%M:%S"). Returns 0; -301 (SQLite's message printed) when the
// statement cannot be prepared; -302 when it does not complete; -3 without
// connection or with a null id or class. The index is not touched and no
// file-system flush is made.
int qmfvdb_insert_row(DbState& st, const char* id, const uint8_t* cls,
                      const uint8_t* const* templates, int count, const char* last_modified);

// Deletes the row of one user (the id is a bound parameter). Returns SQLite's
// result code of the step (SQLITE_DONE when it ran), -3 without connection.
int qmfvdb_delete_row(DbState& st, const char* id);

// The current local time as "%Y-%m-%d %H:%M:%S" into out (20 bytes).
void qmfvdb_local_time(char out[20]);

// Closes the connection, frees db_index and clears db_path.
void qmfvdb_close(DbState& st);

}  // namespace qmfv
