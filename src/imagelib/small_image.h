// The small image record of the LBP family and of the engine's LBP work
// images (SmallImage, made by image_create and released by image_free, both
// exported): the check every function that takes one applies first.
#pragma once

#include <cstdint>

#include "qmfv.h"

namespace qmfv {

// True for a record a function may read: not null, no negative size, and a
// pixel buffer unless the record has no pixels (width x height == 0).
inline bool small_image_valid(const SmallImage* im) {
  return im != nullptr && im->width >= 0 && im->height >= 0 &&
         (im->data != nullptr || int64_t{im->width} * im->height == 0);
}

}  // namespace qmfv
