// Picture decoding for qmfvio::read_grey: BMP and PGM by hand, PNG with
// libpng's simplified interface, JPEG with libjpeg. Every length and offset
// read from a file is checked against the bytes it indexes.
#include "imageio.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qmfvio {

namespace {

// Builds the value from single bytes, so the result depends neither on the machine's byte order
// nor on the alignment of p. Bounds are the caller's duty: two bytes here, four for le32.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Takes long long so that a BMP height negated from 32 bits, or a product of header digits,
// arrives unwrapped. The BMP and PGM decoders call it before they size any buffer from these
// numbers.
void check_size(long long w, long long h) {
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
    throw ImageError("picture size " + std::to_string(w) + " x " + std::to_string(h) + " not supported");
}

// The weights add up to 1000 and the 500 rounds to nearest, so white gives (255000 + 500) / 1000 =
// 255 and the cast never wraps for byte inputs; pure red gives 76745 / 1000 = 76.
uint8_t luma(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000); }

GreyImage decode_bmp(const uint8_t* d, size_t n) {
  // 54 is the 14-byte file header plus the smallest accepted info header of 40; every fixed field
  // read below, up to the colour count at 46..49, lies within it.
  if (n < 54) throw ImageError("BMP header truncated");
  const uint32_t offset = le32(d + 10);
  const uint32_t info = le32(d + 14);
  if (info < 40 || 14 + static_cast<size_t>(info) > n) throw ImageError("BMP header not supported");
  const int32_t w = static_cast<int32_t>(le32(d + 18));
  const int32_t raw_h = static_cast<int32_t>(le32(d + 22));
  const uint32_t planes = le16(d + 26), bits = le16(d + 28), compression = le32(d + 30);
  if (planes != 1 || (compression != 0 && !(compression == 3 && bits == 32)))
    throw ImageError("compressed BMP not supported");
  if (bits != 8 && bits != 24 && bits != 32) throw ImageError("BMP of " + std::to_string(bits) + " bits not supported");
  const bool top_down = raw_h < 0;
  // Negated in 64 bits because the lowest 32-bit value has no positive 32-bit counterpart.
  const long long h = top_down ? -static_cast<long long>(raw_h) : raw_h;
  check_size(w, h);
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) &
  // ~3 gives 16.
  const size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) & ~static_cast<size_t>(3);
  // The offset is tested first, since n - offset would wrap if it lay beyond the end.
  if (offset > n || stride * static_cast<size_t>(h) > n - offset) throw ImageError("BMP pixel data truncated");
  uint8_t palette[256] = {};
  if (bits == 8) {
    uint32_t colours = le32(d + 46);
    if (colours == 0 || colours > 256) colours = 256;
    // The palette follows the info header, whatever its length. With info 40 it starts at 54; a
    // pixel offset of 62 then admits two entries (54 + 8 = 62), and the remaining indices stay
    // black.
    const size_t pal = 14 + static_cast<size_t>(info);
    // A palette cut short by the pixel offset keeps only the entries it holds.
    for (uint32_t i = 0; i < colours && pal + 4 * (i + 1) <= offset; ++i) {
      const uint8_t* e = d + pal + 4 * i;
      palette[i] = luma(e[2], e[1], e[0]);
    }
  }
  GreyImage img{w, static_cast<int>(h), std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h))};
  for (long long y = 0; y < h; ++y) {
    // Bottom-up files store the last row first, so output row 0 comes from file row h - 1.
    const uint8_t* row = d + offset + stride * static_cast<size_t>(top_down ? y : h - 1 - y);
    uint8_t* out = img.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    const size_t step = bits / 8;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * step;
      out[x] = bits == 8 ? palette[p[0]] : luma(p[2], p[1], p[0]);
    }
  }
  return img;
}

// PGM: "P5" or "P2", whitespace and comments, width, height, maxval.
GreyImage decode_pgm(const uint8_t* d, size_t n) {
  const bool binary = d[1] == '5';
  size_t pos = 2;
  auto skip = [&] {
    while (pos < n) {
      if (d[pos] == '#') {
        while (pos < n && d[pos] != '\n') ++pos;
      } else if (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\n' || d[pos] == '\r') {
        ++pos;
      } else {
        break;
      }
    }
  };
  // Leaves pos on the character right after the last digit, which the binary branch relies on. The
  // limit is tested after each digit, so v cannot overflow however long the digit run is.
  auto number = [&]() -> long long {
    skip();
    if (pos >= n || d[pos] < '0' || d[pos] > '9') throw ImageError("PGM header damaged");
    long long v = 0;
    while (pos < n && d[pos] >= '0' && d[pos] <= '9') {
      v = v * 10 + (d[pos++] - '0');
      if (v > 1000000) throw ImageError("PGM number too large");
    }
    return v;
  };
  const long long w = number(), h = number(), maxval = number();
  check_size(w, h);
  if (maxval < 1 || maxval > 65535) throw ImageError("PGM maxval not supported");
  GreyImage img{static_cast<int>(w), static_cast<int>(h), std::vector<uint8_t>(static_cast<size_t>(w * h))};
  // Maps 0..maxval onto 0..255, rounded to nearest: with maxval 15, 7 becomes (1785 + 7) / 15 =
  // 119. Samples above maxval are clamped, or the cast would wrap.
  auto scale = [&](long long v) -> uint8_t {
    if (v > maxval) v = maxval;
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  };
  const size_t count = img.pixels.size();
  if (binary) {
    // Only one byte is skipped, because a following byte that looks like a blank or '#' is already
    // a sample. At the end of the file pos becomes n + 1, which the pos > n test catches before n
    // - pos can wrap.
    ++pos;  // the single whitespace after maxval
    const size_t bytes = maxval > 255 ? 2 : 1;
    if (pos > n || count * bytes > n - pos) throw ImageError("PGM pixel data truncated");
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = d + pos + i * bytes;
      img.pixels[i] = scale(bytes == 2 ? (p[0] << 8 | p[1]) : p[0]);
    }
  } else {
    // Text samples go through the header's number reader, so comments between them are skipped and
    // a file that ends early throws.
    for (size_t i = 0; i < count; ++i) img.pixels[i] = scale(number());
  }
  return img;
}

