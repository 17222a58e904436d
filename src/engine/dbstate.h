// The database part of the engine handle. The handle embeds it by value, so
// it is declared apart from the SQLite statements and loads (engine/dbschema.h):
// the connection is only a forward-declared pointer here, and <sqlite3.h>
// stays inside the database files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct sqlite3;
struct StringList;

namespace qmfv {

class CacheIndex;

constexpr size_t kDbPathBytes = 256;  // db_path, terminating zero included

// Database part of the engine handle. Default-made, it is the empty state
// (no connection, no index, no path).
struct DbState {
  sqlite3* db = nullptr;             // the connection; null when none
  StringList* db_index = nullptr;    // user id -> class of template_size bytes
  // Identification's packed copy of the classes' Gabor sections, kept in
  // step with db_index by the calls that change it (engine/cacheindex.h);
  // null until the first identification or load that makes it.
  std::shared_ptr<CacheIndex> walk_index;
  char db_path[kDbPathBytes] = {};    // zero-terminated database file path
  int template_size = 0;             // bytes of a single-capture template
  // True once db_index holds every user of the table: a load that failed or
  // stopped early leaves it false, and the next call loads again.
  bool loaded = false;
  // The host's QMFVDBBegin opened a transaction that has not ended yet.
  bool host_txn = false;
  // SQLite rolled that transaction back by itself (disk full, I/O error):
  // writes are refused until the host ends it.
  bool txn_lost = false;
  // How long a statement waits for another connection's lock; applied to the
  // connection when it opens and when it changes. 0 from all-zero bytes
  // means no wait.
  int busy_timeout_ms = 0;
  // PRAGMA data_version when db_index was last read: another connection's
  // commit changes it.
  int64_t data_version = -1;
};

constexpr int kDbDefaultBusyTimeoutMs = 3000;

}  // namespace qmfv
