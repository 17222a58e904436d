// Reading sensor images from the common picture formats into 8-bit grey.
//
// One small library (qmfv_imageio) serves the command-line tool and the
// Python package, so that both accept exactly the same files and turn them
// into exactly the same pixels:
//   BMP  uncompressed, 8-bit with palette (grey through the palette), 24-bit
//        and 32-bit; bottom-up or top-down rows
//   PGM  binary (P5) and text (P2), maxval up to 65535 (scaled to 0..255)
//   PNG  any bit depth and colour type (libpng)
//   JPEG baseline and progressive (libjpeg)
// The format is told by the file's first bytes, not its name. Colour is
// turned into grey as (299 R + 587 G + 114 B + 500) / 1000 for BMP; PNG and
// JPEG use their libraries' own grey conversion (libpng's sRGB coefficients,
// libjpeg's YCbCr luma), which for grey files changes nothing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmfvio {

// A grey image, row-major, top row first, width * height bytes.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The largest side read (wider or taller pictures are refused before any
// pixel memory is taken).
constexpr int kMaxSide = 32768;

// Thrown for a file that cannot be opened, is not one of the formats above,
// or is damaged or truncated.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a picture file as grey. Throws ImageError.
GreyImage read_grey(const std::string& path);

// Reads a picture held in memory as grey (same formats). Throws ImageError.
GreyImage decode_grey(const uint8_t* data, size_t size);

}  // namespace qmfvio
