// The template database operations on users.
//
// Storing a user replaces the row in one step: the delete of the old row and
// the insert of the new one run inside a savepoint, which commits on its own
// outside a transaction and nests inside a host's QMFVDBBegin ... QMFVDBCommit.
// The index changes only after the row is written, and every path that ends
// a transaction without committing it re-reads the index from the table, so
// the index always equals what the file holds.
#include "engine/database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/cache.h"
#include "engine/cacheindex.h"
#include "engine/dbschema.h"
#include "engine/enrol.h"
#include "engine/match.h"
#include "engine/template.h"
#include "engine/userid.h"
#include "util/diag.h"
#include "util/strlist.h"

namespace qmfv {

namespace {

// Keeps each user in two places, a table row with the class and its captures and an in-memory
// index of id to class, and changes both together. The C entry points at the end reject a null
// handle and forward to the db_ functions, which mostly go through db_connect so that the first
// call opens the file and loads the index. Verification and identification first match against the
// classes in the index, then read the captures through db_get for the final score. Learning reads
// captures the same way and stores its result through db_set.
const char* const kSelectUser = "select * from fv_templates where userid=?";
const char* const kDeleteAll = "delete from fv_templates where 0<1";
// Columns are addressed by position and the select uses *, so this offset depends on the table's
// column order: capture c is read from column 2 + c.
constexpr int kFirstTemplateColumn = 2;

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Autocommit is off while a transaction is open, including one that a SAVEPOINT started by itself.
bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

// A host transaction that is no longer open although the host never ended
// it was rolled back by SQLite (disk full, I/O error, ...): every index
// change made inside it is void, so the index is read again, and writes are
// refused until the host ends the transaction.
void note_lost_transaction(DbState& st) {
  if (!st.host_txn || st.txn_lost || in_transaction(st.db)) return;
  st.txn_lost = true;
  qmfvdb_fill_index(st);
}

// After a failed statement: when a transaction that was open before has
// been rolled back by SQLite itself, the index is read again.
void resync_if_rolled_back(DbState& st, bool was_in_transaction) {
  if (!was_in_transaction || in_transaction(st.db)) return;
  if (st.host_txn)
    note_lost_transaction(st);
  else
    qmfvdb_fill_index(st);
}

// The step that makes a replace atomic. Outside a transaction it takes the
// write lock at once (BEGIN IMMEDIATE, which waits for other writers up to
// the busy timeout) and commits at the end; inside a host transaction it is
// a savepoint that becomes part of it.
class Savepoint {
 public:
  explicit Savepoint(DbState& st) : st_(st), outer_(in_transaction(st.db)) {
    if (!outer_ && exec(st.db, "BEGIN IMMEDIATE") != SQLITE_OK) {
      busy_ = true;
      return;
    }
    ok_ = exec(st.db, "SAVEPOINT qmfv_set") == SQLITE_OK;
    if (!ok_ && !outer_ && in_transaction(st.db)) exec(st.db, "ROLLBACK");
  }
  ~Savepoint() {
    if (ok_ && !done_) undo();
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  bool ok() const { return ok_; }
  // The write lock could not be had (another writer, read-only file).
  bool busy() const { return busy_; }

  // Makes the writes part of the enclosing transaction, or commits them when
  // there is none. False (and everything undone) when that fails.
  bool release() {
    done_ = true;
    if (exec(st_.db, "RELEASE qmfv_set") == SQLITE_OK &&
        (outer_ || exec(st_.db, "COMMIT") == SQLITE_OK))
      return true;
    undo();
    return false;
  }

  void undo() {
    done_ = true;
    if (in_transaction(st_.db)) {
      exec(st_.db, "ROLLBACK TO qmfv_set");
      exec(st_.db, "RELEASE qmfv_set");
    }
    // A step that began the transaction must not leave it open.
    if (!outer_ && in_transaction(st_.db)) exec(st_.db, "ROLLBACK");
    resync_if_rolled_back(st_, outer_);
  }

 private:
  DbState& st_;
  bool outer_;  // a host transaction was open before
  bool ok_ = false;
  bool busy_ = false;
  bool done_ = false;
};

}  // namespace

bool db_id_storable(const char* id) {
  // 39 characters pass and 40 do not, since the terminator needs the last byte of a kDbIdBuffer
  // array.
  return valid_user_id(id) && std::strlen(id) <= static_cast<size_t>(kDbMaxIdLength);
}

int db_ready(DbState& st) {
  if (st.db == nullptr || !st.loaded) {
    if (_qmfvdb_load(st) == -3) return QMFV_ERR_NULL;
    return st.loaded ? 0 : QMFV_ERR_DB_NOT_LOADED;
  }
  note_lost_transaction(st);
  if (!st.loaded) return QMFV_ERR_DB_NOT_LOADED;
  // A version that cannot be read (the file is locked beyond the busy
  // timeout) leaves the index as complete as it was at the last read.
  const int64_t v = qmfvdb_data_version(st.db);
  if (v < 0 || v == st.data_version) return 0;
  return qmfvdb_fill_index(st) < 0 ? QMFV_ERR_DB_NOT_LOADED : 0;
}

const uint8_t* db_index_class(const DbState& st, const char* id) {
  if (st.db_index == nullptr || id == nullptr) return nullptr;
  const size_t n = std::strlen(id);
  const int32_t k = slst_find_name(*st.db_index, reinterpret_cast<const uint8_t*>(id), n);
  if (k < 0) return nullptr;
  const SlstEntry& e = st.db_index->entries[static_cast<size_t>(k)];
  const size_t skip = n + st.db_index->sep_len;
  // The length test comes first because the subtraction is unsigned and would wrap for an entry
  // shorter than id plus separator. A value of another size counts as no class.
  if (e.len < skip || e.len - skip != static_cast<size_t>(st.template_size)) return nullptr;
  // Points into the index's own bytes, so use it before the index is next changed.
  return slst_bytes(*st.db_index, e) + skip;
}

int db_set(const QMFVEngine& h, DbState& st, const char* id, const uint8_t* const* templates,
           int count) {
  if (id == nullptr || templates == nullptr || !db_id_storable(id)) return QMFV_ERR_NULL;
  if (count < 1) return QMFV_ERR_PARAM;
  for (int i = 0; i < count; ++i)
    if (templates[i] == nullptr) return QMFV_ERR_NULL;
  // Only templates verification can compare are stored: a class or capture
  // with another header would never match again.
  for (int i = 0; i < count; ++i) {
    if (!header_comparable(h, templates[i])) {
      qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase,
                 "template %d of %s: header differs from the engine's, not stored.\n", i, id);
      return QMFV_ERR_FAIL;
    }
  }
  if (const int r = db_ready(st); r != 0) return r;
  if (st.txn_lost) return QMFV_ERR_DB_TXN_LOST;
  sqlite3* db = st.db;
  const bool existed = db_index_class(st, id) != nullptr;

