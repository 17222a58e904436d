// Outline drawing: circles, rectangles and lines, clipped to the image.
#include <cstdint>
#include <cstdlib>

#include "qmfv.h"
#include "util/wrap32.h"

extern "C" {

// Declared with its visibility in qmfv.h.
const int32_t cos65536[17] = {65536, 65220, 64277, 62714, 60547, 57798,
                              54491, 50660, 46341, 41576, 36410, 30893,
                              25080, 19024, 12785, 6424,  0};

}  // extern "C"

namespace {

// DrawRect and DrawLine draw with this fixed grey level; DrawCircle takes its value from the
// caller.
constexpr uint8_t kInk = 128;

// Sets pixel (x, y) when it lies inside the image.
inline void plot(uint8_t* pixels, int32_t width, int32_t height, int64_t x, int64_t y,
                 uint8_t value) {
  // The coordinates are 64-bit, so a centre plus an offset cannot overflow before this test
  // rejects it.
  if (x >= 0 && x < width && y >= 0 && y < height)
    pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
}

bool usable(const uint8_t* p, int32_t width, int32_t height) {
  return p != nullptr && width > 0 && height > 0;
}

}  // namespace

extern "C" {

// Plots 16 separate points per quadrant, 5.625 degrees apart, mirrored through the centre; the
// points are not joined. The sine is the cosine table read from its other end.
QMFV_API void DrawCircle(uint8_t* pixels, int32_t width, int32_t height, const Point* center,
                         int32_t radius, uint8_t value) {
  if (!usable(pixels, width, height) || center == nullptr) return;
  const int64_t cx = center->x, cy = center->y;
  for (int k = 0; k < 16; ++k) {
    // The 32-bit product stays exact up to radius 32767. With radius 100 and k = 8, 46341 x 100 /
    // 65536 truncates to 70, for both offsets.
    const int64_t c = qmfv::wmul(cos65536[k], radius) / 65536;
    const int64_t s = qmfv::wmul(cos65536[16 - k], radius) / 65536;
    plot(pixels, width, height, cx + c, cy + s, value);
    plot(pixels, width, height, cx - c, cy + s, value);
    plot(pixels, width, height, cx - c, cy - s, value);
    plot(pixels, width, height, cx + c, cy - s, value);
  }
}

QMFV_API void DrawRect(uint8_t* pixels, int32_t width, int32_t height, int32_t x1, int32_t y1,
                       int32_t x2, int32_t y2) {
  if (!usable(pixels, width, height)) return;
  // Clamping moves a side that lies beyond the border onto the border: x1 = -5 draws the left side
  // in column 0. It also keeps the loops within the image size.
  x1 = x1 < 0 ? 0 : x1;
  y1 = y1 < 0 ? 0 : y1;
  x2 = x2 > width - 1 ? width - 1 : x2;
  y2 = y2 > height - 1 ? height - 1 : y2;
  for (int32_t x = x1; x <= x2; ++x) {
    plot(pixels, width, height, x, y1, kInk);
    plot(pixels, width, height, x, y2, kInk);
  }
  for (int32_t y = y1; y <= y2; ++y) {
    plot(pixels, width, height, x1, y, kInk);
    plot(pixels, width, height, x2, y, kInk);
  }
}

// Takes one step per pixel along the longer axis and leaves out the end point. From (0, 0) to (4,
// 2) there are 4 steps of (1, 0.5), which set (0, 0), (1, 1), (2, 1) and (3, 2). Coinciding ends
// draw nothing.
QMFV_API void DrawLine(uint8_t* pixels, int32_t width, int32_t height, int32_t x1, int32_t y1,
                       int32_t x2, int32_t y2) {
  if (!usable(pixels, width, height)) return;
  const int32_t dx = qmfv::wsub(x2, x1), dy = qmfv::wsub(y2, y1);
  // Widened first, because the absolute value of INT32_MIN does not fit in 32 bits.
  const int64_t adx = std::llabs(int64_t{dx}), ady = std::llabs(int64_t{dy});
  const int64_t n = adx > ady ? adx : ady;
  if (n == 0) return;
  const float stepx = static_cast<float>(dx) / static_cast<float>(n);
  const float stepy = static_cast<float>(dy) / static_cast<float>(n);
  float x = static_cast<float>(x1), y = static_cast<float>(y1);
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  for (int64_t i = 0; i < n; ++i) {
    // At width 100, x = 99.7 passes this test but rounds to 100, so the check in plot is still
    // needed.
    if (x >= 0.0f && x < fw && y >= 0.0f && y < fh) {
      // Inside the image the rounded position is small and non-negative.
      plot(pixels, width, height, static_cast<int64_t>(x + 0.5f), static_cast<int64_t>(y + 0.5f),
           kInk);
    }
    x += stepx;
    y += stepy;
  }
}

}  // extern "C"
