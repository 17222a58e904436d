// Operations on the users of the template database: storing a user (class
// and captures) as one atomic replace, deleting, counting, reading the
// stored captures, and the host's transactions, with the in-memory index
// kept equal to the table at every step.
//
// Every function takes the engine handle (template size, header, matching
// settings) and the database part of it.
#pragma once

#include <cstdint>

#include "engine/dbstate.h"
#include "engine/handle.h"

namespace qmfv {

constexpr int kDbMaxIdLength = 39;   // ids are read back into 40-byte buffers
constexpr int kDbIdBuffer = 40;
constexpr int kDbMaxCandidates = 40;  // the identification candidate list
constexpr int kDbDefaultMaxRet = 39;  // candidates examined when ZIRARO_MAX_RET is unset
constexpr int kDbMinMaxRet = 3;
constexpr int kDbLearnBuffer = 30720;  // bytes the learning reads the stored captures into

// An id QMFVDBSet stores: not empty, no "=", at most 39 characters.
bool db_id_storable(const char* id);

// Makes the connection and the index ready for a call: opens the file and
// loads the index when there is no connection yet or the last load failed,
// and reads the index again when another connection committed since it was
// read (PRAGMA data_version). Notices a host transaction that SQLite rolled
// back. Returns 0 when ready; QMFV_ERR_NULL when no connection can be had;
// QMFV_ERR_DB_NOT_LOADED when the users cannot be read (the call must not answer
// from the index).
int db_ready(DbState& st);

// The class of a user in the index (template_size bytes), or null.
const uint8_t* db_index_class(const DbState& st, const char* id);

int db_set(const QMFVEngine& h, DbState& st, const char* id, const uint8_t* const* templates,
           int count);
int db_del(DbState& st, const char* id);
int db_reset(DbState& st);
// Identification's packed index of the classes, brought in step with the
// index (made or rebuilt when needed); null when memory runs out, and the
// walk then reads the index itself.
const CacheIndex* db_walk_index(const QMFVEngine& h, DbState& st);
int db_count(DbState& st);
int db_for_all(QMFVEngine* h, DbState& st, QMFVCacheCallback callback, void* context);
int db_count_by_id(DbState& st, const char* id);
int db_get(DbState& st, const char* id, uint8_t* out, int out_size);
int db_verify(QMFVEngine& h, DbState& st, const uint8_t* probe, const char* id);
int db_identify(const QMFVEngine& h, DbState& st, const uint8_t* probe, char* id_out,
                int threshold, int accept);
int db_learning(QMFVEngine& h, DbState& st, const char* id, const uint8_t* new_template);
int db_test_learning(QMFVEngine& h, DbState& st, const char* id);
int db_begin(DbState& st);
int db_commit(DbState& st);
int db_rollback(DbState& st);

// Number of candidates database identification examines, from the text of
// ZIRARO_MAX_RET: decimal digits only (anything else, or null, counts as
// unset: 39), below 3 raised to 3, above 40 lowered to 40.
int parse_max_ret(const char* text);
int max_ret_from_env();

// The reported identification score from the best and second-best user
// scores: the runner-up's penalty below `accept`, the shift around 70, and
// the limits 0..100.
int db_identify_score(int best, int second, int accept);

}  // namespace qmfv
