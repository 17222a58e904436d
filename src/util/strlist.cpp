// The key/value string list: the entry pool, the hash tables that find an
// entry by name and by text, positional access, values, the sorted view and
// compaction. Delimited text and the text file are in strlist_text.cpp, the
// raw file in strlist_raw.cpp, the escape encoding of byte objects in
// strlist_object.cpp; what they share is in strlist_impl.h.
#include "util/strlist.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "util/strlist_impl.h"

namespace qmfv {

namespace slst {

// Hash of the lookup tables (not stored anywhere): 8 bytes at a time.
uint64_t key_hash(const uint8_t* p, size_t n) {
  // The length goes into the seed because the last word is padded with zeros: "a" and "a" followed
  // by a zero byte give the same word and differ only in n.
  uint64_t h = 0x243F6A8885A308D3ull ^ (static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull);
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  uint64_t v = 0;
  if (n != 0) std::memcpy(&v, p, n);
  h = (h ^ v) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

using Slot = SlstKeyTable::Slot;

// Key of an adding number in the name table (kName) or the text table.
template <bool kName>
struct Key {
  static size_t len(const SlstEntry& e) {
    // The cast needs name_len >= 0. That holds for entries in the name table, as insert_entry
    // leaves out those without a separator.
    return kName ? static_cast<size_t>(e.name_len) : static_cast<size_t>(e.text_len);
  }
  static int32_t& next(SlstEntry& e) { return kName ? e.next_name : e.next_text; }
  static int32_t next(const SlstEntry& e) { return kName ? e.next_name : e.next_text; }
  // A const list gives a writable table because even a lookup moves the live hint of a slot.
  // Concurrent lookups on one list therefore need outside locking.
  static SlstKeyTable& table(const StringList& l) { return kName ? l.names : l.texts; }
};

// Linear probing from the low bits of the hash. The loop ends because table_reserve keeps at least
// half of the slots free. Deleting an entry leaves its slot in place, so a probe path is not cut
// by deletions.
template <bool kName>
Slot* table_find(const StringList& l, uint64_t h, const uint8_t* key, size_t n) {
  SlstKeyTable& t = Key<kName>::table(l);
  if (t.slots.empty()) return nullptr;
  const size_t mask = t.slots.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(h);
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    Slot& s = t.slots[i];
    if (s.first < 0) return nullptr;
    // The tag filters out most other keys without touching the entry or the pool. Different keys
    // can share a tag, so length and bytes decide below.
    if (s.tag != tag) continue;
    const SlstEntry& e = l.entries[static_cast<size_t>(s.first)];
    if (Key<kName>::len(e) == n && (n == 0 || std::memcmp(slst_bytes(l, e), key, n) == 0))
      return &s;
  }
}

// Makes room for `need` keys (may throw std::bad_alloc; the table is then
// unchanged).
void table_reserve(SlstKeyTable& t, size_t need) {
  // The size must stay a power of two, since positions are taken with size - 1 as a mask. The
  // table is at most half full: 32 keys fit in 64 slots, 33 keys need 128.
  size_t cap = t.slots.empty() ? 64 : t.slots.size();
  while (need * 2 > cap) cap *= 2;
  // A table without slots has size 0 and so gets its first 64 here even when need is 0.
  if (cap == t.slots.size()) return;
  std::vector<Slot> ns(cap, Slot{0, -1, -1, -1});
  for (const Slot& s : t.slots) {
    if (s.first < 0) continue;
    // The tag holds the low bits from which table_find starts, so slots move without hashing their
    // keys again, and their chains move with them.
    size_t i = s.tag & (cap - 1);
    while (ns[i].first >= 0) i = (i + 1) & (cap - 1);
    ns[i] = s;
  }
  t.slots.swap(ns);
}

// Appends adding number k to the chain of its key; the table has room.
template <bool kName>
void table_insert(StringList& l, uint64_t h, int32_t k) {
  // Never grows the table, so slst_reserve must have made room before; otherwise the probe for a
  // free slot might not end.
  SlstKeyTable& t = Key<kName>::table(l);
  const SlstEntry& ek = l.entries[static_cast<size_t>(k)];
  const uint8_t* key = slst_bytes(l, ek);
  const size_t n = Key<kName>::len(ek);
  const size_t mask = t.slots.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(h);
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    Slot& s = t.slots[i];
    if (s.first < 0) {
      s = Slot{tag, k, k, k};
      ++t.used;
      return;
    }
    if (s.tag != tag) continue;
    const SlstEntry& e = l.entries[static_cast<size_t>(s.first)];
    if (Key<kName>::len(e) == n && (n == 0 || std::memcmp(slst_bytes(l, e), key, n) == 0)) {
      // Linking at the tail keeps each chain in ascending adding order. The search for the first
      // live entry and slstIndexOfAllNameNext both depend on that.
      Key<kName>::next(l.entries[static_cast<size_t>(s.last)]) = k;
      s.last = k;
      // A negative hint means that a lookup found the whole chain deleted; the new entry is then
      // its first live one.
      if (s.live < 0) s.live = k;
      return;
    }
  }
}

// First live adding number of a chain, moving its hint forward.
template <bool kName>
int32_t chain_first_live(const StringList& l, Slot& s) {
  // A deleted entry never becomes live again, so the hint only moves forward and repeated lookups
  // do not walk the dead part twice. With the chain 3, 7, 9 and entries 3 and 7 deleted, the hint
  // ends at 9, or at -1 once 9 is deleted too.
  int32_t k = s.live;
  while (k >= 0 && l.entries[static_cast<size_t>(k)].pos < 0)
    k = Key<kName>::next(l.entries[static_cast<size_t>(k)]);
  s.live = k;
  return k;
}

// Growing by half, and to at least 128, keeps single adds cheap; reserving only what is asked
// would reallocate on nearly every add. A full vector of 128 that needs one more goes to 192.
template <class T>
void grow_for(std::vector<T>& v, size_t more) {
  if (v.capacity() - v.size() >= more) return;
  size_t cap = std::max<size_t>(v.capacity() + v.capacity() / 2, 128);
  cap = std::max(cap, v.size() + more);
  v.reserve(cap);
}

// Makes room for `extra` more pool bytes plus the zero byte kept after them.
bool pool_reserve(StringList& l, uint64_t extra) {
  // The sums are 64-bit so that a large `extra` cannot wrap past the limit test. Pool offsets and
  // sizes are stored in 32 bits, which the cap makes possible.
  const uint64_t used = static_cast<uint64_t>(l.pool_used) + extra;
  if (used > kSlstMaxPool) return false;
  if (used + 1 <= l.pool_size) return true;
  // Grows by at least half, then rounds up to whole steps, then cuts to the largest pool plus its
  // zero byte. The cut cannot go below used + 1, because used was checked against the same limit.
  uint64_t size = std::max<uint64_t>(used + 1, static_cast<uint64_t>(l.pool_size) + l.pool_size / 2);
  size = (size + kSlstPoolStep - 1) / kSlstPoolStep * kSlstPoolStep;
  size = std::min<uint64_t>(size, static_cast<uint64_t>(kSlstMaxPool) + 1);
  // Ownership is given up before realloc, which frees the old block itself when it moves the data.
  // When it fails, the old block is still valid and goes back to the list.
  uint8_t* old = l.pool.release();
  uint8_t* p = static_cast<uint8_t*>(std::realloc(old, static_cast<size_t>(size)));
  if (p == nullptr) {
    l.pool.reset(old);
    return false;
  }
  l.pool.reset(p);
  l.pool_size = static_cast<uint32_t>(size);
  // Large pools ask for huge pages: filling a pool of hundreds of megabytes
  // (a loaded cache file) then costs far fewer page faults.
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  if (size >= 4 * kHuge) {
    // The range is rounded inwards to 2 MiB borders, so the advice covers only whole huge pages
    // inside the block. The result is ignored because this affects speed alone.
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (b > a) (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
  }
  return true;
}

// Fills in the derived fields of entry k (off and len set) and returns the
// hashes of its name and its text. The separator is searched over the whole
// entry when it was added, and no further than its first zero byte when it
// was loaded.
struct KeyHashes {
  // The name hash is 0 for an entry without a separator. insert_entry does not use it then; at
  // most it picks a slot to prefetch.
  uint64_t name, text;
};
KeyHashes derive_entry(StringList& l, int32_t k, bool search_whole) {
  SlstEntry& e = l.entries[static_cast<size_t>(k)];
  const uint8_t* p = slst_bytes(l, e);
  const void* z = e.len != 0 ? std::memchr(p, 0, e.len) : nullptr;
  // The text ends before the first zero byte, or at the end of the entry when there is none. The
  // four bytes "a=1" plus zero give len 4, text_len 3 and name_len 1.
  e.text_len = z != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(z) - p) : e.len;
  // The two search ranges can differ. For the bytes a, b, zero, c, =, d a search of the whole
  // entry gives name_len 4, while a loaded entry is searched over "ab" only and gives -1.
  e.name_len = static_cast<int32_t>(
      simple_find(p, search_whole ? e.len : e.text_len, l.separator, l.sep_len));
  e.next_name = -1;
  e.next_text = -1;
  return {e.name_len >= 0 ? key_hash(p, static_cast<size_t>(e.name_len)) : 0, key_hash(p, e.text_len)};
}

// Puts entry k into both tables (which have room).
void insert_entry(StringList& l, int32_t k, KeyHashes h) {
  // An entry without a separator can be found by its text only.
  if (l.entries[static_cast<size_t>(k)].name_len >= 0) table_insert<true>(l, h.name, k);
  table_insert<false>(l, h.text, k);
}

void prefetch_slot(const SlstKeyTable& t, uint64_t h) {
  // The table must already have slots, or the mask would be wrong. The position is the one where
  // table_insert starts probing; the 1 announces a write.
  __builtin_prefetch(&t.slots[static_cast<uint32_t>(h) & (t.slots.size() - 1)], 1);
}

// Indexes the entries from adding number `first` on, all at once: the hashes
// come first, then the table slots are fetched ahead of their inserts, which
// hides most of the memory latency of a large list.
void index_entries(StringList& l, size_t first, bool search_whole) {
  // Both tables must have room for all these entries before the call, as the inserts do not grow
  // them.
  const size_t n = l.entries.size() - first;
  std::vector<KeyHashes> h(n);
  for (size_t i = 0; i < n; ++i) h[i] = derive_entry(l, static_cast<int32_t>(first + i), search_whole);
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      prefetch_slot(l.names, h[i + kAhead].name);
      prefetch_slot(l.texts, h[i + kAhead].text);
    }
    insert_entry(l, static_cast<int32_t>(first + i), h[i]);
  }
}

