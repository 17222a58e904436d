// Straightforward forms of the vein extraction and the vein shift search,
// written directly from their definitions: every disc position looked up in
// the mask, every pixel compared byte by byte. The library's faster forms are
// checked against these, bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qmfv.h"

namespace veinref {

// Darkness test with (2r + 1)^2 mask look-ups per pixel.
inline std::vector<uint8_t> darkness(const uint8_t* image, int w, int h, int r, int tolerance,
                                     int max_count) {
  // The table is row-major with side 2r + 1, so offset (dx, dy) is found at (dy + r) * side + dx +
  // r. Here r must be 0 to 10, because fvtemp_init returns null outside that range.
  const unsigned char* mask = fvtemp_init(r);
  const int side = 2 * r + 1;
  std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
  for (int y = r; y < h - r; ++y) {
    for (int x = r; x < w - r; ++x) {
      const int c = image[y * w + x];
      int k = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          if (mask[(dy + r) * side + (dx + r)] != 0 &&
              static_cast<int>(image[(y + dy) * w + (x + dx)]) - c <= tolerance)
            ++k;
      // The centre differs from itself by 0, so it counts towards k whenever tolerance is not
      // negative. Pixels closer than r to an edge are not visited and stay 0.
      if (k <= max_count) v[y * w + x] = 255;
    }
  }
  return v;
}

// Works in place on 0/255 values, so the left neighbour is already the new one. The row 0 255 0
// 255 0 0 becomes all 0: x = 1 is cleared first, and x = 2 then sees 0 + 255 and is not filled.
inline void fill_trim(std::vector<uint8_t>& v, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      const int s = v[y * w + x - 1] + v[y * w + x + 1];
      if (s == 0) v[y * w + x] = 0;
      if (s == 510) v[y * w + x] = 255;
    }
}

// Sums the eight neighbours in raster order and in place, so earlier results feed later pixels.
// Five set neighbours give 1275 and two give 510; the sums between leave the pixel unchanged.
inline void majority(std::vector<uint8_t>& v, int w, int h) {
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      int s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx != 0 || dy != 0) s += v[(y + dy) * w + (x + dx)];
      if (s > 1274)
        v[y * w + x] = 255;
      else if (s <= 510)
        v[y * w + x] = 0;
    }
}

inline int quality(const uint8_t* v, int w, int h) {
  long inner = 0, edge = 0;
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      int nonzero = 0, full = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const uint8_t n = v[(y + dy) * w + (x + dx)];
          nonzero += n != 0;
          full += n == 255;
        }
      if (v[y * w + x] != 0 && nonzero == 8) ++inner;
      if (v[y * w + x] == 0 && full > 0) ++edge;
    }
  if (edge == 0) return 0;
  // Integer division comes before the subtraction: 126 inner and 36 edge pixels give 350 - 50 =
  // 300. Only the lower end is clamped.
  const long q = 100 * inner / edge - 50;
  return q < 0 ? 0 : static_cast<int>(q);
}

// The vein image after the darkness test and all filters.
inline std::vector<uint8_t> vein_image(const uint8_t* image, int w, int h, int r, int tolerance,
                                       int max_count) {
  std::vector<uint8_t> v = darkness(image, w, h, r, tolerance, max_count);
  fill_trim(v, w, h);
  for (int i = 0; i < 5; ++i) majority(v, w, h);
  return v;
}

// The whole section: packing, quality byte and border byte.
inline std::vector<uint8_t> extract(const uint8_t* image, int w, int h, int r, int tolerance,
                                    int max_count) {
  std::vector<uint8_t> v = vein_image(image, w, h, r, tolerance, max_count);
  std::vector<uint8_t> out(static_cast<size_t>(fvtempsize(w, h, r)), 0xEE);
  compressFv(v.data(), out.data(), w, h, r, 2, 2);
  const int q = quality(v.data(), w, h);
  // Set after compressFv, which writes zeros to header bytes 2 to 7. The cast keeps the low 8
  // bits, so a quality of 731 is stored as 219.
  out[2] = static_cast<uint8_t>(q);
  out[3] = static_cast<uint8_t>(r);
  return out;
}

