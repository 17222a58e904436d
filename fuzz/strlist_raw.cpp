// The string list's raw formats: the bytes as a raw file
// (slstLoadFromRawFile) and as a block of strings (slstLoadFromRawMem). What
// loads is walked entry by entry, saved, reloaded and saved again: the second
// file must equal the first, and the counts must agree.
#include <cstring>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

namespace {

// True when the list answers at positions 0 to n - 1 and not at n.
bool has_count(const StringList* l, int n) {
  char name[8];
  return slstNameAt(l, n, name, sizeof name) == -1 &&
         (n == 0 || slstNameAt(l, n - 1, name, sizeof name) != -1);
}

// Entries read one by one; a block of zero bytes makes thousands of empty
// ones, of which the first few show all there is.
constexpr int kWalk = 256;

// Reads every entry through the position functions (the sanitizers check
// that each read stays inside the list) and returns the texts. With a
// one-character separator every name read back is found again by name (with
// longer ones some names are refused on purpose).
std::string walk(const StringList* l, int count, bool one_char_sep) {
  std::string all;
  for (int i = 0; i < count && i < kWalk; ++i) {
    char name[32];
    const int r = slstNameAt(l, i, name, sizeof name);
    FUZZ_CHECK(r >= -2);
    int len = sizeof name;
    const char* v = slstNameValueAt(l, i, name, &len);
    if (v != nullptr) {
      all += std::string(name) + "=" + v;
      // The first entry with this name answers a lookup by name.
      if (one_char_sep && len < static_cast<int>(sizeof name))
        FUZZ_CHECK(slstIndexOfName(l, name) >= 0);
    }
    all.push_back('\n');
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = temp_path("list.raw"), again = temp_path("again.raw");
  write_file(file, data, size);
  StringList* l = slstCreate("=");
  FUZZ_CHECK(l != nullptr);
  const int n = slstLoadFromRawFile(l, file.c_str());
  FUZZ_CHECK(n >= -1);
  if (n > 0) {
    FUZZ_CHECK(has_count(l, n));
    // The file's separator: its first 16 bytes, zero-padded.
    const bool one = size >= 2 && data[1] == 0;
    const std::string texts = walk(l, n, one);
    FUZZ_CHECK(slstSaveToRawFile(l, again.c_str()) >= 0);
    const std::vector<uint8_t> first = read_file(again);
    StringList* back = slstCreate("=");
    FUZZ_CHECK(slstLoadFromRawFile(back, again.c_str()) == n);
    FUZZ_CHECK(walk(back, n, one) == texts);
    FUZZ_CHECK(slstSaveToRawFile(back, again.c_str()) >= 0);
    FUZZ_CHECK(read_file(again) == first);
    int tsize = 0;
    char* text = slstGetText(back, "\n", &tsize);
    FUZZ_CHECK(text != nullptr && tsize >= n + 1);
    std::free(text);
    FUZZ_CHECK(slstSort(back, (n & 1) != 0 ? -1 : 1) == n);
    walk(back, n, one);
    slstFree(back);
  }
  slstFree(l);

  // The same bytes as a block of zero-terminated strings.
  l = slstCreate("=");
  FUZZ_CHECK(l != nullptr);
  const int m = slstLoadFromRawMem(l, data, static_cast<unsigned>(size));
  size_t zeros = 0;
  for (size_t i = 0; i < size; ++i) zeros += data[i] == 0 ? 1 : 0;
  const size_t want = zeros + ((size > 0 && data[size - 1] != 0) ? 1 : 0);
  FUZZ_CHECK(m == static_cast<int>(want));
  FUZZ_CHECK(has_count(l, m));
  walk(l, m, true);
  slstFree(l);
  return 0;
}
