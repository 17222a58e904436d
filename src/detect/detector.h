// Internals of the finger detector: the detector record, the central window
// statistics shared by DDetect and DVideoDetect, and the profile helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgproc/linefit.h"
#include "qmfv.h"
#include "util/bitmap.h"

// The detector record behind the opaque FingerDetector handle. Every field is
// a signed 32-bit integer, in this order.
struct FingerDetector {
  int32_t image_height;
  int32_t image_width;
  int32_t norm_height;
  int32_t norm_width;
  int32_t detect_left;
  int32_t detect_span_x;
  int32_t detect_top;
  int32_t detect_span_y;
  int32_t detect_threshold_edge;
  int32_t detect_threshold_max_height;
  int32_t detect_threshold_min_height;
  int32_t video_means[10];
  int32_t video_count;
  int32_t detect_threshold_side;
};

namespace qmfv {

// Sensor sizes the detector supports, the one definition of the sensor
// limits (DInit refuses other sizes, and the engine refuses them at
// QMFVInit): its row profiles hold 512 rows; its central window needs more
// than 180 rows and 80 columns; no image is wider than the largest bitmap
// side the library reads.
constexpr int kDetectMinWidth = 81;
constexpr int kDetectMaxWidth = static_cast<int>(kBitmapMaxSide);
constexpr int kDetectMinHeight = 181;
constexpr int kDetectMaxHeight = 512;

// Histogram and truncated mean of the central window (rows 90 to height-91,
// columns 40 to width-41).
struct WindowStats {
  int32_t hist[256];
  int32_t total;
  int32_t mean;
};
WindowStats central_stats(const FingerDetector& d, const uint8_t* image);

// The brightness and contrast test on the window histogram: 0 when it
// passes, else -410 to -413 with its message printed.
int brightness_test(const WindowStats& stats);

// Sum of the row-profile values of the ten top and ten bottom rows.
int side_sum(const FingerDetector& d, const uint8_t* image);

// Edge responses of the n pixels p[0..n-1] of a row: with the inner sum
// 2 p + p[step] + p[2 step] and the outer sum p[-step] + ... + p[-4 step],
// out[i] = outer / 15 + ((inner - outer) * inner * 2) / (outer + 2000) with
// truncating integer divisions, clamped to 0..255. step is +width in the
// upper half of the image (the inside lies below) and -width in the lower.
void edge_row(const uint8_t* p, ptrdiff_t step, int n, uint8_t* out);

// LineFitScore with the level flag of the fit it made.
LineFitOutcome line_fit_score(const int* x, const int* y, const int* strengths, int n,
                              float* intercept, float* slope);

// The last steps of DDetect: fits the top and bottom edges through the
// counted strips' points (centre column, edge row, strength pairs of top and
// bottom strength), refits the less straight edge when the slopes differ by
// more than 0.1, and writes the region. Returns 0 or -405.
int fit_edges(const FingerDetector& d, const int* xs, const int* tops, const int* bottoms,
              const int* strengths, int count, FingerRegion* region);

// The whole of DDetect on checked arguments. `black` is the sensor's black
// level: the side test then measures the twenty border rows above it (the
// side sum less 20 x black, at least 0). DDetect passes 0.
int detect(const FingerDetector& d, uint8_t* image, FingerRegion* region, int black = 0);

// The whole of DVideoDetect; `black` acts on its side test as in detect().
int video_detect(FingerDetector& d, const uint8_t* image, int restart, int black = 0);

// Builds the picture that hist_save writes: (width + 128) x height bytes.
// False when the arguments cannot describe a picture.
bool build_hist_picture(const uint8_t* edges, const uint8_t* profile, int width, int height,
                        int top, int bottom, uint8_t* picture);

// Prints one message of the detector to standard output, followed by one
// further newline.
void detector_say(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The cosine used by ellipseNormal: the fifteen-term Maclaurin series in
// single precision.
float cos_series(float x);

}  // namespace qmfv
