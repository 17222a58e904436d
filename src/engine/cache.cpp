// Template cache and identification.
#include "engine/cache.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/cacheindex.h"
#include "engine/extract.h"
#include "engine/match.h"
#include "engine/template.h"
#include "engine/toplist.h"
#include "engine/userid.h"
#include "engine/walkpool.h"
#include "util/diag.h"
#include "util/strlist.h"

namespace qmfv {

// Keeps user templates in a string list hanging off the engine handle, and verifies or identifies
// probes against them. Records are found by user id or visited in a walk; list_entry_at splits
// each looked-up record into id and value, and the value is checked against the engine before a
// lookup reports success. Walk callbacks score an entry or pass it to the host, and return false
// when no further entry is wanted. The exported functions check their arguments and delegate;
// setting, loading and sorting create the list on first use, while lookups and deletion return 0
// without one.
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
  // An id_size of 0 switches the id check off. Otherwise the id must be non-empty and leave room
  // for the terminator: with id_size 32, lengths 1 to 31 pass.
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
  pc.prepare_walk();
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

// Best user of one stretch of positions of the indexed walk: the first
// position that ends the walk, or else the best score and the earliest
// position holding it.
struct StretchBest {
  int score = -1;
  int pos = -1;
  bool stopped = false;
};

// Runs stretch(t, lo, hi) for the `threads` stretches of positions 0..n - 1
// (stretch t covers lo..hi - 1, in order), stretch 0 on the caller's thread
// and the others on h's pool of workers, and returns when all are done.
// When the pool is busy or cannot grow, the stretches run on threads started
// for this call; a thread that cannot be started leaves its stretch (and
// those after it) to the caller's thread.
template <class Fn>
void run_stretches(const QMFVEngine& h, int n, int threads, Fn&& stretch) {
  const auto bounds = [&](int t) {
    return static_cast<int>(static_cast<int64_t>(n) * t / threads);
  };
  if (threads <= 1) {
    stretch(0, 0, n);
    return;
  }
  auto task = [&](int t) { stretch(t, bounds(t), bounds(t + 1)); };
  WalkPool* workers = walk_pool_of(h);
  if (workers != nullptr && workers->run(threads, task)) return;
  std::vector<std::thread> pool;
  int t = 1;
  try {
    pool.reserve(static_cast<size_t>(threads - 1));
    for (; t < threads; ++t) pool.emplace_back([&stretch, lo = bounds(t), hi = bounds(t + 1), t] { stretch(t, lo, hi); });
  } catch (...) {
    // No more threads to be had: the caller's thread walks what is left.
  }
  for (int r = t; r < threads; ++r) stretch(r, bounds(r), bounds(r + 1));
  stretch(0, 0, bounds(1));
  for (std::thread& th : pool) th.join();
}

// Threads a walk over n entries uses: the handle's count, at most one per
// kMinUsersPerThread entries, at least one.
int walk_threads(const QMFVEngine& h, int n);

// Users ahead whose Gabor sections the walk asks the memory for.
constexpr int kPrefetchAhead = 8;
// Users ahead whose Gabor scores the walk finds before their turn.
constexpr int kGaborAhead = 16;
// Fewest users a thread of a parallel walk takes.
constexpr int kMinUsersPerThread = 256;

int walk_threads(const QMFVEngine& h, int n) {
  return std::max(1, std::min(std::max(1, h.identify_threads), n / kMinUsersPerThread));
}

// Notes that a stretch ended the walk at position p: `stop` keeps the
// earliest such position.
void note_stop(std::atomic<int>& stop, int p) {
  int seen = stop.load(std::memory_order_relaxed);
  while (p < seen && !stop.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
  }
}

// Scores positions lo..hi - 1 of an indexed walk in order, reading the
// Gabor sections from the index. For a kPacked position the probe's Gabor
// score g against the packed section is found kGaborAhead positions before
// its turn, so that the list entries of the users going on to the vein
// stage can be fetched from memory in time (the entry record when the score
// is found, its vein section half way); packed(g, e) then gives the
// position's score, e being its list entry when g is in the vein stage and
// null otherwise. A kFromEntry position is scored by from_entry(e). take(p,
// s) returns true when the walk ends at p. `stop` holds the earliest
// position where some stretch ended the walk (INT_MAX while none did); a
// stretch gives up once it is past that position, as nothing it finds there
// can count.
template <class Packed, class FromEntry, class Take>
void walk_indexed(const QMFVEngine& h, const CacheIndex& idx, const StringList* list,
                  ProbeCapture& pc, int lo, int hi, std::atomic<int>& stop, Packed&& packed,
                  FromEntry&& from_entry, Take&& take) {
  if (list == nullptr || lo >= hi) return;
  const size_t stride = idx.stride();
  const std::vector<int32_t>& order = list->has_sorted ? list->sorted : list->items;
  const size_t vein_at = kHeaderSize + static_cast<size_t>(gabor_section_size(h));
  const size_t vein_bytes = static_cast<size_t>(vein_section_size(h));
  int ahead[kGaborAhead];
  const auto score_ahead = [&](int q) {
    if (idx.kind(q) != CacheIndex::kPacked) return;
    const int g = pc.gabor(idx.gabor(q));
    ahead[q % kGaborAhead] = g;
    if (in_vein_stage(g)) __builtin_prefetch(&list->entries[static_cast<size_t>(order[static_cast<size_t>(q)])]);
  };
  for (int q = lo; q < std::min(hi, lo + kGaborAhead); ++q) score_ahead(q);
  for (int p = lo; p < hi; ++p) {
    if ((p & 255) == 0 && p > stop.load(std::memory_order_relaxed)) return;
    if (p + kGaborAhead + kPrefetchAhead < hi) {
      const uint8_t* next = idx.gabor(p + kGaborAhead + kPrefetchAhead);
      for (size_t b = 0; b < stride; b += 64) __builtin_prefetch(next + b);
    }
    const int half = p + kGaborAhead / 2;
    if (half < hi && idx.kind(half) == CacheIndex::kPacked && in_vein_stage(ahead[half % kGaborAhead])) {
      ListEntry soon;
      if (list_entry_at(list, half, soon) && soon.value_len >= vein_at + vein_bytes) {
        __builtin_prefetch(soon.value);
        for (size_t b = 0; b < vein_bytes; b += 64) __builtin_prefetch(soon.value + vein_at + b);
      }
    }
    const CacheIndex::Kind kind = idx.kind(p);
    const int g = kind == CacheIndex::kPacked ? ahead[p % kGaborAhead] : 0;
    if (p + kGaborAhead < hi) score_ahead(p + kGaborAhead);
    if (kind == CacheIndex::kSkip) continue;
    ListEntry e;
    int s = 0;
    if (kind == CacheIndex::kPacked) {
      const bool vein = in_vein_stage(g);
      if (vein && !list_entry_at(list, p, e)) continue;
      s = packed(g, vein ? &e : nullptr);
    } else {
      if (!list_entry_at(list, p, e)) continue;
      s = from_entry(e);
    }
    if (take(p, s)) {
      note_stop(stop, p);
      return;
    }
  }
}

// The walk of cache_identify_best over positions lo..hi - 1 through the
// index.
void walk_stretch(const QMFVEngine& h, const CacheIndex& idx, const StringList* list,
                  const uint8_t* probe, int lo, int hi, std::atomic<int>& stop,
                  StretchBest& out) {
  ProbeCapture pc(h, probe + kHeaderSize);
  pc.prepare_walk();
  const int keep_from = h.verify_threshold / 3;
  const int cut = h.identify_threshold, accept = h.identify_accept;
  walk_indexed(
      h, idx, list, pc, lo, hi, stop,
      // score_captures over one capture: the fused score when it is above
      // cut / 8, else 0.
      [&](int g, const ListEntry* e) {
        if (e != nullptr) g = pc.fuse_after_gabor(g, e->value + kHeaderSize);
        return g > cut / 8 ? g : 0;
      },
      [&](const ListEntry& e) {
        return score_captures(h, e.value + kHeaderSize, capture_count(e.value), pc, cut, accept);
      },
      [&](int p, int s) {
        if (s < keep_from) return false;
        if (out.pos < 0 || s > out.score) {
          out.score = s;
          out.pos = p;
        }
        out.stopped = s >= accept;
        return out.stopped;
      });
}

// cache_identify_best over h's cache through its index, on up to
// h.identify_threads threads, each taking one stretch of positions in
// order. The merge gives the serial walk's result: the earliest stretch
// that ended the walk, else the best score and the earliest position.
// False when the index cannot be had (the caller walks the list).
bool identify_indexed(QMFVEngine& h, const uint8_t* probe, int* best, int* best_pos) {
  CacheIndex* idx = cache_index_of(h);
  if (idx == nullptr || !idx->ensure(h, h.cache)) return false;
  const int n = idx->count();
  const int threads = walk_threads(h, n);
  std::vector<StretchBest> parts(static_cast<size_t>(threads));
  std::atomic<int> stop{INT_MAX};
  run_stretches(h, n, threads, [&](int t, int lo, int hi) {
    walk_stretch(h, *idx, h.cache, probe, lo, hi, stop, parts[static_cast<size_t>(t)]);
  });
  int score = -1, pos = -1;
  for (const StretchBest& b : parts) {
    if (b.pos < 0) continue;
    if (b.stopped) {
      score = b.score;
      pos = b.pos;
      break;
    }
    if (pos < 0 || b.score > score) {
      score = b.score;
      pos = b.pos;
    }
  }
  *best = score;
  *best_pos = pos;
  return true;
}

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
    // The callback is told the single-capture size: a stored value shorter
    // than that (a capture count of 0 from a damaged file) is never handed on.
    if (e.value_len < static_cast<size_t>(h->template_size)) return true;
    entry_id(e, id, sizeof id);
    const int r = call_host(callback, h, p, id, e.value, context);
    if (r < 0) return false;
    total += r;
    return true;
  });
  return total;
}

