// The exported interpolation families, one name per type word, and the hole
// filling of a masked byte image.
#include "imagelib/interpolate.h"

#include "qmfv.h"

using qmfv::bilinear;
using qmfv::nearest;

extern "C" {

// Three functions per pixel type over the shared templates. Positions are times 1024. A null value
// or inside pointer skips that write, and outside the image the value written is 0.
#define QMFV_DEFINE_INTERPOLATE(W, T)                                                        \
  void Interpolate##W##PixBiLineR(int32_t width, int32_t height, const T* pixels, T* value,  \
                                  int32_t x, int32_t y, uint32_t* inside) {                  \
    bool in = false;                                                                         \
    const T v = bilinear(width, height, pixels, x, y, &in);                                  \
    if (value != nullptr) *value = v;                                                        \
    if (inside != nullptr) *inside = in ? 1u : 0u;                                           \
  }                                                                                          \
  void Interpolate##W##PixBiLine(int32_t width, int32_t height, const T* pixels, T* value,   \
                                 int32_t x, int32_t y) {                                     \
    bool in = false;                                                                         \
    const T v = bilinear(width, height, pixels, x, y, &in);                                  \
    if (value != nullptr) *value = v;                                                        \
  }                                                                                          \
  void Interpolate##W##PixCut(int32_t width, int32_t height, const T* pixels, T* value,      \
                              int32_t x, int32_t y) {                                        \
    if (value != nullptr) *value = nearest(width, height, pixels, x, y);                     \
  }
QMFV_PIXEL_TYPES(QMFV_DEFINE_INTERPOLATE)
#undef QMFV_DEFINE_INTERPOLATE

void InterpolatePixelValue(uint32_t row, uint32_t column, ByteImage image, const uint8_t* mask) {
  // Past this test the starting pixel exists, so both sides are at least 1 and the scans below
  // start in range.
  if (image.data == nullptr || mask == nullptr || column >= image.width || row >= image.height)
    return;
  const size_t w = image.width;
  const size_t h = image.height;
  const size_t r = row, c = column;
  // Only a mask byte of exactly 1 marks a usable pixel; any other value is a hole.
  auto valid = [&](size_t y, size_t x) { return mask[y * w + x] == 1; };
  if (valid(r, c)) return;
  uint32_t sum = 0, count = 0;
  auto take = [&](size_t y, size_t x) {
    sum += image.data[y * w + x];
    ++count;
  };
  // This scan can stop on row 0 without having tested it, hence the second look before the pixel
  // is taken. The leftward scan works the same way.
  size_t k = r;  // up, to row 0 at most
  while (k > 0 && !valid(k, c)) --k;
  if (valid(k, c)) take(k, c);
  // Here k may reach h, so the bound is tested before the mask is read. The rightward scan does
  // the same with w.
  k = r;  // down, never past the last row
  while (k < h && !valid(k, c)) ++k;
  if (k < h) take(k, c);
  k = c;  // left
  while (k > 0 && !valid(r, k)) --k;
  if (valid(r, k)) take(r, k);
  k = c;  // right
  while (k < w && !valid(r, k)) ++k;
  if (k < w) take(r, k);
  // Plain mean of the up to four nearest usable pixels, whatever their distance, rounded down: 10,
  // 20 and 25 give 55 / 3 = 18. With none found the pixel stays as it was. The mask is not
  // updated, so later calls still see a hole here.
  if (count != 0) image.data[r * w + c] = static_cast<uint8_t>(sum / count);
}

}  // extern "C"