// Called after every change of the list, since the sorted view holds adding numbers that would no
// longer match it. Swapping with a temporary frees the memory, which clear() would not.
void release_sorted(StringList& l) {
  l.has_sorted = false;
  std::vector<int32_t>().swap(l.sorted);
}

void delete_position(StringList& l, size_t p) {
  SlstEntry& gone = l.entries[static_cast<size_t>(l.items[p])];
  gone.pos = -1;
  l.dead_bytes += gone.len;
  l.items.erase(l.items.begin() + static_cast<std::ptrdiff_t>(p));
  for (size_t j = p; j < l.items.size(); ++j)
    l.entries[static_cast<size_t>(l.items[j])].pos = static_cast<int32_t>(j);
  release_sorted(l);
  // A list that compacts itself does so once half its pool is dead; when
  // memory for that runs out it stays as it is and tries again later.
  if (l.auto_compact && l.dead_bytes >= kSlstCompactMin && 2 * l.dead_bytes >= l.pool_used)
    (void)slst_compact(l);
}

void clear_list(StringList& l) {
  l.dead_bytes = 0;
  l.entries.clear();
  l.items.clear();
  release_sorted(l);
  SlstKeyTable().slots.swap(l.names.slots);
  SlstKeyTable().slots.swap(l.texts.slots);
  l.names.used = 0;
  l.texts.used = 0;
  // A fresh pool of the first size; the old one is kept (emptied) when the
  // new one cannot be had.
  if (l.pool == nullptr || l.pool_size > kSlstPoolStep) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(kSlstPoolStep));
    if (p != nullptr) {
      l.pool.reset(p);
      l.pool_size = kSlstPoolStep;
    }
  }
  l.pool_used = 0;
  if (l.pool != nullptr) l.pool.get()[0] = 0;
}