  std::vector<uint8_t> cls(static_cast<size_t>(h.template_size));
  const int merged = merge_templates(h, templates, count, cls.data());
  if (merged < 0) return merged;

  // Room for the new index entry is made first, so that once the row is
  // committed the index update cannot fail.
  const size_t id_len = std::strlen(id);
  if (!slst_reserve(*st.db_index, 1, id_len + st.db_index->sep_len + cls.size() + 1))
    return QMFV_ERR_FAIL;

  Savepoint sp(st);
  if (sp.busy()) return QMFV_ERR_DB_INSERT;
  if (!sp.ok()) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%s\n", sqlite3_errmsg(db));
    return QMFV_ERR_DB_PREPARE;
  }
  // The old row goes whether or not the index knew it (a row the load
  // skipped, say for a class of the wrong size, is replaced too).
  if (qmfvdb_delete_row(st, id) != SQLITE_DONE) {
    sp.undo();
    return st.txn_lost ? QMFV_ERR_DB_TXN_LOST : QMFV_ERR_DB_INSERT;
  }
  const int rc = qmfvdb_insert_row(st, id, cls.data(), templates, count, nullptr);
  if (rc != 0) {
    sp.undo();
    return st.txn_lost ? QMFV_ERR_DB_TXN_LOST : rc;
  }
  if (!sp.release()) return st.txn_lost ? QMFV_ERR_DB_TXN_LOST : QMFV_ERR_DB_INSERT;

