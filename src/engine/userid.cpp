// Checks and bounded copies of the user ids that name cache and database
// entries.

#include "engine/userid.h"

#include <algorithm>
#include <cstring>

namespace qmfv {

bool valid_user_id(const char* id) {
  return id != nullptr && id[0] != '\0' && std::strchr(id, '=') == nullptr;
}

void copy_user_id(const char* id, char* out, int size) {
  if (out == nullptr || size < 1) return;
  // Leaves room for the terminator: size 5 keeps "abcd" of "abcdef".
  const size_t n = std::min(std::strlen(id), static_cast<size_t>(size - 1));
  std::memcpy(out, id, n);
  out[n] = '\0';
}

}  // namespace qmfv