// An empty list record with the separator of `like`.
StringList empty_like(const StringList& like) {
  StringList t;
  std::memcpy(t.separator, like.separator, sizeof t.separator);
  t.sep_len = like.sep_len;
  t.auto_compact = like.auto_compact;
  return t;
}

// While a sorted view exists, positional reads, copying and saving as text follow it. The stored
// pos values, and with them slstIndexOf and slstDeleteAt, keep to the list order.
const std::vector<int32_t>& positional(const StringList& l) {
  return l.has_sorted ? l.sorted : l.items;
}

const SlstEntry* at_position(const StringList& l, int index) {
  const std::vector<int32_t>& v = positional(l);
  if (index < 0 || static_cast<size_t>(index) >= v.size()) return nullptr;
  return &l.entries[static_cast<size_t>(v[static_cast<size_t>(index)])];
}

// Adds the text of every entry of `src` listed in `order` (each followed by a
// zero byte) to `dst`; all or nothing. Returns the new count or -1.
int add_texts(StringList& dst, const StringList& src, const std::vector<int32_t>& order,
              size_t n) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < n; ++i)
    bytes += src.entries[static_cast<size_t>(order[i])].text_len + 1u;
  // Room for everything is taken at once, so the adds below find it in place and the list is not
  // left with half of the texts. `order` must not be the items of dst, because those grow during
  // the loop.
  if (bytes > kSlstMaxPool || !slst_reserve(dst, n, static_cast<size_t>(bytes))) return -1;
  for (size_t i = 0; i < n; ++i) {
    // Read the source after the reservation: it may be the destination.
    const SlstEntry& e = src.entries[static_cast<size_t>(order[i])];
    const Bytes parts[2] = {{slst_bytes(src, e), e.text_len}, kZero};
    if (slst_add_parts(dst, parts, 2) < 0) return -1;
  }
  return slst_count(dst);
}

// Value of the C library's atoi on this platform, over at most n bytes:
// optional white space, an optional sign and decimal digits, read as a long
// (saturating) and cut to int.
int parse_int(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) {
    neg = p[i] == '-';
    ++i;
  }
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t acc = 0;
  bool over = false;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    const uint64_t d = p[i] - '0';
    // Tests whether acc * 10 + d would pass the limit without computing it, as the product itself
    // could wrap. Once over, further digits are only skipped.
    if (over || acc > (limit - d) / 10)
      over = true;
    else
      acc = acc * 10 + d;
  }
  if (over) acc = limit;
  const uint64_t v = neg ? uint64_t{0} - acc : acc;
  // Only the low 32 bits remain: "4294967297" gives 1, and a positive number too large for a long
  // saturates to 2^63 - 1 and gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace slst

using namespace slst;

// The four top bits are folded into bits 4 to 7 and then cleared, so the result stays below 2^28.
// The lookup tables do not use this hash, but the raw file's bucket heads and
// slstIndexOfAllNameNext do; changing it changes saved files.
uint32_t elf_hash(const uint8_t* p, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    h = (h << 4) + p[i];
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}

