// The raw list file: the separator, the stored bucket heads and offsets, then
// the entry pool, written atomically and read back with every offset checked;
// and a list read from a memory block of zero-terminated entries.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "util/atomicfile.h"
#include "util/bytes.h"
#include "util/strlist.h"
#include "util/strlist_impl.h"

namespace qmfv {

using namespace slst;

namespace {

enum class RawLoad { kLoaded, kDamaged, kFailed };

// A read that came back short: an I/O error is a failure to read, a short
// file (it shrank while being read) is damaged.
RawLoad read_failure(FILE* f) { return std::ferror(f) ? RawLoad::kFailed : RawLoad::kDamaged; }

// Reads a raw list file whose size is known into a new record; kDamaged (and
// `out` untouched) for anything that is not a complete, consistent raw file,
// kFailed when memory runs out or the file cannot be read.
RawLoad load_raw(FILE* f, uint64_t size, StringList& out) {
  if (size < kRawHeaderSize) return RawLoad::kDamaged;
  std::vector<uint8_t> head(kRawHeaderSize);
  if (std::fread(head.data(), 1, head.size(), f) != head.size()) return read_failure(f);
  const void* z = std::memchr(head.data() + kRawSepOffset, 0, kSlstSepField);
  if (z == nullptr || z == head.data() + kRawSepOffset) return RawLoad::kDamaged;  // unterminated or empty
  const uint32_t count = rd_u32(head.data() + kRawCount);
  if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() - 1)) return RawLoad::kDamaged;
  const uint64_t need = kRawHeaderSize + 8ull * count;
  if (need > size || size - need > kSlstMaxPool) return RawLoad::kDamaged;
  const uint32_t pool_n = static_cast<uint32_t>(size - need);

  // The stored offsets of the adding numbers are not used: a loaded list
  // holds its live entries only. Every entry runs to the next place where a
  // listed entry starts, or to the end of the pool; saving the loaded list
  // again keeps exactly these places, so a list reloads the same.
  std::vector<uint32_t> items(count);
  {
    std::vector<uint8_t> raw(8ull * count);
    if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), f) != raw.size()) return read_failure(f);
    for (uint32_t i = 0; i < count; ++i) {
      items[i] = rd_u32(raw.data() + 4ull * (count + i));
      if (items[i] > pool_n) return RawLoad::kDamaged;
    }
  }
  // ends[i]: the first listed start after items[i], or the end of the pool.
  std::vector<uint32_t> ends(count);
  if (std::is_sorted(items.begin(), items.end())) {
    uint32_t next = pool_n;
    for (uint32_t i = count; i-- > 0;) {
      if (i + 1 < count && items[i + 1] > items[i]) next = items[i + 1];
      ends[i] = next;
    }
  } else {
    std::vector<uint32_t> bounds(items);
    bounds.push_back(pool_n);
    std::sort(bounds.begin(), bounds.end());
    for (uint32_t i = 0; i < count; ++i) {
      const auto it = std::upper_bound(bounds.begin(), bounds.end(), items[i]);
      ends[i] = it != bounds.end() ? *it : items[i];
    }
  }

  StringList t;
  std::memcpy(t.separator, head.data() + kRawSepOffset, kSlstSepField);
  t.sep_len = static_cast<uint32_t>(std::strlen(t.separator));
  if (!slst_reserve(t, count, pool_n)) return RawLoad::kFailed;
  if (pool_n != 0 && std::fread(t.pool.get(), 1, pool_n, f) != pool_n) return read_failure(f);
  t.pool_used = pool_n;
  t.pool.get()[pool_n] = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = items[i];
    // An entry that shares its start with the entry after it in the list is
    // empty (entries of no bytes).
    const uint32_t len = (i + 1 < count && items[i + 1] == off) ? 0 : ends[i] - off;
    t.entries.push_back(SlstEntry{off, len, 0, -1, static_cast<int32_t>(i), -1, -1});
    t.items.push_back(static_cast<int32_t>(i));
  }
  index_entries(t, 0, false);
  out = std::move(t);
  return RawLoad::kLoaded;
}

}  // namespace

