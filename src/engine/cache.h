// The template cache: a string list of user id -> engine template, and the
// walks over such lists that identification, QMFVCacheForAll and the
// database code share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/handle.h"
#include "engine/userid.h"
#include "qmfv.h"

namespace qmfv {

// Buffer sizes ids are read into: identification and video sequences use 40
// bytes (ids of 40 characters or more take no part), QMFVCacheForAll 80.
constexpr int kIdBufferSize = 40;
constexpr int kForAllIdBufferSize = 80;

// Candidate list capacity of the ranked identification.
constexpr int kCandidateCapacity = 40;

// One entry of a list as the walks see it: the id (name) bytes and the value
// bytes with their exact length.
struct ListEntry {
  const char* id = nullptr;  // not terminated: id_len bytes
  size_t id_len = 0;
  const uint8_t* value = nullptr;
  size_t value_len = 0;
};

// Number of entries of a list (0 for null).
int list_count(const StringList* list);

// The entry at `position` in the list's current order (sorted view or list
// order). False when out of range or when the entry has no separator.
bool list_entry_at(const StringList* list, int position, ListEntry& out);

// Template of user `id` (the entry the name finds, read in list order
// whatever the sorted view), checked to hold every capture its byte 15
// promises. Returns 1 when found and sound, 0 when absent (also for ids that
// cannot name an entry; an empty id from an older cache file is found), -1
// when the stored value is too short.
int find_stored_template(const QMFVEngine& h, const StringList* list, const char* id,
                         ListEntry& out);

// Visits, in list order, every entry whose id has 1 to id_size - 1
// characters (any id, even an empty one, when id_size is 0) and whose value
// holds a
// template that fits its capture count. `fn(position, entry)` returns false
// to stop the walk.
template <class Fn>
void walk_templates(const QMFVEngine& h, const StringList* list, int id_size, Fn&& fn);

bool template_entry_usable(const QMFVEngine& h, const ListEntry& e, int id_size);

template <class Fn>
void walk_templates(const QMFVEngine& h, const StringList* list, int id_size, Fn&& fn) {
  const int n = list_count(list);
  for (int p = 0; p < n; ++p) {
    ListEntry e;
    if (!list_entry_at(list, p, e) || !template_entry_usable(h, e, id_size)) continue;
    if (!fn(p, e)) break;
  }
}

// Copies an entry's id into a buffer of `size` bytes (terminated; cut when
// longer, which the walks never need).
void entry_id(const ListEntry& e, char* out, size_t size);

// The walk of QMFVCacheIdentify over any list: the best user by the capture
// scorer with identify_threshold and identify_accept, kept from
// verify_threshold / 3 upward, stopping at the first user reaching
// identify_accept. Returns the best score (not adjusted) and copies the best
// id into best_id; -1 when no user qualifies.
int cache_identify_best(const QMFVEngine& h, const StringList* list, const uint8_t* probe,
                        char best_id[kIdBufferSize]);

// _CacheForAll: the QMFVCacheForAll walk over any list (QMFVDBForAll runs it
// over the database index). -3 for a null handle or callback, 0 for a null
// list.
int cache_for_all(QMFVEngine* h, const StringList* list, QMFVCacheCallback callback,
                  void* context);

// QMFVIdentifyInCacheWithScoreInternal over any list (max_count at least 1).
// `idx`, when not null, is a kVerify index of the list: the walk reads the
// Gabor sections from it when it is in step (same results either way).
int identify_in_list(const QMFVEngine& h, const StringList* list, const CacheIndex* idx,
                     const uint8_t* probe, int threshold, int accept, int* positions, int* scores,
                     int max_count);

}  // namespace qmfv