long simple_find(const uint8_t* p, size_t n, const char* sep, size_t sep_len) {
  if (n == 0 || sep_len == 0) return -1;
  if (sep_len == 1) {
    const void* q = std::memchr(p, static_cast<uint8_t>(sep[0]), n);
    return q != nullptr ? static_cast<long>(static_cast<const uint8_t*>(q) - p) : -1;
  }
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<uint8_t>(sep[m])) {
      if (++m == sep_len) return static_cast<long>(i + 1 - sep_len);
    } else {
      // After a mismatch the matching starts over with the next byte; the current one is not tried
      // as a new start. For the separator "ab" the text "aab" thus gives -1. slst_name_ok follows
      // the same rule and must be changed together with this.
      m = 0;
    }
  }
  return -1;
}

StringList* slst_new(const char* sep, size_t sep_len) {
  StringList* l = new (std::nothrow) StringList;
  if (l == nullptr) return nullptr;
  std::memset(l->separator, 0, sizeof l->separator);
  // sep_len must be below the field size, so that a zero from the line above still ends the
  // separator. slstCreate refuses longer ones.
  std::memcpy(l->separator, sep, sep_len);
  l->sep_len = static_cast<uint32_t>(sep_len);
  // Even an empty list gets a pool here, which the next write needs.
  if (!pool_reserve(*l, 0)) {
    delete l;
    return nullptr;
  }
  l->pool.get()[0] = 0;
  return l;
}

bool slst_reserve(StringList& l, size_t n_entries, size_t n_bytes) {
  // Adding numbers and positions are stored as int32_t, so the number of entries ever added,
  // deleted ones included, is bounded.
  if (l.entries.size() + n_entries > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1))
    return false;
  try {
    grow_for(l.entries, n_entries);
    grow_for(l.items, n_entries);
    // Counts each new entry as a new key, which is the worst case. A failure further down leaves
    // some capacity enlarged but the contents unchanged.
    table_reserve(l.names, l.names.used + n_entries);
    table_reserve(l.texts, l.texts.used + n_entries);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return pool_reserve(l, n_bytes);
}

// Joins the parts into one new entry at the end of the pool and returns the new count, or -1 with
// the list contents unchanged. The other ways of adding and setting end up here, except for the
// raw file loader.
int slst_add_parts(StringList& l, const Bytes* parts, size_t n_parts) {
  constexpr size_t kMaxParts = 4;
  if (n_parts > kMaxParts) return -1;
  uint64_t total = 0;
  for (size_t i = 0; i < n_parts; ++i) total += parts[i].n;
  if (total > kSlstMaxPool) return -1;
  // Parts that lie in the pool are kept as offsets: the pool may move.
  const uintptr_t base = reinterpret_cast<uintptr_t>(l.pool.get());
  uintptr_t in_pool[kMaxParts];
  for (size_t i = 0; i < n_parts; ++i) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(parts[i].p);
    // Offsets are stored plus one, so that 0 can mean "outside the pool": a part at the very start
    // of the pool is kept as 1.
    in_pool[i] = (base != 0 && a >= base && a < base + l.pool_size) ? a - base + 1 : 0;
  }
  if (!slst_reserve(l, 1, static_cast<size_t>(total))) return -1;
  uint8_t* dst = l.pool.get() + l.pool_used;
  for (size_t i = 0; i < n_parts; ++i) {
    if (parts[i].n == 0) continue;
    const uint8_t* src = in_pool[i] != 0 ? l.pool.get() + (in_pool[i] - 1) : parts[i].p;
    std::memmove(dst, src, parts[i].n);
    dst += parts[i].n;
  }
  const int32_t k = static_cast<int32_t>(l.entries.size());
  // The reservation above covers both vectors, so neither push_back can throw and leave entries
  // and items out of step.
  l.entries.push_back(SlstEntry{l.pool_used, static_cast<uint32_t>(total), 0, -1,
                                static_cast<int32_t>(l.items.size()), -1, -1});
  l.items.push_back(k);
  l.pool_used += static_cast<uint32_t>(total);
  // This zero is not counted in pool_used, so the next entry overwrites it. Until then it ends an
  // entry that was added without one.
  l.pool.get()[l.pool_used] = 0;
  insert_entry(l, k, derive_entry(l, k, true));
  release_sorted(l);
  return slst_count(l);
}

// Accepts a name only when a search through the name followed by the separator would stop exactly
// behind the name. With "=", the name "a=b" is refused. With the separator "ab", so is "xa": in
// "xaab" the match breaks at the second a and is not found at all. An empty name passes.
bool slst_name_ok(const StringList& l, const uint8_t* name, size_t n) {
  size_t m = 0;
  auto step = [&](uint8_t c) {
    if (c == static_cast<uint8_t>(l.separator[m])) return ++m == l.sep_len;
    m = 0;
    return false;
  };
  for (size_t i = 0; i < n; ++i)
    if (step(name[i])) return false;  // the separator would end inside the name
  // m is carried over from the name, since a half-finished match there can spoil the one in the
  // separator.
  for (size_t j = 0; j < l.sep_len; ++j)
    if (step(static_cast<uint8_t>(l.separator[j]))) return j + 1 == l.sep_len;
  return false;
}

// Returns an adding number, not a position; callers read the position from the entry. Among equal
// names the earliest live entry wins.
int32_t slst_find_name(const StringList& l, const uint8_t* name, size_t n) {
  if (!slst_name_ok(l, name, n)) return -1;
  Slot* s = table_find<true>(l, key_hash(name, n), name, n);
  return s != nullptr ? chain_first_live<true>(l, *s) : -1;
}

