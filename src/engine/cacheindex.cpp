// The packed copy of a template list's first-capture Gabor sections that the
// identification walks read, kept in step with the string list.
#include "engine/cacheindex.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/cache.h"
#include "engine/template.h"
#include "util/strlist.h"

namespace qmfv {

namespace {

// Mirrors a template list as two parallel arrays, one kind and one fixed-stride Gabor section per
// list position. A rebuild walks the whole list and fills each slot, while a reported set or
// delete touches only the slots it moves or rewrites. Both paths share the stale flag: once it is
// set, incremental updates do nothing until a rebuild or a clear, or the first user of an empty
// list, resets it.
constexpr size_t kAlign = 64;

// Rounds up to a multiple of kAlign, as aligned_alloc requires of its size: 64 stays 64, 65
// becomes 128.
size_t aligned_bytes(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

CacheIndex::~CacheIndex() { std::free(gabor_); }

// Beyond the flag and the list pointer only the entry count is compared, so a change that keeps
// the count goes unnoticed unless it is reported through after_set, after_delete or invalidate.
bool CacheIndex::in_step(const StringList* list) const {
  return !stale_ && list != nullptr && list == list_ &&
         kinds_.size() == static_cast<size_t>(list_count(list));
}

void CacheIndex::clear(const StringList* list) {
  kinds_.clear();
  list_ = list;
  stale_ = false;
}

bool CacheIndex::reserve(size_t n) {
  if (n <= capacity_) return true;
  size_t cap = capacity_ < 1024 ? 1024 : capacity_;
  while (cap < n) cap += cap / 2;
  void* p = std::aligned_alloc(kAlign, aligned_bytes(cap * stride_));
  if (p == nullptr) return false;
  if (gabor_ != nullptr) std::memcpy(p, gabor_, kinds_.size() * stride_);
  std::free(gabor_);
  gabor_ = static_cast<uint8_t*>(p);
  capacity_ = cap;
  return true;
}

// Copies what the walk needs of the entry at position p into slot p.
void CacheIndex::fill(const QMFVEngine& h, const StringList* list, int p) {
  ListEntry e;
  Kind k = kSkip;
  const bool cache = walk_ == Walk::kCache;
  // An id size of 0 lifts the id length limit for the verification walk.
  if (list_entry_at(list, p, e) && template_entry_usable(h, e, cache ? kIdBufferSize : 0)) {
    const bool packed = cache ? capture_count(e.value) == 1 : header_comparable(h, e.value);
    k = packed ? kPacked : kFromEntry;
  }
  kinds_[static_cast<size_t>(p)] = k;
  uint8_t* dst = gabor_ + static_cast<size_t>(p) * stride_;
  // A skipped position still owns a slot, so that slot p stays at p * stride_; its entry may have
  // no value to copy from.
  if (k == kSkip)
    std::memset(dst, 0, stride_);
  else
    std::memcpy(dst, e.value + kHeaderSize, stride_);
}

bool CacheIndex::ensure(const QMFVEngine& h, const StringList* list) {
  if (in_step(list)) return true;
  // Set before any work, so that each early return below leaves the index stale.
  stale_ = true;
  if (list == nullptr) return false;
  list_ = list;
  stride_ = static_cast<size_t>(gabor_section_size(h));
  const int n = list_count(list);
  try {
    kinds_.assign(static_cast<size_t>(n), kSkip);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!reserve(static_cast<size_t>(n))) {
    kinds_.clear();
    return false;
  }
  for (int p = 0; p < n; ++p) fill(h, list, p);
  stale_ = false;
  return true;
}

void CacheIndex::after_set(const QMFVEngine& h, const StringList* list, int old_pos,
                           int old_count, int new_pos, bool was_sorted) {
  if (old_count == 0) {  // the first user: the index starts in step
    kinds_.clear();
    list_ = list;
    // clear() leaves the stride alone, so it is taken from the engine here, before fill uses it.
    stride_ = static_cast<size_t>(gabor_section_size(h));
    stale_ = false;
  }
  if (stale_ || was_sorted || list != list_ || kinds_.size() != static_cast<size_t>(old_count)) {
    stale_ = true;
    return;
  }
  // The list adds a new value at the end and then drops the old entry; an
  // unchanged value keeps its place.
  if (old_pos >= 0 && new_pos != old_pos) after_delete(list, old_pos, false);
  const size_t n = static_cast<size_t>(list_count(list));
  // Accepts an in-place change or one append at the end. Replacing position 1 of 5 leaves 4 kinds
  // after the gap closes, so with n = 5 new_pos must be 4.
  if (stale_ || new_pos < 0 || static_cast<size_t>(new_pos) >= n ||
      (kinds_.size() != n && (kinds_.size() + 1 != n || static_cast<size_t>(new_pos) + 1 != n))) {
    stale_ = true;
    return;
  }
  if (!reserve(n)) {
    stale_ = true;
    return;
  }
  try {
    kinds_.resize(n, kSkip);
  } catch (const std::bad_alloc&) {
    stale_ = true;
    return;
  }
  fill(h, list, new_pos);
}

void CacheIndex::after_delete(const StringList* list, int pos, bool was_sorted) {
  if (stale_ || was_sorted || list != list_ || pos < 0 || static_cast<size_t>(pos) >= kinds_.size()) {
    stale_ = true;
    return;
  }
  const size_t p = static_cast<size_t>(pos);
  const size_t after = kinds_.size() - p - 1;
  // Deleting position 1 of 5 moves the 3 sections behind it down one slot; for the last position
  // nothing moves.
  std::memmove(gabor_ + p * stride_, gabor_ + (p + 1) * stride_, after * stride_);
  kinds_.erase(kinds_.begin() + static_cast<std::ptrdiff_t>(p));
}

CacheIndex* cache_index_of(QMFVEngine& h) { return made_when_needed(h.cache_index); }

}  // namespace qmfv
