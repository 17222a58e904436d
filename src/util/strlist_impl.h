// What the string list files share (strlist.cpp, strlist_text.cpp,
// strlist_raw.cpp, strlist_object.cpp): the list-wide helpers of the core and
// the two wrappers that keep a failed rebuild or an allocation failure from
// leaving a list half-filled or an exception crossing the C interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "util/strlist.h"

namespace qmfv::slst {

inline const uint8_t* u8(const void* p) { return static_cast<const uint8_t*>(p); }

// The zero byte that ends every added text.
inline const Bytes kZero{u8("\0"), 1};

inline int clamp_int(size_t n) {
  return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                   : static_cast<int>(n);
}

inline bool write_all(FILE* f, const void* p, size_t n) {
  return n == 0 || std::fwrite(p, 1, n, f) == n;
}

// Empties the list (entries, tables, pool), keeping its separator.
void clear_list(StringList& l);

// An empty list record with the separator of `like`.
StringList empty_like(const StringList& like);

// The entries in positional order: the sorted view when there is one.
const std::vector<int32_t>& positional(const StringList& l);

// Entry at a position, null outside the list.
const SlstEntry* at_position(const StringList& l, int index);

// Indexes the entries from adding number `first` on in both tables.
void index_entries(StringList& l, size_t first, bool search_whole);

// Runs f and turns an allocation failure into `fail`, so that no exception
// leaves the C interface.
template <class R, class F>
R guarded(R fail, F f) {
  try {
    return f();
  } catch (...) {
    return fail;
  }
}

// Builds a replacement for `l` in a fresh record and moves it in when `build`
// succeeds. On failure the list is emptied and -1 returned, so it is never
// left half-filled. `build` may read from `l` (it is only replaced at the end).
template <class F>
int rebuild(StringList& l, F build) {
  StringList t = empty_like(l);
  int r;
  try {
    r = build(t);
  } catch (const std::bad_alloc&) {
    r = -1;
  }
  if (r < 0) {
    clear_list(l);
    return -1;
  }
  l = std::move(t);
  return slst_count(l);
}

}  // namespace qmfv::slst