int slst_set_value_parts(StringList& l, const uint8_t* name, size_t n, const Bytes* parts,
                         size_t n_parts, bool keep_same) {
  // The limit of two leaves room for the name and the separator among the four parts of
  // slst_add_parts.
  if (n_parts > 2 || !slst_name_ok(l, name, n)) return -1;
  const int32_t old = slst_find_name(l, name, n);
  if (keep_same && old >= 0) {
    const SlstEntry& e = l.entries[static_cast<size_t>(old)];
    // The stored length includes a trailing zero, so the new value must be passed with its zero to
    // compare equal. "a=1" plus zero has len 4, which leaves 2 bytes for the value.
    const size_t have = e.len - n - l.sep_len;
    size_t want = 0;
    for (size_t i = 0; i < n_parts; ++i) want += parts[i].n;
    if (have == want) {
      const uint8_t* v = slst_bytes(l, e) + n + l.sep_len;
      bool same = true;
      for (size_t i = 0; i < n_parts && same; ++i) {
        same = parts[i].n == 0 || std::memcmp(v, parts[i].p, parts[i].n) == 0;
        v += parts[i].n;
      }
      // An unchanged value keeps its entry, its position and the sorted view.
      if (same) return slst_count(l);
    }
  }
  Bytes all[4] = {{name, n}, {u8(l.separator), l.sep_len}};
  for (size_t i = 0; i < n_parts; ++i) all[2 + i] = parts[i];
  // The new entry is added before the old one is deleted, so that a failed
  // add leaves the old value in place; the result is the same list.
  if (slst_add_parts(l, all, 2 + n_parts) < 0) return -1;
  // A changed value thus moves to the end of the list under a new adding number. The position is
  // read after the add, which does not shift earlier entries.
  if (old >= 0) delete_position(l, static_cast<size_t>(l.entries[static_cast<size_t>(old)].pos));
  return slst_count(l);
}

bool slst_compact(StringList& l) {
  if (l.entries.size() == l.items.size() && l.dead_bytes == 0) return true;
  try {
    const size_t n = l.items.size();
    uint64_t live = 0;
    for (int32_t k : l.items) live += l.entries[static_cast<size_t>(k)].len;
    uint64_t size = (live + 1 + kSlstPoolStep - 1) / kSlstPoolStep * kSlstPoolStep;
    size = std::min<uint64_t>(size, static_cast<uint64_t>(kSlstMaxPool) + 1);
    std::unique_ptr<uint8_t, FreeDeleter> pool(
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))));
    if (pool == nullptr) return false;
    std::vector<SlstEntry> entries;
    entries.reserve(n);
    std::vector<int32_t> renumber(l.entries.size(), -1);
    std::vector<int32_t> items(n);
    std::vector<KeyHashes> hashes(n);
    uint32_t used = 0;
    for (size_t p = 0; p < n; ++p) {
      const int32_t k = l.items[p];
      const SlstEntry& e = l.entries[static_cast<size_t>(k)];
      if (e.len != 0) std::memcpy(pool.get() + used, slst_bytes(l, e), e.len);
      const uint8_t* b = pool.get() + used;
      // The name and text lengths are kept as they were found (a loaded
      // entry's separator search stops at its first zero byte).
      hashes[p] = {e.name_len >= 0 ? key_hash(b, static_cast<size_t>(e.name_len)) : 0,
                   key_hash(b, e.text_len)};
      entries.push_back(SlstEntry{used, e.len, e.text_len, e.name_len, static_cast<int32_t>(p), -1, -1});
      renumber[static_cast<size_t>(k)] = static_cast<int32_t>(p);
      items[p] = static_cast<int32_t>(p);
      used += e.len;
    }
    pool.get()[used] = 0;
    std::vector<int32_t> sorted;
    if (l.has_sorted) {
      sorted.reserve(l.sorted.size());
      for (int32_t k : l.sorted) sorted.push_back(renumber[static_cast<size_t>(k)]);
    }
    // The new record is built aside and replaces the list only when whole.
    StringList t = empty_like(l);
    t.entries.swap(entries);
    t.pool.reset(pool.release());
    t.pool_size = static_cast<uint32_t>(size);
    t.pool_used = used;
    table_reserve(t.names, n);
    table_reserve(t.texts, n);
    for (size_t p = 0; p < n; ++p) insert_entry(t, static_cast<int32_t>(p), hashes[p]);
    t.items.swap(items);
    t.sorted.swap(sorted);
    t.has_sorted = l.has_sorted;
    l = std::move(t);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace qmfv

using namespace qmfv;
using namespace qmfv::slst;

