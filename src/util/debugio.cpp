/*
 * Reads the debug folder from the environment again on each call, joins it with the relative name,
 * and passes the pixels to WriteBitmap; an empty path means switched off and ends the write.
 */
#include "util/debugio.h"

#include <cstdlib>

#include "qmfv.h"

namespace qmfv {

static const char* debug_dir() {
  const char* dir = std::getenv("QMFV_DEBUG_DIR");
  return (dir != nullptr && dir[0] != '\0') ? dir : nullptr;
}

bool debug_enabled() { return debug_dir() != nullptr; }

std::string debug_path(const char* relative) {
  const char* dir = debug_dir();
  if (dir == nullptr || relative == nullptr) return std::string();
  std::string path(dir);
  // back() is valid because debug_dir never returns an empty name.
  if (path.back() != '/') path += '/';
  path += relative;
  return path;
}

void debug_write_bitmap(const uint8_t* pixels, int width, int height, const char* relative) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  std::string path = debug_path(relative);
  if (path.empty()) return;
  WriteBitmap(pixels, static_cast<unsigned>(width), static_cast<unsigned>(height), path.c_str());
}

}  // namespace qmfv
