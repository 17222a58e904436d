// Binary 3 x 3 erosion and dilation in place.
//
// Both are separable once the pixels are turned into byte masks (0xFF or 0):
//   erosion:  out = [c == 255] AND (3 x 3 AND of [v != 0])
//   dilation: out = [c != 0]   OR  (3 x 3 OR  of [v == 255])
// (the centre's own term in the 3 x 3 block changes nothing: c == 255 implies
// c != 0). Each row is reduced horizontally once into a rolling set of three
// row masks, so the image is walked once, eight bytes at a time, and only the
// row being written must differ from the input: the work is done in place
// with four row buffers instead of a whole-image copy.
#include <cstdlib>
#include <cstring>

#include "qmfv.h"

namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kHigh = 0x8080808080808080ull;

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// 0xFF in every byte lane that is not 0, 0 elsewhere.
inline uint64_t nonzero_lanes(uint64_t v) {
  const uint64_t hi = (((v & kLow7) + kLow7) | v) & kHigh;
  return (hi >> 7) * 0xFF;
}
inline uint8_t nonzero_lane(uint8_t v) { return v != 0 ? 0xFF : 0; }

struct Erode {
  static uint64_t centre(uint64_t v) { return ~nonzero_lanes(~v); }  // == 255
  static uint64_t neighbour(uint64_t v) { return nonzero_lanes(v); }  // != 0
  static uint64_t join(uint64_t a, uint64_t b) { return a & b; }
  static uint8_t centre(uint8_t v) { return v == 255 ? 0xFF : 0; }
  static uint8_t neighbour(uint8_t v) { return nonzero_lane(v); }
  static uint8_t join(uint8_t a, uint8_t b) { return a & b; }
};

struct Dilate {
  static uint64_t centre(uint64_t v) { return nonzero_lanes(v); }       // != 0
  static uint64_t neighbour(uint64_t v) { return ~nonzero_lanes(~v); }  // == 255
  static uint64_t join(uint64_t a, uint64_t b) { return a | b; }
  static uint8_t centre(uint8_t v) { return nonzero_lane(v); }
  static uint8_t neighbour(uint8_t v) { return v == 255 ? 0xFF : 0; }
  static uint8_t join(uint8_t a, uint8_t b) { return a | b; }
};

// Horizontal reduction of one input row: out[x] = join of the neighbour
// masks at x - 1, x, x + 1, for 1 <= x <= w - 2. `mask` is scratch.
template <class Op>
void reduce_row(const uint8_t* row, size_t w, uint8_t* mask, uint8_t* out) {
  size_t i = 0;
  for (; i + 8 <= w; i += 8) store8(mask + i, Op::neighbour(load8(row + i)));
  for (; i < w; ++i) mask[i] = Op::neighbour(row[i]);
  size_t x = 1;
  for (; x + 9 <= w; x += 8)
    store8(out + x, Op::join(Op::join(load8(mask + x - 1), load8(mask + x)), load8(mask + x + 1)));
  for (; x + 1 < w; ++x) out[x] = Op::join(Op::join(mask[x - 1], mask[x]), mask[x + 1]);
}

template <class Op>
void morph(uint8_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || width < 1 || height < 1) return;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  if (w < 3 || h < 3) {
    std::memset(pixels, 0, w * h);  // all border
    return;
  }
  auto* buf = static_cast<uint8_t*>(std::malloc(4 * w));
  if (buf == nullptr) return;
  uint8_t* mask = buf;
  uint8_t* above = buf + w;
  uint8_t* here = buf + 2 * w;
  uint8_t* below = buf + 3 * w;
  reduce_row<Op>(pixels, w, mask, above);
  reduce_row<Op>(pixels + w, w, mask, here);
  std::memset(pixels, 0, w);
  for (size_t y = 1; y + 1 < h; ++y) {
    uint8_t* row = pixels + y * w;
    reduce_row<Op>(row + w, w, mask, below);  // row y + 1 is still the input
    size_t x = 1;
    for (; x + 9 <= w; x += 8) {
      const uint64_t block = Op::join(Op::join(load8(above + x), load8(here + x)), load8(below + x));
      store8(row + x, Op::join(Op::centre(load8(row + x)), block));
    }
    for (; x + 1 < w; ++x) {
      const uint8_t block = Op::join(Op::join(above[x], here[x]), below[x]);
      row[x] = Op::join(Op::centre(row[x]), block);
    }
    row[0] = 0;
    row[w - 1] = 0;
    uint8_t* t = above;
    above = here;
    here = below;
    below = t;
  }
  std::memset(pixels + (h - 1) * w, 0, w);
  std::free(buf);
}

}  // namespace

extern "C" {

QMFV_API void ImageErosion(uint8_t* pixels, int32_t width, int32_t height) {
  morph<Erode>(pixels, width, height);
}

QMFV_API void ImageDilation(uint8_t* pixels, int32_t width, int32_t height) {
  morph<Dilate>(pixels, width, height);
}

}  // extern "C"