int identify_in_list(const QMFVEngine& h, const StringList* list, const CacheIndex* idx,
                     const uint8_t* probe, int threshold, int accept, int* positions, int* scores,
                     int max_count) {
  if (list == nullptr || max_count < 1) return 0;
  // Each stretch keeps its own ranked list and whether it stopped; the
  // ranked list of the whole walk is made from the stretches' lists up to
  // the first stretch that stopped.
  struct Ranked {
    int scores[kCandidateCapacity];
    int positions[kCandidateCapacity];
    int count = 0;
    bool stopped = false;
  };
  const int total = list_count(list);
  const int threads = walk_threads(h, total);
  // The index serves verification scores only for a probe verification
  // compares (else every score is verify_core's refusal).
  if (idx != nullptr &&
      (idx->walk() != CacheIndex::Walk::kVerify || !idx->in_step(list) || !header_comparable(h, probe)))
    idx = nullptr;
  std::vector<Ranked> parts(static_cast<size_t>(threads));
  std::atomic<int> stop{INT_MAX};
  run_stretches(h, total, threads, [&](int t, int lo, int hi) {
    Ranked& r = parts[static_cast<size_t>(t)];
    // verify_core's score s of the entry at p: ranked above the threshold,
    // ending the walk from the accept score.
    const auto take = [&](int p, int s) {
      if (s > threshold) r.count = rank_insert(p, s, kCandidateCapacity, r.scores, r.positions, r.count);
      r.stopped = s >= accept;
      return r.stopped;
    };
    if (idx != nullptr) {
      // verify_core(probe, class) of two comparable templates is the fused
      // score of their single captures above verify_threshold / 8 (else 0);
      // the Gabor score is the same either way round.
      ProbeCapture pc(h, probe + kHeaderSize);
      pc.prepare_walk();
      const int cut = h.verify_threshold;
      walk_indexed(
          h, *idx, list, pc, lo, hi, stop,
          [&](int g, const ListEntry* e) {
            if (e != nullptr) g = fuse_pair_after_gabor(h, g, probe + kHeaderSize, e->value + kHeaderSize);
            return g > cut / 8 && g > 0 ? g : 0;
          },
          [&](const ListEntry& e) { return verify_core(h, probe, e.value); }, take);
      return;
    }
    for (int p = lo; p < hi; ++p) {
      if ((p & 255) == 0 && p > stop.load(std::memory_order_relaxed)) return;
      ListEntry e;
      if (!list_entry_at(list, p, e) || !template_entry_usable(h, e, 0)) continue;
      if (take(p, verify_core(h, probe, e.value))) {
        note_stop(stop, p);
        return;
      }
    }
  });
  // A stretch's list holds its best candidates by descending score, equal
  // scores in position order; inserting the lists stretch by stretch keeps
  // that order over the whole walk, which is the serial list.
  Ranked all;
  for (const Ranked& r : parts) {
    for (int i = 0; i < r.count; ++i)
      all.count = rank_insert(r.positions[i], r.scores[i], kCandidateCapacity, all.scores,
                              all.positions, all.count);
    if (r.stopped) break;
  }
  const int n = std::min(all.count, max_count);
  for (int i = 0; i < n; ++i) {
    positions[i] = all.positions[i];
    scores[i] = all.scores[i];
  }
  return n;
}

