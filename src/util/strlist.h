// Internals of the key/value string list (the StringList handle of qmfv.h).
//
// A list keeps every added entry, in adding order, back to back in one byte
// pool; an entry is identified by its adding number and never moves inside
// the pool, so value addresses stay usable until the pool grows. Deleting an
// entry only takes it out of the list order (`items`). Two hash tables map
// the exact name bytes and the exact text bytes of every entry added since
// the last clear to the chain of adding numbers that carry them, so lookups
// cost one hash and one probe however long the list is.
//
// Every entry records its own length: values may hold any bytes, and nothing
// reads past the end of an entry or past the used part of the pool. One zero
// byte is always kept after the used part of the pool, so a value address
// read as a C string ends inside the allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qmfv.h"

namespace qmfv {

constexpr int kSlstHeads = 2044;         // head slots stored in the raw file
constexpr uint32_t kSlstBuckets = 2043;  // buckets of the name and text indexes
constexpr uint32_t kSlstPoolStep = 131072;
constexpr size_t kSlstSepField = 16;     // separator field, terminator included
constexpr uint32_t kSlstMaxPool = 0x7FFFFFFEu;  // used bytes stay below 2^31 - 1

// Raw file layout.
constexpr size_t kRawSepOffset = 0;
constexpr size_t kRawNameHeads = 16;
constexpr size_t kRawTextHeads = 8192;
constexpr size_t kRawCount = 16368;
constexpr size_t kRawAdded = 16372;
constexpr size_t kRawHeaderSize = 16376;

// The ELF string hash over n bytes.
uint32_t elf_hash(const uint8_t* p, size_t n);

// Position of the first separator found by the simple left-to-right match in
// p[0..n): a counter advances on each byte equal to the separator character
// at its position and drops to 0 (the byte is not compared again) on any
// other byte. Returns the start of the completed separator, or -1.
long simple_find(const uint8_t* p, size_t n, const char* sep, size_t sep_len);

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct SlstEntry {
  uint32_t off;       // start in the pool
  uint32_t len;       // bytes of the entry
  uint32_t text_len;  // bytes before the first zero byte (len when none)
  int32_t name_len;   // bytes before the separator, -1 without separator
  int32_t pos;        // position in `items`, -1 once deleted
  int32_t next_name;  // next adding number with the same name, -1 at the end
  int32_t next_text;  // next adding number with the same text, -1 at the end
};

// Open-addressing table from key bytes to the chain of adding numbers that
// carry exactly those bytes. Keys are not stored: the table compares against
// the entries in the pool. Chains are in adding order; `live` is the first
// adding number of the chain that may still be live (entries never come back
// once deleted, so it only moves forward).
struct SlstKeyTable {
  struct Slot {
    uint32_t tag;   // low 32 bits of the key hash
    int32_t first;  // -1 for an empty slot
    int32_t last;
    int32_t live;
  };
  std::vector<Slot> slots;  // size is 0 or a power of two
  size_t used = 0;
};

}  // namespace qmfv

// The list record behind the opaque StringList handle.
struct StringList {
  char separator[qmfv::kSlstSepField] = {'=', 0};
  uint32_t sep_len = 1;
  std::unique_ptr<uint8_t, qmfv::FreeDeleter> pool;
  uint32_t pool_used = 0;
  uint32_t pool_size = 0;  // allocated bytes, always above pool_used
  std::vector<qmfv::SlstEntry> entries;  // by adding number
  std::vector<int32_t> items;            // adding numbers in list order
  std::vector<int32_t> sorted;           // the sorted view, when has_sorted
  bool has_sorted = false;
  // Pool bytes of entries deleted since the pool was last built.
  uint64_t dead_bytes = 0;
  // Lists the engine keeps for itself (the cache, the database index) give
  // the pool bytes of deleted entries back (slst_compact) once they pass
  // half of the pool; host lists keep their adding numbers.
  bool auto_compact = false;
  // Lookups move the tables' first-live hints forward, also through a
  // read-only handle.
  mutable qmfv::SlstKeyTable names;
  mutable qmfv::SlstKeyTable texts;
};

namespace qmfv {

// A byte range handed to the adding code; it may point into the list's own
// pool (it is re-based when the pool moves).
struct Bytes {
  const uint8_t* p;
  size_t n;
};

// Makes an empty list with the given separator (1 to 15 characters); null
// when memory runs out.
StringList* slst_new(const char* sep, size_t sep_len);

// Adds one entry made of the concatenation of the parts. Returns the new
// count, or -1 when memory runs out or the list would outgrow 2^31 bytes; on
// failure the list is unchanged.
int slst_add_parts(StringList& l, const Bytes* parts, size_t n_parts);

// Makes room for n_entries more entries of n_bytes in total, so that adding
// them cannot fail. False when memory runs out (the list is unchanged).
bool slst_reserve(StringList& l, size_t n_entries, size_t n_bytes);

// True when `name` (n bytes) can be a name of this list: the separator match
// over name + separator completes exactly at its end. A name holding the
// separator (or, with a longer separator, the start of one that the match
// would swallow) can neither be stored nor found.
bool slst_name_ok(const StringList& l, const uint8_t* name, size_t n);

// Adding number of the first live entry whose name is exactly name[0..n), -1.
int32_t slst_find_name(const StringList& l, const uint8_t* name, size_t n);

// Sets the value of a name to the concatenation of the parts (at most two;
// the value bytes only): the new entry goes to the end of the list and the
// first live entry of the name, if any, is deleted. With keep_same, an entry
// whose value is already exactly these bytes is kept where it is. Returns the
// new count or -1 (refused name, memory); the list is unchanged on failure.
int slst_set_value_parts(StringList& l, const uint8_t* name, size_t n, const Bytes* parts,
                         size_t n_parts, bool keep_same);

// Result of slst_load_raw_file for a file that is not a complete raw file.
constexpr int kSlstDamaged = -2;

// slstLoadFromRawFile, telling a damaged file apart: the new count; -1 when
// the file cannot be opened or read, or memory runs out; kSlstDamaged when
// it is not a complete, consistent raw file (a zero-length file included).
// On any failure the list is unchanged.
int slst_load_raw_file(StringList* list, const char* path);

// Rebuilds the pool from the live entries only, in list order: lookups,
// positions, the list order, the sorted view and every entry's bytes stay the
// same; the live entries get adding numbers 0 to count - 1 and the deleted
// ones are forgotten. False (the list unchanged) when memory runs out.
bool slst_compact(StringList& l);

// Dead bytes above which a self-compacting list compacts after a delete:
// half of the used pool, and at least this many.
constexpr uint64_t kSlstCompactMin = 65536;

// The bytes of an entry.
inline const uint8_t* slst_bytes(const StringList& l, const SlstEntry& e) {
  return l.pool.get() + e.off;
}

// Number of live entries.
inline int slst_count(const StringList& l) { return static_cast<int>(l.items.size()); }

}  // namespace qmfv
