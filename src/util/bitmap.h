// Internal entry points of the bitmap helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qmfv {

constexpr int kBitmapHeaderSize = 1078;
constexpr unsigned kBitmapMaxSide = 32768;

inline uint32_t bitmap_stride(uint32_t width) { return ((width + 3) / 4) * 4; }

// Decodes a bitmap of `len` bytes (SIZE_MAX when the length is unknown and the
// buffer is trusted). Writes width and height before any check, refuses
// everything the reader does not support and any file shorter than its rows,
// and returns width * height or 0. A colours-used field of 0 is written back
// as 256 when `writable` is true.
int read_bitmap(uint8_t* bmp, size_t len, bool writable, uint8_t* pixels, unsigned* width,
                unsigned* height);

// Writes an 8-bit grey bitmap (header, palette, bottom-up padded rows) to an
// open file; false when a write fails. Sizes are checked by the caller.
bool write_bitmap_to(FILE* f, const uint8_t* pixels, unsigned width, unsigned height);

// True when WriteBitmap can write a picture of this size.
bool bitmap_size_ok(unsigned width, unsigned height);

}  // namespace qmfv