int slst_load_raw_file(StringList* list, const char* path) {
  if (list == nullptr || path == nullptr) return -1;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  struct stat st;
  int r = -1;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    StringList t;
    t.auto_compact = list->auto_compact;
    const RawLoad got = guarded(RawLoad::kFailed, [&] {
      return load_raw(f, static_cast<uint64_t>(st.st_size), t);
    });
    if (got == RawLoad::kLoaded) {
      *list = std::move(t);
      r = slst_count(*list);
    } else {
      r = got == RawLoad::kDamaged ? kSlstDamaged : -1;
    }
  }
  std::fclose(f);
  return r;
}

}  // namespace qmfv

using namespace qmfv;
using namespace qmfv::slst;

extern "C" {

int slstSaveToRawFile(const StringList* list, const char* path) {
  if (list == nullptr || path == nullptr) return -1;
  return guarded(-1, [&] {
    const StringList& l = *list;
    const uint32_t count = static_cast<uint32_t>(l.items.size());
    std::vector<uint8_t> head(kRawHeaderSize + 8ull * count, 0);
    std::memcpy(head.data() + kRawSepOffset, l.separator, l.sep_len);
    int32_t name_heads[kSlstHeads], text_heads[kSlstHeads];
    std::fill(name_heads, name_heads + kSlstHeads, -1);
    std::fill(text_heads, text_heads + kSlstHeads, -1);
    for (size_t k = l.entries.size(); k-- > 0;) {
      const SlstEntry& e = l.entries[k];
      const uint8_t* p = slst_bytes(l, e);
      if (e.name_len >= 0)
        name_heads[elf_hash(p, static_cast<size_t>(e.name_len)) % kSlstBuckets] = static_cast<int32_t>(k);
      text_heads[elf_hash(p, e.text_len) % kSlstBuckets] = static_cast<int32_t>(k);
    }
    for (int i = 0; i < kSlstHeads; ++i) {
      wr_i32(head.data() + kRawNameHeads + 4 * i, name_heads[i]);
      wr_i32(head.data() + kRawTextHeads + 4 * i, text_heads[i]);
    }
    wr_u32(head.data() + kRawCount, count);
    wr_u32(head.data() + kRawAdded, static_cast<uint32_t>(l.entries.size()));
    for (uint32_t i = 0; i < count; ++i) {
      wr_u32(head.data() + kRawHeaderSize + 4ull * i, l.entries[i].off);
      wr_u32(head.data() + kRawHeaderSize + 4ull * (count + i),
             l.entries[static_cast<size_t>(l.items[i])].off);
    }
    const bool ok = atomic_write_file(path, [&](FILE* f) {
      return write_all(f, head.data(), head.size()) && write_all(f, l.pool.get(), l.pool_used);
    });
    return ok ? static_cast<int>(l.pool_used) : -1;
  });
}

int slstLoadFromRawFile(StringList* list, const char* path) {
  const int r = slst_load_raw_file(list, path);
  return r == kSlstDamaged ? -1 : r;
}

int slstLoadFromRawMem(StringList* list, const void* mem, unsigned size) {
  if (list == nullptr) return -1;
  return guarded(-1, [&] {
    return rebuild(*list, [&](StringList& t) {
      if (mem == nullptr || size == 0) return 0;
      const uint8_t* m = u8(mem);
      const size_t n = size;
      const size_t zeros = static_cast<size_t>(std::count(m, m + n, 0));
      if (!slst_reserve(t, zeros + 1, n + 1)) return -1;
      size_t start = 0;
      for (size_t i = 0; i < n; ++i) {
        if (m[i] != 0) continue;
        const Bytes part{m + start, i + 1 - start};
        if (slst_add_parts(t, &part, 1) < 0) return -1;
        start = i + 1;
      }
      if (start < n) {
        const Bytes parts[2] = {{m + start, n - start}, kZero};
        if (slst_add_parts(t, parts, 2) < 0) return -1;
      }
      return slst_count(t);
    });
  });
}

}  // extern "C"