extern "C" {

StringList* slstCreate(const char* separator) {
  if (separator == nullptr || separator[0] == 0) return slst_new("=", 1);
  const size_t n = strnlen(separator, kSlstSepField);
  // One byte of the field is kept for the terminating zero, so the longest separator is
  // kSlstSepField - 1 bytes.
  if (n >= kSlstSepField) return nullptr;
  return slst_new(separator, n);
}

void slstFree(StringList* list) { delete list; }

void slstClear(StringList* list) {
  if (list != nullptr) clear_list(*list);
}

int slstAddBuffer(StringList* list, const void* data, unsigned len) {
  if (list == nullptr) return -1;
  if (data == nullptr) return slst_count(*list);
  // The bytes are stored as given, without an added zero. Lookup by text sees them only up to the
  // first zero byte.
  const Bytes part{u8(data), len};
  return guarded(-1, [&] { return slst_add_parts(*list, &part, 1); });
}

int slstAdd(StringList* list, const char* str) {
  if (list == nullptr) return -1;
  if (str == nullptr) return slst_count(*list);
  // The terminating zero is stored as well, so that pointers to the value can be used as C
  // strings.
  const Bytes part{u8(str), std::strlen(str) + 1};
  return guarded(-1, [&] { return slst_add_parts(*list, &part, 1); });
}

int slstAddStrings(StringList* list, const char* const* strings) {
  if (list == nullptr) return -1;
  if (strings == nullptr) return slst_count(*list);
  return guarded(-1, [&] {
    // The strings are measured before the reservation, and those that lie in
    // the list's own pool are re-based after it: the pool may move.
    std::vector<Bytes> parts;
    uint64_t bytes = 0;
    for (size_t n = 0; strings[n] != nullptr; ++n) {
      parts.push_back(Bytes{u8(strings[n]), std::strlen(strings[n]) + 1});
      bytes += parts.back().n;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(list->pool.get());
    const uintptr_t end = base + list->pool_size;
    if (bytes > kSlstMaxPool || !slst_reserve(*list, parts.size(), static_cast<size_t>(bytes)))
      return -1;
    for (Bytes& part : parts) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(part.p);
      if (base != 0 && a >= base && a < end) part.p = list->pool.get() + (a - base);
      if (slst_add_parts(*list, &part, 1) < 0) return -1;
    }
    return slst_count(*list);
  });
}

int slstAppendFrom(StringList* list, const StringList* other) {
  if (list == nullptr || other == nullptr) return -1;
  return guarded(-1, [&] {
    // Only the entries present at the start are appended (the other list may
    // be this one).
    if (list != other) return add_texts(*list, *other, other->items, other->items.size());
    // When a list is appended to itself its items grow during the loop, so the order is copied
    // first.
    const std::vector<int32_t> order = other->items;
    return add_texts(*list, *other, order, order.size());
  });
}

int slstCopy(StringList* dest, const StringList* src) {
  if (dest == nullptr || src == nullptr) return -1;
  return guarded(-1, [&] {
    return rebuild(*dest, [&](StringList& t) {
      // A sorted source is copied in sorted order, which becomes the list order of the copy.
      // Deleted entries and bytes behind the first zero of an entry are left out. When the copy
      // fails, dest ends up empty.
      const std::vector<int32_t>& order = positional(*src);
      return add_texts(t, *src, order, order.size());
    });
  });
}

StringList* slstClone(const StringList* list) {
  if (list == nullptr) return nullptr;
  StringList* c = slst_new(list->separator, list->sep_len);
  if (c == nullptr) return nullptr;
  if (slstCopy(c, list) < 0) {
    delete c;
    return nullptr;
  }
  return c;
}

int slstDeleteAt(StringList* list, int index) {
  // The index counts in list order, even while a sorted view exists.
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->items.size()) return -1;
  delete_position(*list, static_cast<size_t>(index));
  return slst_count(*list);
}

int slstIndexOf(const StringList* list, const char* str) {
  if (list == nullptr || str == nullptr) return -1;
  const size_t n = std::strlen(str);
  // Compares the whole text up to its first zero, name and value together. With equal texts the
  // first live one is found.
  Slot* s = table_find<false>(*list, key_hash(u8(str), n), u8(str), n);
  const int32_t k = s != nullptr ? chain_first_live<false>(*list, *s) : -1;
  return k >= 0 ? list->entries[static_cast<size_t>(k)].pos : -1;
}

int slstDelete(StringList* list, const char* str) {
  const int p = slstIndexOf(list, str);
  if (p < 0) return -1;
  delete_position(*list, static_cast<size_t>(p));
  return slst_count(*list);
}

int slstIndexOfName(const StringList* list, const char* name) {
  if (list == nullptr || name == nullptr) return -1;
  const int32_t k = slst_find_name(*list, u8(name), std::strlen(name));
  return k >= 0 ? list->entries[static_cast<size_t>(k)].pos : -1;
}

int slstDeleteName(StringList* list, const char* name) {
  const int p = slstIndexOfName(list, name);
  if (p < 0) return -1;
  delete_position(*list, static_cast<size_t>(p));
  return slst_count(*list);
}

int slstIndexOfAllIndex(const StringList* list, int index) {
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->entries.size())
    return -1;
  // Turns an adding number into the current position; -1 can mean a deleted entry as well as an
  // index out of range.
  return list->entries[static_cast<size_t>(index)].pos;
}

int slstIndexOfAllName(const StringList* list, const char* name) {
  if (list == nullptr || name == nullptr) return -1;
  const size_t n = std::strlen(name);
  if (!slst_name_ok(*list, u8(name), n)) return -1;
  const Slot* s = table_find<true>(*list, key_hash(u8(name), n), u8(name), n);
  // `first` is the head of the chain and does not move on deletion, so the result may be a deleted
  // entry. slstIndexOfAllIndex tells whether it is still in the list.
  return s != nullptr ? s->first : -1;
}

