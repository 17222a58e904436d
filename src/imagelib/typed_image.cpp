// The exported typed-image families: each name generated from the type-word
// list of qmfv.h and forwarded to the one generic body in typed_image.h.
#include "imagelib/typed_image.h"

using namespace qmfv;

extern "C" {

// Records are passed by value, so the caller must go on with the returned one: ReAlloc, Align and
// Copy may release the old buffer. Align keeps buffer and contents when the pixel counts match (4
// x 6 to 8 x 3), otherwise it frees them and returns a zeroed image. A ReAlloc that fails returns
// the empty record while the old buffer stays allocated, so the old record is still needed to free
// it. Assign copies nothing; pixels wrapped by it must come from malloc or its relatives before
// they reach a function that frees or reallocates.
#define QMFV_DEFINE_PER_TYPE(W, T)                                                    \
  W##Image Assign##W##Image(T* pixels, uint32_t width, uint32_t height) {            \
    return image_assign<W##Image>(pixels, width, height);                             \
  }                                                                                   \
  void Fill##W##Image(W##Image image, T value) { image_fill(image, value); }          \
  W##Image Alloc##W##Image(uint32_t width, uint32_t height) {                         \
    return image_alloc<W##Image>(width, height, false);                               \
  }                                                                                   \
  W##Image CAlloc##W##Image(uint32_t width, uint32_t height) {                        \
    return image_alloc<W##Image>(width, height, true);                                \
  }                                                                                   \
  W##Image ReAlloc##W##Image(W##Image image, uint32_t width, uint32_t height) {       \
    return image_realloc(image, width, height);                                       \
  }                                                                                   \
  void Free##W##Image(W##Image image) { image_free(image); }                          \
  W##Image Align##W##Image(W##Image image, W##Image reference) {                       \
    return image_align(image, reference);                                             \
  }                                                                                   \
  W##Image Copy##W##Image(W##Image destination, W##Image source) {                    \
    return image_copy(destination, source);                                           \
  }
// Expands once per type word, inside the extern C block so that the generated names get C linkage.
// Source and destination share one type here, so Copy moves the bytes unconverted.
QMFV_PIXEL_TYPES(QMFV_DEFINE_PER_TYPE)
#undef QMFV_DEFINE_PER_TYPE

#define QMFV_DEFINE_PER_PAIR(W1, T1, W2, T2)                                          \
  W1##Image Align##W1##With##W2##Image(W1##Image image, W2##Image reference) {        \
    return image_align(image, reference);                                             \
  }                                                                                   \
  W1##Image Copy##W1##From##W2##Image(W1##Image destination, W2##Image source) {      \
    return image_copy(destination, source);                                           \
  }
QMFV_PIXEL_TYPE_PAIRS(QMFV_DEFINE_PER_PAIR)
#undef QMFV_DEFINE_PER_PAIR

}  // extern "C"
