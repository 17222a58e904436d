// Packing a vein image into the vein section (one bit per block behind an
// 8-byte header) and reading it back.

#include "vein/compress.h"

#include <climits>
#include <cstring>

#include "qmfv.h"

namespace qmfv {

// Shrinks the area inside the border to one bit per block and returns the bytes written. Nothing
// here checks the capacity of `out`, so it must hold section_size(rows, cols) bytes, at most 8 +
// 255 * 32 = 8168.
int compress_fv(const uint8_t* veins, uint8_t* out, int width, int height, int border,
                int block_w, int block_h) {
  if (veins == nullptr || out == nullptr || border < 0 || block_w < 1 || block_h < 1)
    return FV_ERR_ARGUMENT;
  // 64-bit so that a huge border cannot overflow 2 * border.
  const int64_t inner_w = static_cast<int64_t>(width) - 2 * static_cast<int64_t>(border);
  const int64_t inner_h = static_cast<int64_t>(height) - 2 * static_cast<int64_t>(border);
  if (inner_w < 0 || inner_h < 0) return FV_ERR_ARGUMENT;
  // Truncation drops leftover pixels at the right and bottom: an inner width of 7 with blocks of 2
  // gives 3 columns. An inner size of 0 is accepted and yields a bare header.
  const int64_t rows = inner_h / block_h;
  const int64_t cols = inner_w / block_w;
  // Must precede the narrowing below, because each count is stored in a single header byte.
  if (rows > kSectionMaxBlocks || cols > kSectionMaxBlocks) return FV_ERR_ARGUMENT;
  const int r = static_cast<int>(rows);
  const int c = static_cast<int>(cols);
  const int row_bytes = section_row_bytes(c);
  const int size = section_size(r, c);
  // Bits are only ever set later, so they have to start at 0. This also zeroes the quality and
  // border bytes, which fvextract therefore fills in after this call.
  std::memset(out, 0, static_cast<size_t>(size));

  // A block is vein when its sum exceeds half of a full block, with the
  // truncating division of the stored threshold.
  const int64_t threshold = (static_cast<int64_t>(block_w) * 255 * block_h) / 2;
  const size_t stride = static_cast<size_t>(width);
  for (int i = 0; i < r; ++i) {
    uint8_t* bits = out + kSectionHeader + static_cast<size_t>(i) * row_bytes;
    const size_t y0 = static_cast<size_t>(border) + static_cast<size_t>(i) * block_h;
    for (int col = 0; col < c; ++col) {
      const size_t x0 = static_cast<size_t>(border) + static_cast<size_t>(col) * block_w;
      int64_t sum = 0;
      for (int dy = 0; dy < block_h; ++dy) {
        const uint8_t* p = veins + (y0 + dy) * stride + x0;
        for (int dx = 0; dx < block_w; ++dx) sum += p[dx];
      }
      // Lowest bit first: column 10 is bit 2 of byte 1. The comparison is strict, so with 2 x 2
      // blocks (threshold 510) two full pixels leave the bit clear and three (765) set it.
      if (sum > threshold) bits[col / 8] |= static_cast<uint8_t>(1u << (col % 8));
    }
  }
  out[kSecRows] = static_cast<uint8_t>(r);
  out[kSecCols] = static_cast<uint8_t>(c);
  return size;
}

// Reads just the two count bytes of the section; `*w` and `*h` are written only on success.
bool unpacked_size(const uint8_t* section, int block_w, int block_h, int pad_x, int pad_y,
                   int* w, int* h) {
  if (block_w < 1 || block_h < 1 || pad_x < 0 || pad_y < 0) return false;
  const int64_t ww = static_cast<int64_t>(section[kSecCols]) * block_w + 2 * static_cast<int64_t>(pad_x);
  const int64_t hh = static_cast<int64_t>(section[kSecRows]) * block_h + 2 * static_cast<int64_t>(pad_y);
  // The sides are tested first, so the 64-bit product is formed only from values that fit an int.
  if (ww > INT_MAX || hh > INT_MAX || ww * hh > INT_MAX) return false;
  *w = static_cast<int>(ww);
  *h = static_cast<int>(hh);
  return true;
}

void unpack_fv(const uint8_t* section, uint8_t* out, int w, int h, int block_w, int block_h,
               int pad_x, int pad_y) {
  const int rows = section[kSecRows];
  const int cols = section[kSecCols];
  const int row_bytes = section_row_bytes(cols);
  const size_t stride = static_cast<size_t>(w);
  // Blanks the margins, which the loops below never write.
  std::memset(out, 0, stride * static_cast<size_t>(h));
  // Pixels covered by blocks in one row, margins excluded.
  const size_t run = static_cast<size_t>(cols) * block_w;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* bits = section + kSectionHeader + static_cast<size_t>(i) * row_bytes;
    // The first pixel row of the block row, then copies of it below.
    uint8_t* first = out + (static_cast<size_t>(pad_y) + static_cast<size_t>(i) * block_h) * stride +
                     static_cast<size_t>(pad_x);
    for (int c = 0; c < cols; ++c) {
      const uint8_t v = ((bits[c / 8] >> (c % 8)) & 1u) != 0 ? 255 : 0;
      if (block_w == 1)  // the matcher's case: one pixel per block, no fill call
        first[c] = v;
      else
        std::memset(first + static_cast<size_t>(c) * block_w, v, static_cast<size_t>(block_w));
    }
    // All pixel rows of a block row are identical, so the bits are decoded once and copied block_h
    // - 1 times.
    for (int dy = 1; dy < block_h; ++dy) std::memcpy(first + dy * stride, first, run);
  }
}

}  // namespace qmfv

extern "C" {

QMFV_API int compressFv(const unsigned char* veins, unsigned char* out, int width, int height,
                        int border, int blockWidth, int blockHeight) {
  return qmfv::compress_fv(veins, out, width, height, border, blockWidth, blockHeight);
}

// A null `out` turns the call into a size query: the dimensions are still stored and w * h
// returned. On an error both dimensions stay untouched.
QMFV_API int decompressFv(unsigned char* out, const unsigned char* section, int* outWidth,
                          int* outHeight, int blockWidth, int blockHeight, int padX, int padY) {
  if (section == nullptr || outWidth == nullptr || outHeight == nullptr) return FV_ERR_ARGUMENT;
  int w = 0, h = 0;
  if (!qmfv::unpacked_size(section, blockWidth, blockHeight, padX, padY, &w, &h))
    return FV_ERR_ARGUMENT;
  if (out != nullptr) qmfv::unpack_fv(section, out, w, h, blockWidth, blockHeight, padX, padY);
  *outWidth = w;
  *outHeight = h;
  // Cannot overflow, since unpacked_size rejects products above INT_MAX.
  return w * h;
}

}  // extern "C"