int slstIndexOfAllNameNext(const StringList* list, const char* name, int index) {
  if (list == nullptr || name == nullptr || index < 0 ||
      static_cast<size_t>(index) >= list->entries.size())
    return -1;
  const size_t n = std::strlen(name);
  if (!slst_name_ok(*list, u8(name), n)) return -1;
  const SlstEntry& e = list->entries[static_cast<size_t>(index)];
  if (e.name_len < 0) return -1;
  const uint8_t* p = slst_bytes(*list, e);
  // The walk goes on along the bucket of the given entry, which holds the
  // entries of this name only when both names share the bucket.
  if (elf_hash(p, static_cast<size_t>(e.name_len)) % kSlstBuckets !=
      elf_hash(u8(name), n) % kSlstBuckets)
    return -1;
  // The given entry has the wanted name, so its link leads straight to the next one, deleted
  // entries included.
  if (static_cast<size_t>(e.name_len) == n && std::memcmp(p, name, n) == 0) return e.next_name;
  const Slot* s = table_find<true>(*list, key_hash(u8(name), n), u8(name), n);
  // The given entry has another name in the same bucket. The chain is in ascending order, so the
  // first number above `index` is the next one added after it.
  for (int32_t k = s != nullptr ? s->first : -1; k >= 0;
       k = list->entries[static_cast<size_t>(k)].next_name)
    if (k > index) return k;
  return -1;
}

const char* slstGetValue(const StringList* list, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  const size_t n = std::strlen(name);
  const int32_t k = slst_find_name(*list, u8(name), n);
  if (k < 0) return nullptr;
  // The pointer leads into the pool. An add may move the pool and a clear may free it, so the
  // value must be used or copied before the list changes.
  return reinterpret_cast<const char*>(slst_bytes(*list, list->entries[static_cast<size_t>(k)]) +
                                       n + list->sep_len);
}

int slstGetValueInt(const StringList* list, const char* name, int def) {
  if (list == nullptr || name == nullptr) return def;
  const size_t n = std::strlen(name);
  const int32_t k = slst_find_name(*list, u8(name), n);
  if (k < 0) return def;
  const SlstEntry& e = list->entries[static_cast<size_t>(k)];
  const size_t skip = n + list->sep_len;
  const uint8_t* v = slst_bytes(*list, e) + skip;
  const size_t vn = e.len - skip;
  // Only a missing name or an empty value gives `def`; a value without digits, such as "x", reads
  // as 0.
  if (vn == 0 || v[0] == 0) return def;
  const void* z = std::memchr(v, 0, vn);
  // The value may have been stored without a zero, so its length bounds the parsing.
  return parse_int(v, z != nullptr ? static_cast<size_t>(u8(z) - v) : vn);
}

int slstSetBufferValue(StringList* list, const char* name, const void* data, unsigned len) {
  if (list == nullptr || name == nullptr) return -1;
  return guarded(-1, [&] {
    const size_t n = std::strlen(name);
    // Null data stores an empty string. As keep_same is false, a new entry is made even when the
    // value was already empty.
    if (data == nullptr) return slst_set_value_parts(*list, u8(name), n, &kZero, 1, false);
    const Bytes part{u8(data), len};
    return slst_set_value_parts(*list, u8(name), n, &part, 1, true);
  });
}

int slstSetValue(StringList* list, const char* name, const char* str) {
  return slstSetBufferValue(list, name, str,
                            str != nullptr ? static_cast<unsigned>(std::strlen(str) + 1) : 0u);
}

int slstSetValueInt(StringList* list, const char* name, int value) {
  if (list == nullptr || name == nullptr) return -1;
  return guarded(-1, [&] {
    const size_t n = std::strlen(name);
    const int32_t old = slst_find_name(*list, u8(name), n);
    if (old >= 0) {
      // Unchanged when the stored value is present and reads as `value`.
      const SlstEntry& e = list->entries[static_cast<size_t>(old)];
      const size_t skip = n + list->sep_len;
      const uint8_t* v = slst_bytes(*list, e) + skip;
      const size_t vn = e.len - skip;
      if (vn != 0 && v[0] != 0) {
        const void* z = std::memchr(v, 0, vn);
        // Numbers are compared, not texts: with "a=007" stored, setting 7 leaves the entry as it
        // is.
        if (parse_int(v, z != nullptr ? static_cast<size_t>(u8(z) - v) : vn) == value)
          return slst_count(*list);
      }
    }
    // Sixteen bytes hold the longest case, "-2147483648" with its zero, which takes 12.
    char digits[16];
    const int dn = std::snprintf(digits, sizeof digits, "%d", value);
    const Bytes part{u8(digits), static_cast<size_t>(dn) + 1};
    return slst_set_value_parts(*list, u8(name), n, &part, 1, false);
  });
}

int slstNameAt(const StringList* list, int index, char* buf, int bufLen) {
  if (list == nullptr) return -1;
  const SlstEntry* e = at_position(*list, index);
  if (e == nullptr) return -1;
  if (buf == nullptr || bufLen <= 0) return -2;
  const uint8_t* t = slst_bytes(*list, *e);
  const long p = simple_find(t, e->text_len, list->separator, list->sep_len);
  // Every character before the one that completes the separator takes one
  // byte of the buffer; running out of room first gives -2.
  const size_t used = p >= 0 ? static_cast<size_t>(p) + list->sep_len - 1 : e->text_len;
  const size_t room = static_cast<size_t>(bufLen);
  // With the separator "::" and the text "ab::c", used is 2 + 2 - 1 = 3. The buffer must then have
  // 4 bytes, although "ab" with its zero takes only 3.
  if (used >= room) {
    std::memcpy(buf, t, room);
    return -2;
  }
  const size_t keep = p >= 0 ? static_cast<size_t>(p) : e->text_len;
  std::memcpy(buf, t, keep);
  buf[keep] = 0;
  // A text without a separator is copied whole and gives 0, the same result as an empty name.
  return p >= 0 ? static_cast<int>(p) : 0;
}

