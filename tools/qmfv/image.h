// Image readers of the qmfv tool: BMP (8-bit palette, 24 and 32-bit), PNG
// (libpng: grey, grey+alpha, palette, RGB, RGBA, 8 and 16 bits), JPEG
// (libjpeg-turbo) and PGM (binary P5 and plain P2, 8 and 16 bits). Every
// reader checks the declared size against the limits below before it
// allocates anything, so a hostile header (100000 x 100000) costs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmfvcli {

// Grey image, row-major, top row first.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Largest accepted side and pixel count of an input image (the engine's
// detector takes at most 32768 columns; --fit scales larger pictures down).
constexpr int64_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;
// Largest accepted file (a 32768 x 2048 32-bit bitmap is 256 MiB).
constexpr int64_t kMaxFileBytes = 300LL * 1024 * 1024;

// Colour to grey, the ITU-R BT.601 luma weights in 16-bit fixed point:
// Y = (19595 R + 38470 G + 7471 B + 32768) >> 16 (the weights add up to
// 65536, so white stays 255 and grey values stay unchanged).
inline uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
}

// Reads an image file of any supported format (told by its first bytes, not
// its name). On failure returns false and sets `error` to one line naming the
// file and the reason (missing, a folder, unknown format, truncated, size out
// of range, ...).
bool read_image(const std::string& path, GreyImage& out, std::string& error);

// Reads from memory (the fuzzing harnesses use this); `name` appears in errors.
bool decode_image(const uint8_t* data, size_t size, const std::string& name, GreyImage& out,
                  std::string& error);

// Scales by area averaging to width x height: each output pixel is the
// rounded mean of the source area it covers, partial pixels weighted by
// their covered share (exact integer arithmetic).
GreyImage fit_image(const GreyImage& in, int width, int height);

// True when the file name ends in an extension the readers handle (.bmp,
// .png, .jpg, .jpeg, .pgm, any case): how folders are searched for images.
bool has_image_extension(const std::string& path);

}  // namespace qmfvcli

namespace qmfvcli {
// Writes an 8-bit grey PNG (libpng). False with `error` set on failure.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height, std::string& error);
}  // namespace qmfvcli
