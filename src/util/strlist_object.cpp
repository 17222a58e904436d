// Byte objects in the string list: the escape encoding (zero byte, CR, LF,
// quotes and backslash written as two characters) and the values stored and
// read back through it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "util/strlist.h"
#include "util/strlist_impl.h"

namespace {

using qmfv::slst::u8;

// Decodes n characters of escaped text into out; returns n.
size_t decode(const uint8_t* t, size_t n, uint8_t* out) {
  // No path writes more bytes than it has read, so out needs room for at most n bytes.
  size_t i = 0, o = 0;
  while (i < n) {
    const uint8_t c = t[i++];
    if (c != '\\') {
      out[o++] = c;
      continue;
    }
    if (i == n) break;  // a backslash at the very end is dropped
    const uint8_t d = t[i++];
    switch (d) {
      case '\\': out[o++] = '\\'; break;
      case 'r': out[o++] = '\r'; break;
      case 'n': out[o++] = '\n'; break;
      case 't': out[o++] = '\t'; break;
      case '\'': out[o++] = '\''; break;
      case '"': out[o++] = '"'; break;
      case '0': out[o++] = 0; break;
      default:
        // An unknown pair is kept whole, backslash included: \q comes out as the same two
        // characters.
        out[o++] = '\\';
        out[o++] = d;
        break;
    }
  }
  return n;
}

}  // namespace

using namespace qmfv;
using namespace qmfv::slst;

extern "C" {

// Needs room in out for 2 * len + 1 characters, as each byte may take two and a zero closes the
// text. The result leaves that zero out: the bytes 'A', 0, LF become A\0\n and give 5. Refused
// arguments leave out untouched.
int EncodeObject(char* out, const void* data, int len) {
  if (out == nullptr || data == nullptr || len < 0) return 0;
  const uint8_t* d = u8(data);
  size_t o = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t c = d[i];
    char esc = 0;
    switch (c) {
      case 0: esc = '0'; break;
      case '\r': esc = 'r'; break;
      case '\n': esc = 'n'; break;
      case '\'': esc = '\''; break;
      case '"': esc = '"'; break;
      case '\\': esc = '\\'; break;
      default: break;
    }
    if (esc != 0) {
      out[o++] = '\\';
      out[o++] = esc;
    } else {
      out[o++] = static_cast<char>(c);
    }
  }
  out[o] = 0;
  return clamp_int(o);
}

int DecodeObject(const char* text, void* out) {
  if (text == nullptr || out == nullptr) return 0;
  return clamp_int(decode(u8(text), std::strlen(text), static_cast<uint8_t*>(out)));
}

int slstAddObject(StringList* list, const char* name, const void* data, int len) {
  if (list == nullptr || name == nullptr) return -1;
  if (data == nullptr || len <= 0) return 0;
  // Widening len before doubling it keeps a large object from overflowing int.
  char* enc = static_cast<char*>(std::malloc(2 * static_cast<size_t>(len) + 1));
  if (enc == nullptr) return -1;
  const int n = EncodeObject(enc, data, len);
  // The encoded text has no zero byte inside, so it passes as a C string with the whole object in
  // it.
  const int r = n > 0 ? slstSetValue(list, name, enc) : 0;
  std::free(enc);
  return r;
}

int slstGetObject(const StringList* list, const char* name, void* out) {
  if (list == nullptr || name == nullptr || out == nullptr) return -1;
  const size_t n = std::strlen(name);
  const int32_t k = slst_find_name(*list, u8(name), n);
  if (k < 0) return -1;
  const SlstEntry& e = list->entries[static_cast<size_t>(k)];
  // The entry begins with the n name bytes and the separator, none of them zero, so text_len is at
  // least skip and the subtraction cannot wrap.
  const size_t skip = n + list->sep_len;
  return clamp_int(decode(slst_bytes(*list, e) + skip, e.text_len - skip, static_cast<uint8_t*>(out)));
}

int slstObjectAt(const StringList* list, int index, void* out) {
  if (list == nullptr || out == nullptr) return -1;
  const SlstEntry* e = at_position(*list, index);
  if (e == nullptr) return -1;
  const uint8_t* t = slst_bytes(*list, *e);
  // The search is bounded by text_len, so a separator found here ends inside the text and skip
  // cannot exceed text_len.
  const long p = simple_find(t, e->text_len, list->separator, list->sep_len);
  if (p < 0) return -1;
  const size_t skip = static_cast<size_t>(p) + list->sep_len;
  return clamp_int(decode(t + skip, e->text_len - skip, static_cast<uint8_t*>(out)));
}

}  // extern "C"
