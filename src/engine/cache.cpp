// Template cache and identification.
#include "engine/cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/extract.h"
#include "engine/match.h"
#include "engine/template.h"
#include "engine/toplist.h"
#include "engine/userid.h"
#include "util/diag.h"
#include "util/strlist.h"

namespace qmfv {

int list_count(const StringList* list) { return list == nullptr ? 0 : slst_count(*list); }

namespace {

// Id and value of entry k (an adding number); false without a separator.
bool entry_of(const StringList& list, int32_t k, ListEntry& out) {
  const SlstEntry& e = list.entries[static_cast<size_t>(k)];
  if (e.name_len < 0) return false;
  const size_t value_at = static_cast<size_t>(e.name_len) + list.sep_len;
  if (value_at > e.len) return false;
  const uint8_t* bytes = slst_bytes(list, e);
  out.id = reinterpret_cast<const char*>(bytes);
  out.id_len = static_cast<size_t>(e.name_len);
  out.value = bytes + value_at;
  out.value_len = e.len - value_at;
  return true;
}

}  // namespace

bool list_entry_at(const StringList* list, int position, ListEntry& out) {
  if (list == nullptr || position < 0) return false;
  const std::vector<int32_t>& order = list->has_sorted ? list->sorted : list->items;
  if (static_cast<size_t>(position) >= order.size()) return false;
  return entry_of(*list, order[static_cast<size_t>(position)], out);
}

int find_stored_template(const QMFVEngine& h, const StringList* list, const char* id,
                         ListEntry& out) {
  if (list == nullptr || id == nullptr) return 0;
  // The entry the name finds, never a position: positions follow the sorted
  // view. Names holding the separator find nothing; an empty id, which only
  // an older cache file can hold, is found like any other.
  const int32_t k = slst_find_name(*list, reinterpret_cast<const uint8_t*>(id), std::strlen(id));
  if (k < 0 || !entry_of(*list, k, out)) return 0;
  return stored_template_fits(h, out.value, out.value_len) ? 1 : -1;
}

bool template_entry_usable(const QMFVEngine& h, const ListEntry& e, int id_size) {
  if (id_size > 0 && (e.id_len == 0 || e.id_len >= static_cast<size_t>(id_size))) return false;
  return stored_template_fits(h, e.value, e.value_len);
}

void entry_id(const ListEntry& e, char* out, size_t size) {
  if (size == 0) return;
  const size_t n = std::min(e.id_len, size - 1);
  std::memcpy(out, e.id, n);
  out[n] = '\0';
}

int cache_identify_best(const QMFVEngine& h, const StringList* list, const uint8_t* probe,
                        char best_id[kIdBufferSize]) {
  int best = -1;
  bool found = false;
  // The probe is set up once for the whole walk.
  ProbeCapture pc(h, probe + kHeaderSize);
  walk_templates(h, list, kIdBufferSize, [&](int, const ListEntry& e) {
    const int s = score_captures(h, e.value + kHeaderSize, capture_count(e.value), pc,
                                 h.identify_threshold, h.identify_accept);
    if (s >= h.verify_threshold / 3) {
      if (!found || s > best) {
        found = true;
        best = s;
        entry_id(e, best_id, kIdBufferSize);
      }
      if (s >= h.identify_accept) return false;
    }
    return true;
  });
  return found ? best : -1;
}

namespace {

// The callback is a host (C) function. Clang's check of indirect call types
// needs a C++ sanitizer runtime that a C host does not link, so it is left
// out for this one call.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
int call_host(QMFVCacheCallback callback, QMFVEngine* h, int position, const char* id,
              const uint8_t* t, void* context) {
  return callback(h, position, id, t, h->template_size, context);
}

}  // namespace

int cache_for_all(QMFVEngine* h, const StringList* list, QMFVCacheCallback callback,
                  void* context) {
  if (h == nullptr || callback == nullptr) return QMFV_ERR_NULL;
  if (list == nullptr) return 0;
  int total = 0;
  char id[kForAllIdBufferSize];
  walk_templates(*h, list, kForAllIdBufferSize, [&](int p, const ListEntry& e) {
    entry_id(e, id, sizeof id);
    const int r = call_host(callback, h, p, id, e.value, context);
    if (r < 0) return false;
    total += r;
    return true;
  });
  return total;
}

int identify_in_list(const QMFVEngine& h, const StringList* list, const uint8_t* probe,
                     int threshold, int accept, int* positions, int* scores, int max_count) {
  if (list == nullptr || max_count < 1) return 0;
  int cand_scores[kCandidateCapacity];
  int cand_positions[kCandidateCapacity];
  int count = 0;
  walk_templates(h, list, 0, [&](int p, const ListEntry& e) {
    const int s = verify_core(h, probe, e.value);
    if (s > threshold)
      count = rank_insert(p, s, kCandidateCapacity, cand_scores, cand_positions, count);
    return s < accept;
  });
  const int n = std::min(count, max_count);
  for (int i = 0; i < n; ++i) {
    positions[i] = cand_positions[i];
    scores[i] = cand_scores[i];
  }
  return n;
}

namespace {

StringList* cache_of(QMFVEngine* h) { return h->cache; }

// The cache list, created when it does not exist yet; null when memory runs
// out. It gives the bytes of deleted and replaced users back, so that a
// cache that lives for months stays the size of its users.
StringList* ensure_cache(QMFVEngine* h) {
  if (h->cache == nullptr) {
    h->cache = slstCreate(nullptr);
    if (h->cache != nullptr) h->cache->auto_compact = true;
  }
  return cache_of(h);
}

// Template of user `id` in the cache, for the cache verify calls: 1 with `v`
// set; otherwise what those calls return: 0 without a cache, QMFV_ERR_USER
// for an unknown user, QMFV_ERR_TEMPLATE for a damaged stored template.
int cached_user_template(QMFVEngine* h, const char* id, ListEntry& v) {
  StringList* list = cache_of(h);
  if (list == nullptr) return 0;
  const int f = find_stored_template(*h, list, id, v);
  if (f == 0) return QMFV_ERR_USER;
  if (f < 0) return QMFV_ERR_TEMPLATE;
  return 1;
}

}  // namespace

}  // namespace qmfv


