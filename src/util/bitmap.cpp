// 8-bit grey BMP files and whole-file reads and writes.
#include "util/bitmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qmfv.h"
#include "util/atomicfile.h"
#include "util/bytes.h"

namespace qmfv {

// Converts between packed 8-bit grey pixels and BMP bytes, and loads or saves whole files.
// ReadBitmap, QMFVReadBitmapChecked and LoadBitmapFile differ in what they know of the buffer's
// length and leave the decoding to read_bitmap, which checks the header before it copies rows. For
// writing, WriteBitmap checks the size, then write_bitmap_to emits header and rows inside
// atomic_write_file. Rows in memory run top-down and unpadded, rows in the file bottom-up and
// padded to four bytes. With null pixels a reader only reports the size, so a caller can check its
// buffer first.
int read_bitmap(uint8_t* bmp, size_t len, bool writable, uint8_t* pixels, unsigned* width,
                unsigned* height) {
  if (bmp == nullptr) return 0;
  if (len < 54) {
    // Too short for the two headers: nothing can be reported.
    return 0;
  }
  const int32_t w = rd_i32(bmp + 18);
  const int32_t h = rd_i32(bmp + 22);
  if (width != nullptr) *width = static_cast<unsigned>(w);
  if (height != nullptr) *height = static_cast<unsigned>(h);

  if (rd_u16(bmp) != 0x4D42) return 0;
  if (rd_u32(bmp + 30) != 0) return 0;
  if (rd_u16(bmp + 28) != 8) return 0;
  const uint32_t colours = rd_u32(bmp + 46);
  if (colours != 0 && colours != 256) return 0;
  // The sides are tested as signed values, so a negative height is refused. With both at most
  // 32768 the product is at most 2^30, and w * h below fits an int.
  if (w <= 0 || h <= 0 || static_cast<unsigned>(w) > kBitmapMaxSide ||
      static_cast<unsigned>(h) > kBitmapMaxSide)
    return 0;
  const size_t stride = bitmap_stride(static_cast<uint32_t>(w));
  // For w = 5 and h = 3 the stride is 8 and the file needs 1078 + 24 = 1102 bytes; picture row 0
  // is then read from 1078 + 16 = 1094.
  const size_t need = kBitmapHeaderSize + stride * static_cast<size_t>(h);
  if (len != SIZE_MAX && len < need) return 0;
  // Done after the last check, so a refused buffer is left unchanged.
  if (colours == 0 && writable) wr_u32(bmp + 46, 256);

  if (pixels != nullptr) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = bmp + kBitmapHeaderSize + stride * static_cast<size_t>(h - 1 - y);
      std::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(w), row,
                  static_cast<size_t>(w));
    }
  }
  return w * h;
}

bool bitmap_size_ok(unsigned width, unsigned height) {
  if (width == 0 || height == 0) return false;
  const uint64_t stride = bitmap_stride(width);
  // The width has its own limit because bitmap_stride rounds in 32 bits and wraps near the top:
  // 0xFFFFFFFF would give a stride of 0. The second limit keeps the file size, and with it width *
  // height, within a signed 32-bit int.
  return width <= 0x7FFFFFF0u && stride * height + kBitmapHeaderSize <= 0x7FFFFFFFull;
}

bool write_bitmap_to(FILE* f, const uint8_t* pixels, unsigned width, unsigned height) {
  const uint64_t stride = bitmap_stride(width);
  // WriteBitmapHeader clears 1280 bytes, so the buffer must be that long although only 1078 are
  // written out.
  unsigned char header[1280];
  WriteBitmapHeader(header, static_cast<int>(width), static_cast<int>(height));
  bool ok = std::fwrite(header, 1, kBitmapHeaderSize, f) == static_cast<size_t>(kBitmapHeaderSize);
  const size_t pad = static_cast<size_t>(stride - width);
  std::vector<uint8_t> row(static_cast<size_t>(stride));
  for (unsigned y = height; ok && y-- > 0;) {
    const unsigned char* src = pixels + static_cast<size_t>(y) * width;
    std::memcpy(row.data(), src, width);
    // The pad bytes repeat the start of the row (at most three bytes, so a
    // row of one pixel repeats that pixel).
    for (size_t i = 0; i < pad; ++i) row[width + i] = src[i % width];
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  return ok;
}

}  // namespace qmfv

using namespace qmfv;

