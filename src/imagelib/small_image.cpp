// The small image record: making one with its pixel buffer and releasing it.
#include "imagelib/small_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

static_assert(sizeof(SmallImage) == 16 && offsetof(SmallImage, data) == 0 &&
              offsetof(SmallImage, width) == 8 && offsetof(SmallImage, height) == 12);

extern "C" {

QMFV_API SmallImage* image_create(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  auto* im = static_cast<SmallImage*>(std::malloc(sizeof(SmallImage)));
  if (im == nullptr) return nullptr;
  im->data = n > 0 ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n))) : nullptr;
  if (n > 0 && im->data == nullptr) {
    std::free(im);
    return nullptr;
  }
  im->width = width;
  im->height = height;
  return im;
}

QMFV_API void image_free(SmallImage* image) {
  if (image == nullptr) return;
  std::free(image->data);
  std::free(image);
}

}  // extern "C"