namespace {

StringList* cache_of(QMFVEngine* h) { return h->cache; }

// Keeps the cache index in step with a QMFVCacheSet that returned r.
void index_after_set(QMFVEngine& h, int r, int old_pos, int old_count, int new_pos,
                     bool was_sorted) {
  if (r < 0) return;  // a failed set leaves the list as it was
  if (was_sorted && h.cache->has_sorted) return;  // an unchanged value keeps the view
  CacheIndex* idx = cache_index_of(h);
  if (idx != nullptr) idx->after_set(h, h.cache, old_pos, old_count, new_pos, was_sorted);
}

// Rebuilds the cache index after the list was reordered or reloaded (a
// failure leaves it stale, to be rebuilt by the next identification).
void index_rebuild(QMFVEngine& h) {
  CacheIndex* idx = cache_index_of(h);
  if (idx == nullptr) return;
  idx->invalidate();
  idx->ensure(h, h.cache);
}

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
  if (list == nullptr) return QMFV_ERR_FAIL;
  const int size = static_cast<int>(qmfv::template_size_for(*handle, n));
  const int old_pos = slstIndexOfName(list, userId);
  const int old_count = qmfv::list_count(list);
  const bool was_sorted = list->has_sorted;
  int r = slstSetBufferValue(list, userId, tmpl, static_cast<unsigned>(size));
  if (r < 0 && list->dead_bytes != 0 && qmfv::slst_compact(*list))
    r = slstSetBufferValue(list, userId, tmpl, static_cast<unsigned>(size));
  // The pool holds at most 2 GiB of live users: a full cache is told apart
  // from memory running out.
  const uint64_t entry = std::strlen(userId) + list->sep_len + static_cast<uint64_t>(size);
  if (r < 0 && list->pool_used - list->dead_bytes + entry > qmfv::kSlstMaxPool)
    r = QMFV_ERR_CACHE_FULL;
  const int new_pos = slstIndexOfName(list, userId);
  if (new_pos < 0)
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagCache,
               "ERROR: QMFVCacheSet-------------------id=%s, s1=%d\n", userId, r);
  qmfv::index_after_set(*handle, r, old_pos, old_count, new_pos, was_sorted);
  return r;
}

