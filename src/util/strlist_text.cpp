// The string list as delimited text and as a text file of lines: joining the
// entries with a delimiter, splitting a text at a delimiter or at line ends,
// saving and loading one entry per line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "util/atomicfile.h"
#include "util/strlist.h"
#include "util/strlist_impl.h"

using namespace qmfv;
using namespace qmfv::slst;

extern "C" {

// Measures first, then copies into one malloc'ed block that passes to the caller. The delimiter
// follows every entry, the last one too, and size counts the closing zero: "a" and "b" with ";"
// give "a;b;" and 5. Entries come in list order, even when a sorted view exists.
char* slstGetText(const StringList* list, const char* delim, int* size) {
  if (size != nullptr) *size = 0;
  if (list == nullptr || delim == nullptr || list->items.empty()) return nullptr;
  const size_t dl = std::strlen(delim);
  uint64_t total = 1;
  for (int32_t k : list->items) total += list->entries[static_cast<size_t>(k)].text_len + dl;
  // The sum is kept in 64 bits so that it can be checked here before it is narrowed to the int
  // behind size.
  if (total > static_cast<uint64_t>(std::numeric_limits<int>::max())) return nullptr;
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(total)));
  if (out == nullptr) return nullptr;
  char* w = out;
  for (int32_t k : list->items) {
    const SlstEntry& e = list->entries[static_cast<size_t>(k)];
    if (e.text_len != 0) std::memcpy(w, slst_bytes(*list, e), e.text_len);
    w += e.text_len;
    if (dl != 0) std::memcpy(w, delim, dl);
    w += dl;
  }
  *w = 0;
  if (size != nullptr) *size = static_cast<int>(total);
  return out;
}

int slstSetText(StringList* list, const char* text, const char* delim) {
  if (list == nullptr || text == nullptr || delim == nullptr || delim[0] == 0) return -1;
  return guarded(-1, [&] {
    // The old list stays in place until the new one is complete, so text and delim may point into
    // it.
    return rebuild(*list, [&](StringList& t) {
      const size_t dl = std::strlen(delim);
      size_t start = 0, m = 0, i = 0;
      for (; text[i] != 0; ++i) {
        if (text[i] != delim[m]) {
          m = 0;
          continue;
        }
        if (++m < dl) continue;
        // i is on the last delimiter character: for "ab--c" split at "--" it is 3, so the entry
        // has 3 + 1 - 2 - 0 = 2 bytes and the next starts at 4.
        const Bytes parts[2] = {{u8(text + start), i + 1 - dl - start}, kZero};
        if (slst_add_parts(t, parts, 2) < 0) return -1;
        start = i + 1;
        m = 0;
      }
      // The rest is added even when empty, so "a;" gives two entries and an empty text gives one.
      const Bytes parts[2] = {{u8(text + start), i - start}, kZero};
      return slst_add_parts(t, parts, 2);
    });
  });
}

int slstSetLines(StringList* list, const char* text) {
  if (list == nullptr || text == nullptr) return -1;
  return guarded(-1, [&] {
    return rebuild(*list, [&](StringList& t) {
      size_t start = 0, i = 0;
      while (text[i] != 0) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
          ++i;
          continue;
        }
        const Bytes parts[2] = {{u8(text + start), i - start}, kZero};
        if (slst_add_parts(t, parts, 2) < 0) return -1;
        // text[i] is not zero, so text[i + 1] is at worst the terminator. CR LF and LF CR count as
        // one line end, while LF LF counts as two and leaves an empty entry between.
        const char d = text[i + 1];
        i += ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) ? 2 : 1;
        start = i;
      }
      const Bytes parts[2] = {{u8(text + start), i - start}, kZero};
      return slst_add_parts(t, parts, 2);
    });
  });
}

int slstSaveToFile(const StringList* list, const char* path) {
  if (list == nullptr || path == nullptr) return -1;
  const bool ok = guarded(false, [&] {
    return atomic_write_file(path, [&](FILE* f) {
      bool good = true;
      const std::vector<int32_t>& order = positional(*list);
      for (size_t i = 0; i < order.size() && good; ++i) {
        const SlstEntry& e = list->entries[static_cast<size_t>(order[i])];
        // The line feed goes before each entry but the first, so the file does not end with an
        // added one.
        good = (i == 0 || std::fputc('\n', f) != EOF) && write_all(f, slst_bytes(*list, e), e.text_len);
      }
      return good;
    });
  });
  return ok ? slst_count(*list) : -1;
}

int slstLoadFromFile(StringList* list, const char* path) {
  if (list == nullptr) return -1;
  if (path == nullptr) {
    clear_list(*list);
    return 0;
  }
  const int r = guarded(-1, [&] {
    // The path may lie in the list itself, which is emptied first.
    const std::string p = path;
    clear_list(*list);
    FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return 0;
    char line[4096];
    int n_added = 0;
    // fgets hands over at most 4095 characters at a time, so a longer line becomes several
    // entries.
    while (n_added >= 0 && std::fgets(line, sizeof line, f) != nullptr) {
      size_t n = std::strlen(line);
      // Two passes are needed for CR LF: the first takes the LF, the second the CR before it.
      for (int pass = 0; pass < 2; ++pass) {
        if (n != 0 && line[n - 1] == '\r') --n;
        if (n != 0 && line[n - 1] == '\n') --n;
      }
      const Bytes parts[2] = {{u8(line), n}, kZero};
      n_added = slst_add_parts(*list, parts, 2);
    }
    std::fclose(f);
    return n_added < 0 ? -1 : slst_count(*list);
  });
  // Entries go straight into the list here, without rebuild, so a failure midway has to empty it.
  if (r < 0) clear_list(*list);
  return r;
}

}  // extern "C"