  const int old_pos = slstIndexOfName(st.db_index, id);
  const int old_count = slst_count(*st.db_index);
  const int r = slstSetBufferValue(st.db_index, id, cls.data(), static_cast<unsigned>(cls.size()));
  if (st.walk_index != nullptr) {
    if (r < 0)
      st.walk_index->invalidate();
    else
      st.walk_index->after_set(h, st.db_index, old_pos, old_count,
                               slstIndexOfName(st.db_index, id), false);
  }
  ::sync();
  return existed ? 0 : 1;
}

int db_del(DbState& st, const char* id) {
  if (id == nullptr) return QMFV_ERR_NULL;
  if (const int r = db_ready(st); r != 0) return r;
  if (st.txn_lost) return QMFV_ERR_DB_TXN_LOST;
  const bool was = in_transaction(st.db);
  if (qmfvdb_delete_row(st, id) != SQLITE_DONE) {
    resync_if_rolled_back(st, was);
    return st.txn_lost ? QMFV_ERR_DB_TXN_LOST : QMFV_ERR_DB_INSERT;
  }
  const int pos = slstIndexOfName(st.db_index, id);
  if (slstDeleteName(st.db_index, id) < 0) return 0;
  if (st.walk_index != nullptr) st.walk_index->after_delete(st.db_index, pos, false);
  return 1;
}

int db_reset(DbState& st) {
  if (const int r = db_ready(st); r != 0) return r;
  if (st.txn_lost) return QMFV_ERR_DB_TXN_LOST;
  sqlite3* db = st.db;
  const bool was = in_transaction(db);
  if (exec(db, kDeleteAll) != SQLITE_OK) {
    resync_if_rolled_back(st, was);
    return st.txn_lost ? QMFV_ERR_DB_TXN_LOST : QMFV_ERR_DB_INSERT;
  }
  slstClear(st.db_index);
  if (st.walk_index != nullptr) st.walk_index->clear(st.db_index);
  return 0;
}

const CacheIndex* db_walk_index(const QMFVEngine& h, DbState& st) {
  if (st.db_index == nullptr) return nullptr;
  CacheIndex* idx = made_when_needed(st.walk_index, CacheIndex::Walk::kVerify);
  return idx != nullptr && idx->ensure(h, st.db_index) ? idx : nullptr;
}

int db_count(DbState& st) {
  const int r = db_ready(st);
  if (r == QMFV_ERR_NULL) return 0;  // no database: no users
  return r != 0 ? r : slst_count(*st.db_index);
}

int db_for_all(QMFVEngine* h, DbState& st, QMFVCacheCallback callback, void* context) {
  const int r = db_ready(st);
  if (r == QMFV_ERR_NULL) return 0;  // no database: no index
  return r != 0 ? r : cache_for_all(h, st.db_index, callback, context);
}