int QMFVCacheGet(QMFVEngine* handle, const char* userId, unsigned char* out, int outSize) {
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  ListEntry v;
  const int f = qmfv::find_stored_template(*handle, qmfv::cache_of(handle), userId, v);
  // No cache, an invalid id and an unknown user all give 0 here, unlike the verify calls, which
  // report QMFV_ERR_USER for the last two.
  if (f == 0) return 0;
  if (f < 0) return QMFV_ERR_TEMPLATE;
  const int size = static_cast<int>(qmfv::template_size_for(*handle, qmfv::capture_count(v.value)));
  // The size is tested before the pointer, so a null out with too small an outSize gives
  // QMFV_ERR_BUFFER, and QMFV_ERR_NULL only when outSize would suffice.
  if (size > outSize) return QMFV_ERR_BUFFER;
  if (out == nullptr) return QMFV_ERR_NULL;
  std::memcpy(out, v.value, static_cast<size_t>(size));
  return size;
}

int QMFVCacheDel(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  StringList* list = qmfv::cache_of(handle);
  if (list == nullptr) return 0;
  const int pos = slstIndexOfName(list, userId);
  const bool was_sorted = list->has_sorted;
  const int r = slstDeleteName(list, userId);
  if (r >= 0 && handle->cache_index != nullptr) handle->cache_index->after_delete(list, pos, was_sorted);
  return r;
}

