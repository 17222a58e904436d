// Vein matching: prepared templates, the two counting routines and the
// coarse-to-fine shift search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmfv.h"

namespace qmfv {

constexpr int kPreparedHeader = 32;
constexpr int kUnpackArea = 32768;  // largest unpacked image, W * H

static_assert(sizeof(FvPreparedTemplate) == kPreparedHeader);
static_assert(offsetof(FvPreparedTemplate, width) == 0);
static_assert(offsetof(FvPreparedTemplate, height) == 4);
static_assert(offsetof(FvPreparedTemplate, shiftX) == 8);
static_assert(offsetof(FvPreparedTemplate, shiftY) == 12);
static_assert(offsetof(FvPreparedTemplate, count) == 16);
static_assert(offsetof(FvPreparedTemplate, quality) == 20);
static_assert(offsetof(FvPreparedTemplate, pixels) == 24);

// The image behind a prepared template's header.
inline const uint8_t* prepared_image(const FvPreparedTemplate* t) {
  return reinterpret_cast<const uint8_t*>(t) + kPreparedHeader;
}

// Pixels of A's window at (ox, oy) that differ from B's window at (sx, sy);
// windows are (w - 2 sx) x (h - 2 sy), sampled every `step` rows and columns.
int mismatch_count(const uint8_t* a, const uint8_t* b, int w, int h, int sx, int sy, int ox,
                   int oy, int step);

// Non-zero pixels with x0 <= x < x1 and y0 <= y < y1, every `step` pixels.
int vein_count(const uint8_t* image, int stride, int x0, int y0, int x1, int y1, int step);

// Unpacks a section into a new prepared template. `len` is the number of bytes
// the caller holds at `section` (SIZE_MAX when the caller cannot tell); a
// section whose own rows and cols claim more is refused. Returns 0 and the
// template in *out, FV_MATCH_ERR_ARGUMENT or FV_MATCH_ERR_MEMORY.
int prepare_vein(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h,
                 int pad_x, int pad_y, FvPreparedTemplate** out);

// fvtmatch2 on two templates.
int match_prepared(const FvPreparedTemplate* a, const FvPreparedTemplate* b);

// Prepares, compares and releases two sections of known lengths (the engine's
// entry point: it knows the section sizes from the template header).
int match_sections(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, int sx, int sy,
                   int block_w, int block_h, int pad_x, int pad_y);

}  // namespace qmfv
