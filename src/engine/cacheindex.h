// The identification walks' packed copy of a template list (the cache, or
// the database index of classes).
//
// Identification compares the probe's Gabor code with the first capture's
// Gabor section of every user; in the string list those sections sit inside
// the users' pool entries (about 710 bytes apart), so the walk stalls on
// memory. The index keeps, per position of the list's current order (the
// order the walk visits), the user's first Gabor section in one contiguous
// 64-byte-aligned array, and what the walk's first test decided about the
// entry (skipped, scored from the packed section first, scored from the
// list entry). The list and its file stay as they are; the index is only a
// copy.
//
// Every call that changes the list keeps the index in step: appends and
// in-place changes are copied at once, a delete or a replaced user closes
// the gap, a sort, load or reset rebuilds or clears it. A change the index
// cannot follow cheaply (an add or delete while a sorted view is shown,
// which drops the view, or a database index read again) or a failed
// allocation marks it stale, and the next identification rebuilds it; a
// rebuild that fails leaves the walk on the list itself. Results never
// depend on the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/handle.h"
#include "qmfv.h"

namespace qmfv {

class CacheIndex {
 public:
  // The walk the index serves, which decides the kinds below.
  enum class Walk : uint8_t {
    // Best-user cache identification: entries whose id fits the 40-byte id
    // buffer and whose template holds its captures; one capture is scored
    // from the packed section, several from the entry.
    kCache,
    // The ranked walk the database runs over its classes (verification
    // scores): entries whose template holds its captures; a template
    // verification compares (the engine's header) is scored from the packed
    // section, any other from the entry.
    kVerify,
  };

  // What the walk does with the entry at a position.
  enum Kind : uint8_t {
    kSkip = 0,       // id or template the walk does not take
    kPacked = 1,     // the packed Gabor section is all the walk needs first
    kFromEntry = 2,  // scored from the list entry
  };

  explicit CacheIndex(Walk walk = Walk::kCache) : walk_(walk) {}
  ~CacheIndex();
  CacheIndex(const CacheIndex&) = delete;
  CacheIndex& operator=(const CacheIndex&) = delete;

  // True when the index mirrors `list` position by position.
  bool in_step(const StringList* list) const;
  Walk walk() const { return walk_; }

  // Rebuilds from the list when it is not in step; false when memory runs out
  // (the index then stays stale).
  bool ensure(const QMFVEngine& h, const StringList* list);

  // Marks the index stale (rebuilt by the next ensure), or makes it the
  // index of `list` just emptied.
  void invalidate() { stale_ = true; }
  void clear(const StringList* list);

  // After a successful QMFVCacheSet of a user that was at `old_pos` (-1 when
  // new) and is now at `new_pos`, while the list had `old_count` entries and
  // `was_sorted` told whether a sorted view was shown.
  void after_set(const QMFVEngine& h, const StringList* list, int old_pos, int old_count,
                 int new_pos, bool was_sorted);
  // After a successful delete of position `pos`.
  void after_delete(const StringList* list, int pos, bool was_sorted);

  int count() const { return static_cast<int>(kinds_.size()); }
  Kind kind(int p) const { return static_cast<Kind>(kinds_[static_cast<size_t>(p)]); }
  const uint8_t* gabor(int p) const { return gabor_ + static_cast<size_t>(p) * stride_; }
  size_t stride() const { return stride_; }

 private:
  void fill(const QMFVEngine& h, const StringList* list, int p);
  bool reserve(size_t n);

  Walk walk_;
  bool stale_ = true;
  const StringList* list_ = nullptr;  // the list mirrored
  size_t stride_ = 0;     // bytes per user: the Gabor section size
  size_t capacity_ = 0;   // users the array has room for
  uint8_t* gabor_ = nullptr;
  std::vector<uint8_t> kinds_;
};

// The index of h's cache, created when first needed (null when memory runs
// out).
CacheIndex* cache_index_of(QMFVEngine& h);

}  // namespace qmfv