GreyImage decode_png(const uint8_t* d, size_t n) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, d, n)) throw ImageError(std::string("PNG: ") + png.message);
  if (png.width > static_cast<png_uint_32>(kMaxSide) || png.height > static_cast<png_uint_32>(kMaxSide)) {
    // Freed first because check_size throws for these sizes, and libpng's read state would
    // otherwise leak.
    png_image_free(&png);
    check_size(png.width, png.height);
  }
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from the format; libpng
  // converts colour and 16-bit pictures to one grey byte per pixel.
  png.format = PNG_FORMAT_GRAY;
  GreyImage img{static_cast<int>(png.width), static_cast<int>(png.height),
                std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
    const std::string msg = png.message;
    png_image_free(&png);
    throw ImageError("PNG: " + msg);
  }
  return img;
}

// mgr has to stay the first member: libjpeg only knows a pointer to it, and jpeg_fail casts that
// pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. It must not return to libjpeg, so it
// stores the text and jumps back into jpeg_decode, whose frame is still active.
void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings (corrupt or truncated data, which libjpeg would fill with grey)
// are counted, and a picture with any is refused.
void jpeg_warning(j_common_ptr c, int level) {
  if (level < 0) ++c->err->num_warnings;
}

// Decodes into `img` (allocated by the caller after the header is read, so
// that no C++ object with a destructor lives between setjmp and longjmp).
bool jpeg_decode(const uint8_t* d, size_t n, GreyImage& img, std::string& error) {
  jpeg_decompress_struct c;
  JpegError err;
  // Fills in all the default handlers, so the two replacements have to follow it.
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_warning;
  // Set before the first libjpeg call on c, so that a failure in any of them lands here.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    error = err.message;
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, d, static_cast<unsigned long>(n));
  jpeg_read_header(&c, TRUE);
  if (c.image_width < 1 || c.image_height < 1 || c.image_width > static_cast<JDIMENSION>(kMaxSide) ||
      c.image_height > static_cast<JDIMENSION>(kMaxSide)) {
    jpeg_destroy_decompress(&c);
    error = "picture size not supported";
    return false;
  }
  // Belongs between reading the header, which sets the default output space, and starting the
  // decompression, which fixes it. One component per pixel is what makes a row width bytes long.
  c.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&c);
  img.width = static_cast<int>(c.output_width);
  img.height = static_cast<int>(c.output_height);
  img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  // libjpeg advances output_scanline itself, so it serves as both loop counter and row index.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = img.pixels.data() + static_cast<size_t>(c.output_scanline) * static_cast<size_t>(img.width);
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  // Read after the finish call, which can still meet damaged data, and before the decompressor is
  // destroyed.
  const long warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&c);
  if (warnings > 0) {
    error = "damaged or truncated data";
    return false;
  }
  return true;
}

GreyImage decode_jpeg(const uint8_t* d, size_t n) {
  GreyImage img;
  std::string error;
  if (!jpeg_decode(d, n, img, error)) throw ImageError("JPEG: " + error);
  return img;
}

}  // namespace

// Chooses the decoder by leading bytes, not by file name. The minimum of four bytes covers the
// signature tests here and the unchecked d[1] in decode_pgm.
GreyImage decode_grey(const uint8_t* d, size_t n) {
  if (d == nullptr || n < 4) throw ImageError("not a picture (too short)");
  if (d[0] == 'B' && d[1] == 'M') return decode_bmp(d, n);
  if (d[0] == 'P' && (d[1] == '5' || d[1] == '2')) return decode_pgm(d, n);
  if (d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return decode_png(d, n);
  if (d[0] == 0xFF && d[1] == 0xD8) return decode_jpeg(d, n);
  throw ImageError("not a BMP, PGM, PNG or JPEG picture");
}

GreyImage read_grey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set bad(); an empty file passes here and is refused by
  // decode_grey as too short.
  if (in.bad()) throw ImageError("cannot read " + path);
  try {
    return decode_grey(bytes.data(), bytes.size());
  } catch (const ImageError& e) {
    throw ImageError(path + ": " + e.what());
  }
}

}  // namespace qmfvio