int QMFVCacheReset(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (handle->cache != nullptr) slstClear(qmfv::cache_of(handle));
  if (handle->cache_index != nullptr) handle->cache_index->clear(handle->cache);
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
  if (list == nullptr) return QMFV_ERR_FAIL;
  const int r = qmfv::slst_load_raw_file(list, path);
  qmfv::index_rebuild(*handle);
  return r == qmfv::kSlstDamaged ? QMFV_ERR_DAMAGED : r;
}

int QMFVCacheSort(QMFVEngine* handle, int order) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  StringList* list = qmfv::ensure_cache(handle);
  if (list == nullptr) return QMFV_ERR_FAIL;
  const int r = slstSort(list, order);
  qmfv::index_rebuild(*handle);
  return r;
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
  // Any value other than 1 is already the code to return, including 0 for a missing cache.
  if (f != 1) return f;
  return QMFVVerify(handle, v.value, probe);
}

int QMFVCacheIdentify(QMFVEngine* handle, const unsigned char* probe, char* userIdOut,
                      int userIdSize) {
  if (handle == nullptr || probe == nullptr) return QMFV_ERR_NULL;
  char best_id[qmfv::kIdBufferSize] = {};
  int best = -1, pos = -1;
  if (qmfv::identify_indexed(*handle, probe, &best, &pos)) {
    ListEntry e;
    if (best >= 0 && qmfv::list_entry_at(handle->cache, pos, e))
      qmfv::entry_id(e, best_id, sizeof best_id);
  } else {
    best = qmfv::cache_identify_best(*handle, qmfv::cache_of(handle), probe, best_id);
  }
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
  // Extraction results below 1 are passed on unchanged, so no score is computed from an unfilled
  // buffer.
  if (r < 1) return r;
  // The stored template contributes all its captures, the fresh one the data right after its
  // header. The verify thresholds apply here, and the score is clamped without the reduction by 20
  // made in QMFVCacheIdentify.
  const int s = qmfv::score_captures(*handle, v.value + qmfv::kHeaderSize, qmfv::capture_count(v.value),
                                     buf.data() + qmfv::kHeaderSize, handle->verify_threshold,
                                     handle->verify_accept);
  return std::clamp(s, 0, 100);
}

int QMFVCacheIdentifyByImage(QMFVEngine* handle, unsigned char* image, FingerRegion* region,
                             char* userIdOut, int userIdSize) {
  if (handle == nullptr || image == nullptr) return QMFV_ERR_NULL;
  // Tested before extraction, so a handle without a cache does not pay for processing the image.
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
  return qmfv::identify_in_list(*handle, list, nullptr, probe, threshold, accept, positions,
                                scores, maxCount);
}

}  // extern "C"
