// The vein section: a bit per block of a vein image, behind an 8-byte header
// (rows, cols, quality, border, 4 reserved bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmfv {

constexpr int kSectionHeader = 8;
constexpr int kSectionMaxBlocks = 255;  // rows and cols are stored in one byte

// Offsets of the header fields.
constexpr int kSecRows = 0;
constexpr int kSecCols = 1;
constexpr int kSecQuality = 2;
constexpr int kSecBorder = 3;
constexpr int kSecReserved = 4;

// Bytes per bit row for C block columns.
constexpr int section_row_bytes(int cols) { return (cols + 7) / 8; }

// Size of a section of R x C blocks.
constexpr int section_size(int rows, int cols) {
  return kSectionHeader + rows * section_row_bytes(cols);
}

// Size a section claims through its first two bytes.
inline int section_size(const uint8_t* section) {
  return section_size(section[kSecRows], section[kSecCols]);
}

// Packs a vein image into `out`; returns the section size or FV_ERR_ARGUMENT.
int compress_fv(const uint8_t* veins, uint8_t* out, int width, int height, int border,
                int block_w, int block_h);

// Size of the image a section unpacks to, or false when a block size below 1,
// a negative margin or a product beyond int makes the request unusable.
bool unpacked_size(const uint8_t* section, int block_w, int block_h, int pad_x, int pad_y,
                   int* w, int* h);

// Unpacks `section` (R and C already validated by the caller) into `out`,
// which holds w x h bytes as unpacked_size gave them.
void unpack_fv(const uint8_t* section, uint8_t* out, int w, int h, int block_w, int block_h,
               int pad_x, int pad_y);

}  // namespace qmfv