using qmfv::ListEntry;

extern "C" {

int QMFVCacheSet(QMFVEngine* handle, const char* userId, const unsigned char* tmpl) {
  if (handle == nullptr || userId == nullptr || tmpl == nullptr) return QMFV_ERR_NULL;
  if (!qmfv::valid_user_id(userId)) return QMFV_ERR_USER_ID;
  const int n = qmfv::capture_count(tmpl);
  if (n < 1 || n > qmfv::max_capture_count(*handle)) return QMFV_ERR_TEMPLATE;
  StringList* list = qmfv::ensure_cache(handle);
  if (list == nullptr) return -1;
  const int size = static_cast<int>(qmfv::template_size_for(*handle, n));
  int r = slstSetBufferValue(list, userId, tmpl, static_cast<unsigned>(size));
  if (r < 0 && list->dead_bytes != 0 && qmfv::slst_compact(*list))
    r = slstSetBufferValue(list, userId, tmpl, static_cast<unsigned>(size));
  // The pool holds at most 2 GiB of live users: a full cache is told apart
  // from memory running out.
  const uint64_t entry = std::strlen(userId) + list->sep_len + static_cast<uint64_t>(size);
  if (r < 0 && list->pool_used - list->dead_bytes + entry > qmfv::kSlstMaxPool)
    r = QMFV_ERR_CACHE_FULL;
  if (slstIndexOfName(list, userId) < 0)
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagCache,
               "ERROR: QMFVCacheSet-------------------id=%s, s1=%d\n", userId, r);
  return r;
}

int QMFVCacheGet(QMFVEngine* handle, const char* userId, unsigned char* out, int outSize) {
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  ListEntry v;
  const int f = qmfv::find_stored_template(*handle, qmfv::cache_of(handle), userId, v);
  if (f == 0) return 0;
  if (f < 0) return QMFV_ERR_TEMPLATE;
  const int size = static_cast<int>(qmfv::template_size_for(*handle, qmfv::capture_count(v.value)));
  if (size > outSize) return QMFV_ERR_BUFFER;
  if (out == nullptr) return QMFV_ERR_NULL;
  std::memcpy(out, v.value, static_cast<size_t>(size));
  return size;
}

int QMFVCacheDel(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  StringList* list = qmfv::cache_of(handle);
  if (list == nullptr) return 0;
  return slstDeleteName(list, userId);
}

int QMFVCacheReset(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (handle->cache != nullptr) slstClear(qmfv::cache_of(handle));
  return 0;
}

int QMFVCacheCount(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::list_count(qmfv::cache_of(handle));
}