extern "C" {

int WriteBitmapHeader(unsigned char* header, int width, int height) {
  if (header == nullptr) return kBitmapHeaderSize;
  std::memset(header, 0, 1280);
  const uint32_t stride = bitmap_stride(static_cast<uint32_t>(width));
  const uint32_t image = stride * static_cast<uint32_t>(height);
  wr_u16(header + 0, 0x4D42);
  wr_u32(header + 2, image + kBitmapHeaderSize);
  wr_u32(header + 10, kBitmapHeaderSize);
  wr_u32(header + 14, 40);
  wr_i32(header + 18, width);
  wr_i32(header + 22, height);
  wr_u16(header + 26, 1);
  wr_u16(header + 28, 8);
  wr_u32(header + 34, image);
  // The 256 grey entries of four bytes start at 54 and end at 54 + 1024 = 1078, where the rows
  // begin.
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = header + 54 + 4 * i;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    e[3] = 0;
  }
  return kBitmapHeaderSize;
}

int WriteBitmap(const unsigned char* pixels, unsigned width, unsigned height, const char* path) {
  if (pixels == nullptr || path == nullptr || !qmfv::bitmap_size_ok(width, height)) return 0;
  // A short write (disk full) is a failure, not a picture with missing rows;
  // the file is replaced as a whole, so a failure keeps the old one.
  const bool ok = qmfv::atomic_write_file(
      path, [&](FILE* f) { return qmfv::write_bitmap_to(f, pixels, width, height); });
  return ok ? static_cast<int>(width * height) : 0;
}

int ReadBitmap(unsigned char* bmp, unsigned char* pixels, unsigned* width, unsigned* height) {
  // No length is known here, so bmp must hold the complete picture; a colours-used field of 0 is
  // changed in the caller's own buffer.
  return read_bitmap(bmp, SIZE_MAX, true, pixels, width, height);
}

int QMFVReadBitmapChecked(const unsigned char* bmp, size_t length, unsigned char* pixels,
                          size_t pixelsSize, unsigned* width, unsigned* height) {
  if (bmp == nullptr) return 0;
  // SIZE_MAX tells read_bitmap that the length is unknown; no real buffer is
  // that long, so a caller's SIZE_MAX is still checked as a length.
  if (length == SIZE_MAX) length = SIZE_MAX - 1;
  // The buffer is const here: a colours-used field of 0 is accepted, not rewritten.
  uint8_t* data = const_cast<uint8_t*>(bmp);
  const int n = read_bitmap(data, length, false, nullptr, width, height);
  if (n <= 0 || pixels == nullptr) return n;
  // width and height are already set at this point, so a caller refused for a small buffer can
  // still learn the size it needs.
  if (pixelsSize < static_cast<size_t>(n)) return 0;
  return read_bitmap(data, length, false, pixels, width, height);
}

// Returns -1 when the file could not be loaded and 0 when its content was refused. pixels must be
// large enough for the picture, as no size is passed.
int LoadBitmapFile(const char* path, unsigned char* pixels, unsigned* width, unsigned* height) {
  unsigned size = 0;
  unsigned char* data = LoadFile(path, &size);
  if (data == nullptr) return -1;
  int r = read_bitmap(data, size, true, pixels, width, height);
  std::free(data);
  return r;
}

// The caller releases the result with free. Null covers an empty file as well as a failure, and
// size may then still hold the file's length or, when the open failed, its earlier value; test the
// pointer, not size.
unsigned char* LoadFile(const char* path, unsigned* size) {
  if (path == nullptr) return nullptr;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  unsigned char* buf = nullptr;
  long end = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  if (end >= 0 && static_cast<unsigned long>(end) <= 0xFFFFFFFFul) {
    if (size != nullptr) *size = static_cast<unsigned>(end);
    if (end >= 1 && std::fseek(f, 0, SEEK_SET) == 0) {
      buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(end)));
      if (buf != nullptr && std::fread(buf, 1, static_cast<size_t>(end), f) != static_cast<size_t>(end)) {
        std::free(buf);
        buf = nullptr;
      }
    }
  } else if (size != nullptr) {
    *size = 0;
  }
  std::fclose(f);
  return buf;
}

int SaveToFile(const char* path, const void* data, int size) {
  // Set from inside the callback, so it tells a file that could not be opened from a write that
  // failed; only the first is logged.
  bool opened = false;
  const bool ok = path != nullptr && qmfv::atomic_write_file(path, [&](FILE* f) {
    opened = true;
    return size <= 0 || data == nullptr ||
           std::fwrite(data, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  });
  if (!opened) logMsg("Open file %s to write fail.\n", path != nullptr ? path : "(null)");
  return ok ? 1 : 0;
}

}  // extern "C"