// An unpacked image with the geometry of a prepared template.
struct Unpacked {
  std::vector<uint8_t> px;
  int w = 0, h = 0, sx = 0, sy = 0, count = 0;
};

// Compares the window of a at (ox, oy) with the central window of b. The size and stride of a
// serve for both, so the two images need equal geometry.
inline int mismatches(const Unpacked& a, const Unpacked& b, int ox, int oy, int step) {
  const int ww = a.w - 2 * a.sx, wh = a.h - 2 * a.sy;
  int d = 0;
  for (int j = 0; j < wh; j += step)
    for (int i = 0; i < ww; i += step)
      d += a.px[(oy + j) * a.w + ox + i] != b.px[(a.sy + j) * a.w + a.sx + i];
  return d;
}

inline int veins(const Unpacked& t, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += t.px[y * t.w + x] != 0;
  return n;
}

// The first call, without an output buffer, yields the pixel count used to size px. The arguments
// px and py are the margins added around the grid; sx and sy are the search range.
inline Unpacked unpack(const uint8_t* section, int sx, int sy, int bw, int bh, int px, int py) {
  Unpacked t;
  const int n = decompressFv(nullptr, section, &t.w, &t.h, bw, bh, px, py);
  t.px.assign(static_cast<size_t>(n), 0);
  decompressFv(t.px.data(), section, &t.w, &t.h, bw, bh, px, py);
  t.sx = sx;
  t.sy = sy;
  // Leaves out the last column and row of the window, as match does when it counts a.
  t.count = veins(t, sx, sy, t.w - sx - 1, t.h - sy - 1);
  return t;
}

// The coarse-to-fine search with its result offset and mismatch count.
struct Match {
  int score, fx, fy, best;
};

inline Match match(const Unpacked& a, const Unpacked& b) {
  const int sx = a.sx, sy = a.sy;
  int best = 65535, bx = 0, by = 0;
  for (int oy = 0; oy < 2 * sy; oy += 2)
    for (int ox = 0; ox < 2 * sx; ox += 2) {
      const int d = mismatches(a, b, ox, oy, 2);
      // On ties the later offset in scan order wins, here and in both later stages.
      if (d <= best) best = d, bx = ox, by = oy;
    }
  int bx2 = bx, by2 = by;
  // best still holds the coarse count of every second row and column, so a full count moves the
  // offset only if it is no larger than that.
  for (int oy = std::max(by - 2, 0); oy <= by + 2; ++oy)
    for (int ox = std::max(bx - 2, 0); ox <= bx + 1; ++ox) {
      const int d = mismatches(a, b, ox, oy, 1);
      if (d <= best) best = d, bx2 = ox, by2 = oy;
    }
  // Starting afresh makes best a full-resolution count, which the score needs.
  best = 65535;
  int fx = bx2, fy = by2;
  for (int oy = std::max(by2 - 1, 0); oy <= by2 + 1; ++oy) {
    // With sy = 5, by2 can reach 10, and row 11 would push the window past the bottom of a.
    if (oy > 2 * sy) continue;
    for (int ox = std::max(bx2 - 1, 0); ox <= bx2; ++ox) {
      const int d = mismatches(a, b, ox, oy, 1);
      if (d <= best) best = d, fx = ox, fy = oy;
    }
  }
  const int ww = a.w - 2 * sx, wh = a.h - 2 * sy;
  const int na = veins(a, fx, fy, fx + ww - 1, fy + wh - 1);
  // With total 1000, 100 mismatches score 160 - 20 = 140, and 1000 mismatches score -40.
  const int total = na + b.count;
  // Two windows without vein pixels score 0 (the library's documented choice).
  const int score = total == 0 ? 0 : static_cast<int>(160.0 - best * 200.0 / total);
  return {score, fx, fy, best};
}

}  // namespace veinref