namespace {

// The prepared select of one user's row, finalized on leaving.
class UserRow {
 public:
  UserRow(sqlite3* db, const char* id) {
    if (sqlite3_prepare_v2(db, kSelectUser, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the id, so the caller's buffer need not outlive the
    // statement.
    sqlite3_bind_text(stmt_, 1, id, -1, SQLITE_TRANSIENT);
  }
  // Callers step once and do not run the select to its end, so finalizing is what ends the read.
  // Finalizing a null statement does nothing.
  ~UserRow() { sqlite3_finalize(stmt_); }
  UserRow(const UserRow&) = delete;
  UserRow& operator=(const UserRow&) = delete;

  bool prepared() const { return stmt_ != nullptr; }
  int step() { return sqlite3_step(stmt_); }
  sqlite3_stmt* stmt() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

int db_count_by_id(DbState& st, const char* id) {
  if (id == nullptr) return QMFV_ERR_NULL;
  if (const int r = db_ready(st); r != 0) return r;
  sqlite3* db = st.db;
  UserRow row(db, id);
  const int rc = row.prepared() ? row.step() : SQLITE_ERROR;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "ERROR: %s\n", sqlite3_errmsg(db));
    return QMFV_ERR_QUERY;
  }
  if (rc == SQLITE_DONE) return 0;
  // Template columns count while they hold a non-empty text, as a table
  // query shows them.
  int n = 0;
  while (n < kDbTemplateColumns) {
    const unsigned char* text = sqlite3_column_text(row.stmt(), kFirstTemplateColumn + n);
    if (text == nullptr || text[0] == 0) break;
    ++n;
  }
  return n;
}

namespace {

// QMFVDBGet on a handle that db_ready found ready (the walks of verify and
// identify read many rows after one check).
int read_templates(DbState& st, const char* id, uint8_t* out, int out_size) {
  sqlite3* db = st.db;
  const int size = st.template_size;
  if (out_size < size) return QMFV_ERR_DB_BUFFER;
  const int max = std::min(out_size / size, kDbTemplateColumns);
  UserRow row(db, id);
  if (!row.prepared()) return QMFV_ERR_QUERY;
  const int rc = row.step();
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return QMFV_ERR_QUERY;
  int k = 0;
  for (int c = 0; c < max; ++c) {
    const int col = kFirstTemplateColumn + c;
    if (sqlite3_column_type(row.stmt(), col) == SQLITE_NULL) break;
    const void* blob = sqlite3_column_blob(row.stmt(), col);
    const int len = sqlite3_column_bytes(row.stmt(), col);
    if (len == size && blob != nullptr) {
      std::memcpy(out + static_cast<size_t>(k) * static_cast<size_t>(size), blob,
                  static_cast<size_t>(size));
      ++k;
    } else {
      qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagDatabase, "%s-%d: error of size: %d, expect %d\n", id,
                 c, len, size);
    }
  }
  return k;
}

}  // namespace

int db_get(DbState& st, const char* id, uint8_t* out, int out_size) {
  if (id == nullptr || out == nullptr) return QMFV_ERR_NULL;
  if (const int r = db_ready(st); r != 0) return r;
  return read_templates(st, id, out, out_size);
}

int db_begin(DbState& st) {
  if (const int r = db_ready(st); r != 0) return r;
  if (st.txn_lost) return QMFV_ERR_DB_TXN_LOST;
  const int rc = exec(st.db, "BEGIN TRANSACTION");
  if (rc == SQLITE_OK) st.host_txn = true;
  return rc;
}

int db_commit(DbState& st) {
  if (st.db == nullptr) return QMFV_ERR_NULL;
  note_lost_transaction(st);
  if (st.txn_lost) {
    // What the host stored in the transaction is gone: say so once, and let
    // the handle write again.
    st.host_txn = false;
    st.txn_lost = false;
    return QMFV_ERR_DB_TXN_LOST;
  }
  const bool was = in_transaction(st.db);
  const int rc = exec(st.db, "COMMIT");
  if (!in_transaction(st.db)) st.host_txn = false;
  if (rc != SQLITE_OK) resync_if_rolled_back(st, was);
  st.txn_lost = false;
  return rc;
}

int db_rollback(DbState& st) {
  if (st.db == nullptr) return QMFV_ERR_NULL;
  note_lost_transaction(st);
  if (st.txn_lost) {
    // SQLite already rolled the transaction back, as the host now asks.
    st.host_txn = false;
    st.txn_lost = false;
    return SQLITE_OK;
  }
  const bool was = in_transaction(st.db);
  const int rc = exec(st.db, "ROLLBACK");
  if (!in_transaction(st.db)) st.host_txn = false;
  if (was) qmfvdb_fill_index(st);
  st.txn_lost = false;
  return rc;
}

int parse_max_ret(const char* text) {
  if (text == nullptr || text[0] == 0) return kDbDefaultMaxRet;
  int value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return kDbDefaultMaxRet;
    // Growth stops once the value passes 40, so it cannot exceed 409 or overflow: "999" stays at
    // 99 and yields 40. The loop still checks the remaining characters, so "999x" yields 39.
    if (value <= kDbMaxCandidates) value = value * 10 + (*p - '0');
  }
  if (value < kDbMinMaxRet) return kDbMinMaxRet;
  return value > kDbMaxCandidates ? kDbMaxCandidates : value;
}

