// Vein matching: prepared templates, the two counting routines and the
// coarse-to-fine shift search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmfv.h"
#include "util/cpu.h"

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

// The checks every vein comparison makes on a section of `len` bytes with
// these settings: 0 with the unpacked size in *w and *h, or
// FV_MATCH_ERR_ARGUMENT.
int section_geometry(const uint8_t* section, size_t len, int sx, int sy, int block_w,
                     int block_h, int pad_x, int pad_y, int* w, int* h);

// The packed search. Images are kept as bit planes (pixel x of row y at bit
// x % 64 of full[x / 64][y], a spare zero plane for shifted reads, and the
// even rows again on their own), built
// straight from the section's bit rows when a block is one pixel; the second
// template's compared window is kept as bit planes (word k of every window
// row back to back), at full resolution and sampled every second row and
// column, with its vein count. A mismatch count is XOR and popcount.
constexpr int kPackMaxWidth = 128;
constexpr int kPackMaxHeight = 256;
constexpr int kVeinRowWords = kPackMaxWidth / 64 + 1;
constexpr int kPlanePad = 8;  // zero rows after a plane: the kernels read in groups
constexpr int kPlaneRows = kPackMaxHeight + kPlanePad;
constexpr int kHalfPlaneRows = kPackMaxHeight / 2 + kPlanePad;
constexpr int kNotPacked = 1;  // a sound section the packed form does not cover

struct VeinRows {
  int w = 0, h = 0;
  uint64_t full[kVeinRowWords][kPackMaxHeight];      // word k of row y at full[k][y]
  uint64_t even[kVeinRowWords][kPackMaxHeight / 2];  // rows 0, 2, ...: even[k][t] = full[k][2 t]
};

struct VeinWindow {
  int w = 0, h = 0, sx = 0, sy = 0;
  int count = 0;  // vein pixels of the counted window (one row and column short)
  uint64_t full[2][kPlaneRows];
  uint64_t even[2][kHalfPlaneRows];  // rows 0, 2, ... of `full`, even columns only
};

// Bit rows of a section already checked by section_geometry (w x h its
// unpacked size with blocks of one pixel): 0, or kNotPacked when w or h is
// beyond the packed rows.
int vein_rows_from_section(const uint8_t* section, int pad_x, int pad_y, int w, int h,
                           VeinRows* out);

// section_geometry, then the bit rows: 0, FV_MATCH_ERR_ARGUMENT, or
// kNotPacked for blocks larger than a pixel or images beyond the packed rows.
int section_rows(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h,
                 int pad_x, int pad_y, VeinRows* out);

// The compared window of `b` for shifts sx and sy (the geometry must pass the
// search's checks).
void vein_window(const VeinRows& b, int sx, int sy, VeinWindow* out);

// The search's counting kernel with the form of `path`, over bit planes
// `a_stride` and `b_stride` words apart: for i < m,
//   d[i] = sum over k < words, t < n of popcount(a[k][i + t] ^ b[k][t]).
// Reads a up to row m + n + 6 of each plane (kPlanePad rows past the end of
// what the sums use).
void vein_window_sums(const uint64_t* a, const uint64_t* b, int a_stride, int b_stride, int words,
                      int n, int m, int* d, CpuPath path);

// The coarse-to-fine search of `a` against the window `b` (same size), with
// the counting kernel of `path` (every path gives the same score).
int match_rows(const VeinRows& a, const VeinWindow& b, CpuPath path);

// The second section of many comparisons, read once: match(a) equals
// match_sections(a, len, probe, ...) with the settings given to set(). Const
// after set(), so threads may share it.
class VeinProbe {
 public:
  VeinProbe() = default;
  ~VeinProbe();
  VeinProbe(const VeinProbe&) = delete;
  VeinProbe& operator=(const VeinProbe&) = delete;

  // Reads the probe section; returns 0 or the error every match will give.
  int set(const uint8_t* section, size_t len, int sx, int sy, int block_w, int block_h, int pad_x,
          int pad_y);
  int match(const uint8_t* section, size_t len) const;
  // 0 when the probe section was read, else the error of set().
  int status() const { return status_; }

 private:
  int status_ = FV_MATCH_ERR_ARGUMENT;
  int sx_ = 0, sy_ = 0, block_w_ = 1, block_h_ = 1, pad_x_ = 0, pad_y_ = 0;
  VeinWindow window_;
  FvPreparedTemplate* prepared_ = nullptr;  // the probe when it is not packed
};

// fvtmatch2 on two templates.
int match_prepared(const FvPreparedTemplate* a, const FvPreparedTemplate* b);

// Prepares, compares and releases two sections of known lengths (the engine's
// entry point: it knows the section sizes from the template header).
int match_sections(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, int sx, int sy,
                   int block_w, int block_h, int pad_x, int pad_y);

}  // namespace qmfv
