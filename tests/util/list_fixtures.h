// Helpers shared by the string list tests: an owning handle, the list's text
// as one string, and the ELF string hash the lists use for their buckets.
#ifndef QMFV_TESTS_STRLIST_LIST_FIXTURES_H
#define QMFV_TESTS_STRLIST_LIST_FIXTURES_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qmfv.h"

namespace strlisttest {

struct ListDeleter {
  void operator()(StringList* l) const { slstFree(l); }
};
using List = std::unique_ptr<StringList, ListDeleter>;

inline List make(const char* sep = nullptr) { return List(slstCreate(sep)); }

// The text of the list with `delim` after each entry; "<null>" on failure.
inline std::string text_of(const StringList* l, const char* delim = "|") {
  int size = 0;
  char* t = slstGetText(l, delim, &size);
  if (t == nullptr) return "<null>";
  std::string s(t, static_cast<size_t>(size - 1));
  std::free(t);
  return s;
}

// The ELF string hash, written out as the reference for the stored heads.
inline uint32_t elf(const std::string& s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// The bucket of a name or text among the 2043 buckets of a list.
inline uint32_t elf_bucket(const std::string& s) { return elf(s) % 2043; }

}  // namespace strlisttest

#endif