int max_ret_from_env() { return parse_max_ret(std::getenv("ZIRARO_MAX_RET")); }

// For best 80, second 70 and accept 90, the penalty gives 80 - 10 = 70 and the shift adds (80 -
// 70) / 2 = 5, so 75. The shift uses best, not the penalised value.
int db_identify_score(int best, int second, int accept) {
  int r = best;
  if (best < accept && second > 50) r = best - (second - 50) / 2;
  r = r + (best - 70) / 2;
  if (r < 0) r = 0;
  return r > 100 ? 100 : r;
}


namespace {

// A work buffer of `templates` templates; empty when memory runs out.
std::vector<uint8_t> template_buffer(const DbState& st, int templates) {
  std::vector<uint8_t> b;
  try {
    b.resize(static_cast<size_t>(templates) * static_cast<size_t>(st.template_size));
  } catch (const std::bad_alloc&) {
    b.clear();
  }
  return b;
}

// Callers add offsets in 64 bits; a threshold near INT32_MIN less 40 is held at the limit instead
// of overflowing.
int saturated(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int db_verify(QMFVEngine& h, DbState& st, const uint8_t* probe, const char* id) {
  if (probe == nullptr || id == nullptr) return QMFV_ERR_NULL;
  if (const int r = db_ready(st); r != 0) return r;
  const uint8_t* cls = db_index_class(st, id);
  if (cls == nullptr) return QMFV_ERR_DB_USER;
  const int s = QMFVVerify(&h, probe, cls);
  if (s < 2) return s;
  std::vector<uint8_t> buf = template_buffer(st, kDbTemplateColumns);
  if (buf.empty()) return QMFV_ERR_MEMORY;
  const int k = read_templates(st, id, buf.data(), static_cast<int>(buf.size()));
  if (k < 0) return k;
  int best = 0;
  for (int i = 0; i < k; ++i) {
    const int v = QMFVVerify(&h, probe, buf.data() + static_cast<size_t>(i) * st.template_size);
    if (v > best) {
      best = v;
      if (v >= 100) break;
    }
  }
  return std::min(best, 100);
}

int db_identify(const QMFVEngine& h, DbState& st, const uint8_t* probe, char* id_out,
                int threshold, int accept) {
  if (probe == nullptr || id_out == nullptr) return QMFV_ERR_NULL;
  if (const int r = db_ready(st); r != 0) return r;
  const int max_count = max_ret_from_env();
  int positions[kDbMaxCandidates];
  int scores[kDbMaxCandidates];
  const int n = identify_in_list(h, st.db_index, db_walk_index(h, st), probe,
                                 saturated(int64_t{threshold} - 40), saturated(int64_t{accept} + 20),
                                 positions, scores, max_count);
  if (n < 1) return n;
  std::vector<uint8_t> buf = template_buffer(st, kDbTemplateColumns);
  if (buf.empty()) return QMFV_ERR_MEMORY;
  int best = 0, second = 0;
  char best_id[kDbIdBuffer] = {};
  for (int c = 0; c < n; ++c) {
    ListEntry e;
    if (!list_entry_at(st.db_index, positions[c], e) || e.id_len < 1 ||
        e.id_len > static_cast<size_t>(kDbMaxIdLength))
      continue;
    char id[kDbIdBuffer];
    entry_id(e, id, sizeof id);
    // A user whose templates cannot be read is not a "no match": the read
    // failure is the answer.
    const int k = read_templates(st, id, buf.data(), static_cast<int>(buf.size()));
    if (k < 0) return k;
    int m = 0;
    for (int i = 0; i < k; ++i) {
      const int v = verify_core(h, probe, buf.data() + static_cast<size_t>(i) * st.template_size);
      if (v > m) {
        m = v;
        if (v > accept) break;
      }
    }
    if (m > best) {
      second = best;
      best = m;
      std::memcpy(best_id, id, sizeof id);
    } else if (m > second) {
      second = m;
    }
    if (best >= accept) break;
  }
  if (best > 0) std::memcpy(id_out, best_id, std::strlen(best_id) + 1);
  return db_identify_score(best, second, accept);
}

int db_learning(QMFVEngine& h, DbState& st, const char* id, const uint8_t* new_template) {
  if (id == nullptr) return QMFV_ERR_NULL;
  std::vector<uint8_t> buf(kDbLearnBuffer);
  const int k = db_get(st, id, buf.data(), static_cast<int>(buf.size()));
  if (k < 0 && k != QMFV_ERR_DB_BUFFER) return k;
  if (k < 1) return QMFV_ERR_DB_USER;
  const unsigned char* result[kMaxLearnTemplates];
  const int n = QMFVLearning(&h, buf.data(), k, result, kMaxLearnTemplates, new_template);
  if (n > 0) {
    const int r = db_set(h, st, id, result, n);
    if (r < 0) return r;
  }
  return n;
}

int db_test_learning(QMFVEngine& h, DbState& st, const char* id) {
  if (id == nullptr) return QMFV_ERR_NULL;
  std::vector<uint8_t> buf(kDbLearnBuffer);
  const int k = db_get(st, id, buf.data(), static_cast<int>(buf.size()));
  if (k < 1) return k;
  const int n = std::min(k, kMaxLearnTemplates);
  const uint8_t* t[kMaxLearnTemplates];
  for (int i = 0; i < n; ++i) t[i] = buf.data() + static_cast<size_t>(i) * st.template_size;
  uint8_t m[kMaxLearnTemplates * kMaxLearnTemplates];
  int order[kMaxLearnTemplates];
  agreement_matrix(&h, t, n, m, true);
  learning_order(m, n, order);
  return 1;
}

}  // namespace qmfv

extern "C" {

QMFV_API int QMFVDBSet(QMFVEngine* handle, const char* userId, const unsigned char** templates,
                       int count) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_set(*handle, handle->database, userId, templates, count);
}

QMFV_API int QMFVDBDel(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_del(handle->database, userId);
}

QMFV_API int QMFVDBReset(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_reset(handle->database);
}

QMFV_API int QMFVDBCount(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_count(handle->database);
}

QMFV_API int QMFVDBCountByID(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_count_by_id(handle->database, userId);
}

QMFV_API int QMFVDBGet(QMFVEngine* handle, const char* userId, unsigned char* out, int outSize) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_get(handle->database, userId, out, outSize);
}

QMFV_API int QMFVDBBegin(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_begin(handle->database);
}

QMFV_API int QMFVDBCommit(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_commit(handle->database);
}

QMFV_API int QMFVDBRollback(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_rollback(handle->database);
}


QMFV_API int QMFVDBVerify(QMFVEngine* handle, const unsigned char* probe, const char* userId) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_verify(*handle, handle->database, probe, userId);
}

QMFV_API int QMFVDBIdentify(QMFVEngine* handle, const unsigned char* probe, char* userIdOut,
                            int threshold, int accept) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_identify(*handle, handle->database, probe, userIdOut, threshold, accept);
}

QMFV_API int QMFVDBLearning(QMFVEngine* handle, const char* userId,
                            const unsigned char* newTemplate) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_learning(*handle, handle->database, userId, newTemplate);
}

QMFV_API int QMFVDBTestLearning(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_test_learning(*handle, handle->database, userId);
}

QMFV_API int QMFVDBForAll(QMFVEngine* handle, QMFVCacheCallback callback, void* context) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::db_for_all(handle, handle->database, callback, context);
}

}  // extern "C"