int QMFVCacheForAll(QMFVEngine* handle, QMFVCacheCallback callback, void* context) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  return qmfv::cache_for_all(handle, qmfv::cache_of(handle), callback, context);
}

int QMFVCacheSaveToFile(QMFVEngine* handle, const char* path) {
  if (handle == nullptr || path == nullptr) return QMFV_ERR_NULL;
  if (handle->cache == nullptr) return 0;
  // The file carries the users only, not the bytes of replaced ones.
  (void)qmfv::slst_compact(*handle->cache);
  return slstSaveToRawFile(qmfv::cache_of(handle), path);
}

int QMFVCacheLoadFromFile(QMFVEngine* handle, const char* path) {
  if (handle == nullptr || path == nullptr) return QMFV_ERR_NULL;
  StringList* list = qmfv::ensure_cache(handle);
  if (list == nullptr) return -1;
  const int r = qmfv::slst_load_raw_file(list, path);
  return r == qmfv::kSlstDamaged ? QMFV_ERR_DAMAGED : r;
}

int QMFVCacheSort(QMFVEngine* handle, int order) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  StringList* list = qmfv::ensure_cache(handle);
  if (list == nullptr) return -1;
  return slstSort(list, order);
}

int QMFVCacheLearn(QMFVEngine* handle, const char* userId, const unsigned char* unused) {
  (void)unused;
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  StringList* list = qmfv::cache_of(handle);
  if (list == nullptr) return 0;
  if (slstIndexOfName(list, userId) < 0) return QMFV_ERR_USER;
  return 0;
}

int QMFVCacheVerify(QMFVEngine* handle, const char* userId, const unsigned char* probe) {
  if (handle == nullptr || userId == nullptr || probe == nullptr) return QMFV_ERR_NULL;
  ListEntry v;
  const int f = qmfv::cached_user_template(handle, userId, v);
  if (f != 1) return f;
  return QMFVVerify(handle, v.value, probe);
}

int QMFVCacheIdentify(QMFVEngine* handle, const unsigned char* probe, char* userIdOut,
                      int userIdSize) {
  if (handle == nullptr || probe == nullptr) return QMFV_ERR_NULL;
  char best_id[qmfv::kIdBufferSize] = {};
  const int best = qmfv::cache_identify_best(*handle, qmfv::cache_of(handle), probe, best_id);
  if (best < 0) return 0;
  qmfv::copy_user_id(best_id, userIdOut, userIdSize);
  return std::clamp(best - 20, 0, 100);
}

int QMFVCacheVerifyByImage(QMFVEngine* handle, const char* userId, unsigned char* image,
                           FingerRegion* region) {
  if (handle == nullptr || userId == nullptr || image == nullptr) return QMFV_ERR_NULL;
  ListEntry v;
  const int f = qmfv::cached_user_template(handle, userId, v);
  if (f != 1) return f;
  std::vector<uint8_t> buf(static_cast<size_t>(handle->template_size), 0);
  const int r = qmfv::extract_pipeline(*handle, image, region, buf.data());
  if (r < 1) return r;
  const int s = qmfv::score_captures(*handle, v.value + qmfv::kHeaderSize, qmfv::capture_count(v.value),
                                     buf.data() + qmfv::kHeaderSize, handle->verify_threshold,
                                     handle->verify_accept);
  return std::clamp(s, 0, 100);
}

int QMFVCacheIdentifyByImage(QMFVEngine* handle, unsigned char* image, FingerRegion* region,
                             char* userIdOut, int userIdSize) {
  if (handle == nullptr || image == nullptr) return QMFV_ERR_NULL;
  if (handle->cache == nullptr) return 0;
  std::vector<uint8_t> buf(static_cast<size_t>(handle->template_size), 0);
  const int r = QMFVExtract(handle, image, region, buf.data());
  if (r < 1) return r;
  return QMFVCacheIdentify(handle, buf.data(), userIdOut, userIdSize);
}

int QMFVIdentifyInCacheWithScoreInternal(QMFVEngine* handle, const StringList* list,
                                         const unsigned char* probe, int threshold, int accept,
                                         int* positions, int* scores, int maxCount) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (list == nullptr || maxCount < 1) return 0;
  if (probe == nullptr || positions == nullptr || scores == nullptr) return QMFV_ERR_NULL;
  return qmfv::identify_in_list(*handle, list, probe, threshold, accept, positions, scores,
                                maxCount);
}

}  // extern "C"