const char* slstValueAt(const StringList* list, int index) {
  if (list == nullptr) return nullptr;
  const SlstEntry* e = at_position(*list, index);
  if (e == nullptr) return nullptr;
  const uint8_t* t = slst_bytes(*list, *e);
  const long p = simple_find(t, e->text_len, list->separator, list->sep_len);
  return p >= 0 ? reinterpret_cast<const char*>(t + p + list->sep_len) : nullptr;
}

const char* slstNameValueAt(const StringList* list, int index, char* buf, int* len) {
  if (list == nullptr) return nullptr;
  const SlstEntry* e = at_position(*list, index);
  if (e == nullptr) return nullptr;
  const uint8_t* t = slst_bytes(*list, *e);
  // memmem tries every start, so it also finds a separator that simple_find passes over after a
  // broken partial match.
  const void* q = e->text_len != 0 ? memmem(t, e->text_len, list->separator, list->sep_len) : nullptr;
  if (q == nullptr) return nullptr;
  const size_t name_len = static_cast<size_t>(u8(q) - t);
  // len works both ways: it brings the buffer size and takes back the full name length. With a
  // size of 4 and the name "abcdef" the buffer gets "abc" and len becomes 6, which shows the cut.
  const int room = len != nullptr ? *len : 0;
  if (buf != nullptr && room > 0) {
    const size_t c = std::min(static_cast<size_t>(room) - 1, name_len);
    std::memcpy(buf, t, c);
    buf[c] = 0;
  }
  if (len != nullptr) *len = clamp_int(name_len);
  return reinterpret_cast<const char*>(u8(q) + list->sep_len);
}

int slstSort(StringList* list, int order) {
  if (list == nullptr) return -1;
  if (list->items.empty()) return 0;
  return guarded(-1, [&] {
    const StringList& l = *list;
    // Starts from the list in reverse. For the texts b, a, a with the numbers 0, 1, 2 the
    // ascending result is 2, 1, 0.
    std::vector<int32_t> v(l.items.rbegin(), l.items.rend());
    auto text_less = [&l](int32_t a, int32_t b) {
      const SlstEntry& ea = l.entries[static_cast<size_t>(a)];
      const SlstEntry& eb = l.entries[static_cast<size_t>(b)];
      const size_t n = std::min(ea.text_len, eb.text_len);
      const int c = n != 0 ? std::memcmp(slst_bytes(l, ea), slst_bytes(l, eb), n) : 0;
      // When one text is the beginning of the other, the shorter one is smaller.
      return c != 0 ? c < 0 : ea.text_len < eb.text_len;
    };
    // Stable sorting of the reversed list order: equal texts end up in
    // reverse list order, as insertion before the first equal one gives.
    if (order == -1)
      std::stable_sort(v.begin(), v.end(), [&](int32_t a, int32_t b) { return text_less(b, a); });
    else
      std::stable_sort(v.begin(), v.end(), text_less);
    // Only the view is set; items keep their order. The next add or delete drops the view again.
    list->sorted.swap(v);
    list->has_sorted = true;
    return slst_count(*list);
  });
}

int slstPackNames(StringList* list) {
  if (list == nullptr) return -1;
  return guarded(-1, [&] {
    return rebuild(*list, [&](StringList& t) {
      const StringList& l = *list;
      StringList packed = empty_like(l);
      for (int32_t k : l.items) {
        const SlstEntry& e = l.entries[static_cast<size_t>(k)];
        const uint8_t* p = slst_bytes(l, e);
        const long s = simple_find(p, e.text_len, l.separator, l.sep_len);
        // Entries without a separator are dropped.
        if (s < 0) continue;
        const size_t vstart = static_cast<size_t>(s) + l.sep_len;
        const Bytes parts[2] = {{p + vstart, e.text_len - vstart}, kZero};
        // Setting by name lets a later value replace an earlier one. "b=1", "a=2", "b=3" and "x"
        // end up as "a=2" and "b=3".
        if (slst_set_value_parts(packed, p, static_cast<size_t>(s), parts, 2, true) < 0) return -1;
      }
      if (slstSort(&packed, 1) < 0) return -1;
      // Adding in sorted order makes that the real list order, which later adds do not undo.
      return add_texts(t, packed, packed.sorted, packed.sorted.size());
    });
  });
}

unsigned simplhash(const char* str) {
  if (str == nullptr) return 0;
  uint32_t h = 0;
  // Unsigned arithmetic wraps, which is harmless for a hash. "ab" gives 97 * 31 + 98 = 3105 before
  // the modulus. This hash is separate from elf_hash, and the two give different buckets.
  for (const uint8_t* p = u8(str); *p != 0; ++p) h = h * 31u + *p;
  return h % kSlstBuckets;
}

}  // extern "C"
