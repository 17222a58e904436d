// The string list's text inputs: slstLoadFromFile on the bytes as a file,
// slstSetText with a delimiter from the input, slstSetLines, and
// DecodeObject / EncodeObject. The first byte chooses the delimiter.
#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

namespace {

int count_of(const StringList* l) {
  int n = 0;
  char name[16];
  while (slstNameAt(l, n, name, sizeof name) != -1) ++n;
  return n;
}

// Lines of text as slstSetLines cuts them: CR, LF, CR LF and LF CR end one
// line; the rest after the last line end is a line too.
int lines_of(const std::string& t) {
  int n = 1;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\r' && t[i] != '\n') continue;
    ++n;
    if (i + 1 < t.size() && (t[i + 1] == '\r' || t[i + 1] == '\n') && t[i + 1] != t[i]) ++i;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char delims[] = {',', '\n', ';', '|', '=', ' ', '\t', 'a'};
  const char delim[2] = {delims[data[0] % sizeof delims], 0};
  // The text up to the first zero byte (the functions take C strings).
  const std::string text(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  StringList* l = slstCreate("=");
  FUZZ_CHECK(l != nullptr);
  const int pieces = slstSetText(l, text.c_str(), delim);
  size_t want = 1;
  for (char c : text) want += c == delim[0] ? 1 : 0;
  FUZZ_CHECK(pieces == static_cast<int>(want) && count_of(l) == pieces);
  int tsize = 0;
  char* back = slstGetText(l, delim, &tsize);
  FUZZ_CHECK(back != nullptr && std::string(back) == text + delim);
  FUZZ_CHECK(tsize == static_cast<int>(text.size()) + 2);
  std::free(back);

  FUZZ_CHECK(slstSetLines(l, text.c_str()) == lines_of(text));

  // The whole input as a text file.
  const std::string path = temp_path("list.txt");
  write_file(path, data, size);
  const int loaded = slstLoadFromFile(l, path.c_str());
  FUZZ_CHECK(loaded >= 1 && count_of(l) == loaded);
  for (int i = 0; i < loaded; ++i) slstValueAt(l, i);
  FUZZ_CHECK(slstSaveToFile(l, temp_path("saved.txt").c_str()) == loaded);

  // Escaping: decoding what was encoded gives the bytes back; decoding any
  // text writes at most as many bytes as the text has characters.
  std::vector<char> enc(2 * size + 1);
  const int elen = EncodeObject(enc.data(), data, static_cast<int>(size));
  FUZZ_CHECK(elen >= static_cast<int>(size) && elen <= static_cast<int>(2 * size));
  std::vector<uint8_t> dec(static_cast<size_t>(elen) + 1, 0);
  FUZZ_CHECK(DecodeObject(enc.data(), dec.data()) == elen);
  FUZZ_CHECK(std::memcmp(dec.data(), data, size) == 0);
  std::vector<uint8_t> out(text.size() + 1);
  FUZZ_CHECK(DecodeObject(text.c_str(), out.data()) == static_cast<int>(text.size()));
  slstFree(l);
  return 0;
}
