/*
 * Turns BMP, PNG, JPEG and PGM data into 8-bit grey images, resizes such images and writes them
 * out as grey PNG files. read_image loads a whole file and hands its bytes to decode_image, which
 * picks a decoder from the leading bytes. The decoders share one contract: they fill the caller's
 * GreyImage and return true, or put a message that starts with the name into error and return
 * false. Errors inside libpng and libjpeg come back to the decoder by longjmp, so the order of
 * setup calls around setjmp matters there. fit_image and write_png need only finished pixels and
 * do not depend on the decoders.
 */
#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

#include "qmfv.h"

namespace qmfvcli {

namespace {

// Assembles a little-endian value byte by byte, so p needs no alignment and the host's byte order
// does not matter: 36 04 00 00 (hex) gives 1078. The casts come before the shifts so that a top
// byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t rd_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t rd_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The size checks every reader makes on the declared size, before allocating.
bool size_ok(int64_t w, int64_t h, const std::string& name, std::string& error) {
  // The sides are tested first, so the product is only formed from two values already within
  // kMaxSide. The parameters are 64-bit so that callers can pass negative or oversized header
  // values unchanged and have them reported as they stand.
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    error = name + ": image size " + std::to_string(w) + "x" + std::to_string(h) +
            " is outside what the tool reads (1 to " + std::to_string(kMaxSide) + " per side, at most " +
            std::to_string(kMaxPixels) + " pixels)";
    return false;
  }
  return true;
}

// ---- BMP ----------------------------------------------------------------

// Position and width of a contiguous 8-bit colour mask (BI_BITFIELDS).
bool mask_shift(uint32_t mask, int& shift) {
  // A zero mask has no set bit, so the loop below would never stop at a valid shift.
  if (mask == 0) return false;
  shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  // Exactly eight adjacent bits pass: 0x00FF0000 gives shift 16 and leaves 0xFF, while the 5-bit
  // mask 0x7C00 gives shift 10, leaves 0x1F and is refused.
  return (mask >> shift) == 0xFFu;
}

// Handles two separate paths after the shared header checks: 8-bit files are read by the engine
// and then mapped through their palette, while 24-bit and 32-bit files are converted here row by
// row.
bool decode_bmp(const uint8_t* d, size_t size, const std::string& name, GreyImage& out,
                std::string& error) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so all the fixed-offset
  // reads below stay inside the data.
  if (size < 54) {
    error = name + ": truncated BMP header (" + std::to_string(size) + " bytes)";
    return false;
  }
  const uint32_t offset = rd_u32(d + 10);
  const uint32_t info = rd_u32(d + 14);
  if (info < 40 || info > 1024 || 14 + static_cast<size_t>(info) > size) {
    error = name + ": unsupported BMP header (info header of " + std::to_string(info) + " bytes)";
    return false;
  }
  // Both sides are signed in the file. A negative height marks rows stored top to bottom; a
  // negative width is left as it is and refused by size_ok.
  const int64_t w = static_cast<int32_t>(rd_u32(d + 18));
  const int64_t hs = static_cast<int32_t>(rd_u32(d + 22));
  const int bpp = rd_u16(d + 28);
  const uint32_t compression = rd_u32(d + 30);
  // Negated in 64 bits, because the smallest 32-bit height, -2147483648, has no positive 32-bit
  // counterpart.
  const int64_t h = hs < 0 ? -hs : hs;
  if (!size_ok(w, h, name, error)) return false;
  if (bpp == 8) {
    // 8-bit palette bitmaps go through the engine's own reader, which takes
    // the uncompressed, bottom-up, 256-colour layout it writes itself.
    const size_t stride = static_cast<size_t>((w + 3) / 4 * 4);
    // 1078 is 54 header bytes plus 256 palette entries of 4 bytes. The size check and the palette
    // loop below both rely on this fixed layout.
    if (hs < 0 || compression != 0 || offset != 1078 || info != 40) {
      error = name + ": unsupported 8-bit BMP layout (needs an uncompressed, bottom-up file with a "
                     "256-entry palette)";
      return false;
    }
    if (size < 1078 + stride * static_cast<size_t>(h)) {
      error = name + ": truncated BMP (" + std::to_string(size) + " bytes, the header promises " +
              std::to_string(1078 + stride * static_cast<size_t>(h)) + ")";
      return false;
    }
    // The length-checked reader leaves the caller's bytes as they are and
    // reads nothing past size.
    unsigned ew = 0, eh = 0;
    // The buffer must have its full size before the call, since the reader gets a bare pointer and
    // a length and cannot grow it.
    out.pixels.assign(static_cast<size_t>(w * h), 0);
    if (QMFVReadBitmapChecked(d, size, out.pixels.data(), out.pixels.size(), &ew, &eh) !=
        static_cast<int>(w * h)) {
      error = name + ": the engine's bitmap reader refused this 8-bit BMP (palette of other than 256 "
                     "colours, or compressed)";
      return false;
    }
    // The engine takes the palette index as the grey value; map it through
    // the palette when that is not the plain grey ramp.
    uint8_t lut[256];
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = d + 54 + 4 * i;
      // Palette entries are stored blue, green, red, so the indexes run backwards to give luma red
      // first.
      lut[i] = luma(e[2], e[1], e[0]);
      identity = identity && e[0] == i && e[1] == i && e[2] == i;
    }
    if (!identity)
      for (uint8_t& p : out.pixels) p = lut[p];
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    return true;
  }
  if (bpp != 24 && bpp != 32) {
    error = name + ": unsupported BMP of " + std::to_string(bpp) + " bits per pixel (8, 24 and 32 are read)";
    return false;
  }
  // These defaults suit 32-bit pixels without masks, stored blue, green, red, unused: read as a
  // little-endian number, red sits at bit 16. The 24-bit path does not use them.
  int rs = 16, gs = 8, bs = 0;
  if (compression == 3 && bpp == 32) {
    // The masks follow a 40-byte header, or lie inside a V4/V5 header.
    if (size < 66) {
      error = name + ": truncated BMP colour masks";
      return false;
    }
    // Three 4-byte masks from byte 54 end at byte 66, which is why the size was checked against 66
    // just before. A fourth mask for alpha is not read.
    if (!mask_shift(rd_u32(d + 54), rs) || !mask_shift(rd_u32(d + 58), gs) || !mask_shift(rd_u32(d + 62), bs)) {
      error = name + ": unsupported BMP colour masks";
      return false;
    }
  } else if (compression != 0) {
    error = name + ": unsupported compressed BMP (compression " + std::to_string(compression) + ")";
    return false;
  }
  const size_t bytes = static_cast<size_t>(bpp / 8);
  // Rows are padded to a multiple of 4 bytes: at 24 bits, a width of 5 takes 15 bytes of pixels
  // and a stride of 16.
  const size_t stride = (static_cast<size_t>(w) * bytes + 3) / 4 * 4;
  // The offset is compared first so that size - offset cannot wrap below zero. Dividing by the
  // stride then counts the whole rows that are present, without multiplying header values.
  if (offset > size || (size - offset) / stride < static_cast<size_t>(h)) {
    error = name + ": truncated BMP (" + std::to_string(size) + " bytes, pixel data at " + std::to_string(offset) +
            " needs " + std::to_string(stride * static_cast<size_t>(h)) + ")";
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels.assign(static_cast<size_t>(w * h), 0);
  for (int64_t y = 0; y < h; ++y) {
    // With a positive height the bottom row is stored first, so for a height of 3 output row 0
    // comes from stored row 2.
    const uint8_t* row = d + offset + stride * static_cast<size_t>(hs < 0 ? y : h - 1 - y);
    uint8_t* o = out.pixels.data() + static_cast<size_t>(y * w);
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * bytes;
      if (bpp == 24) {
        o[x] = luma(p[2], p[1], p[0]);
      } else {
        const uint32_t v = rd_u32(p);
        o[x] = luma((v >> rs) & 0xFF, (v >> gs) & 0xFF, (v >> bs) & 0xFF);
      }
    }
  }
  return true;
}

// ---- PNG ----------------------------------------------------------------

struct PngSource {
  const uint8_t* data;
  size_t size;
  // Read position, kept at or below size, so size - pos is the number of bytes left.
  size_t pos;
};

struct PngError {
  std::string message;
};

// Feeds libpng from memory. A request beyond the remaining bytes ends in png_error, which does not
// return, so the copy below it runs only when n bytes are there.
void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > s->size - s->pos) png_error(png, "file is truncated");
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

// Keeps the message in the PngError owned by decode_png, then jumps back to its setjmp. libpng
// requires that an error handler never returns.
void png_on_error(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  e->message = msg;
  png_longjmp(png, 1);
}

// Warnings are dropped without output, and decoding goes on after them.
void png_on_warning(png_structp, png_const_charp) {}

// Asks libpng to transform every accepted colour type into 8-bit samples with one or three
// channels, then reduces three channels to grey with luma. All paths after the read struct exists
// meet at the single destroy call at the end.
bool decode_png(const uint8_t* d, size_t size, const std::string& name, GreyImage& out, std::string& error) {
  PngError perr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &perr, png_on_error, png_on_warning);
  if (png == nullptr) {
    error = name + ": out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  PngSource src{d, size, 0};
  std::vector<uint8_t> buf;
  std::vector<png_bytep> rows;
  // Declared before setjmp so that nothing with a destructor is skipped.
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  volatile bool ok = false;  // set after setjmp, read after a longjmp
  if (info == nullptr) {
    error = name + ": out of memory";
  } else if (setjmp(png_jmpbuf(png))) {
    error = name + ": unreadable PNG (" + perr.message + ")";
  } else {
    png_set_read_fn(png, &src, png_read_mem);
    // Refused by libpng's own header check before any pixel buffer exists.
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxSide), static_cast<png_uint_32>(kMaxSide));
    // Caps what libpng may allocate for one chunk at 8388608 bytes, apart from the limits on the
    // image sides.
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    // libpng's limits cover each side only; this adds the limit on the number of pixels.
    if (size_ok(w, h, name, error)) {
      // The transforms work together: 16-bit samples are scaled to 8, packed samples get a byte
      // each, palettes become RGB and alpha is dropped without blending. Low-depth grey also needs
      // its values stretched, because unpacking alone would leave a 1-bit white as 1 and not 255.
      png_set_scale_16(png);
      png_set_packing(png);
      if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
      if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_strip_alpha(png);
      png_set_interlace_handling(png);
      // Must follow the transforms and precede the two queries below, which then describe the
      // converted rows and not the rows as stored.
      png_read_update_info(png, info);
      const size_t channels = png_get_channels(png, info);
      const size_t rowbytes = png_get_rowbytes(png, info);
      // The conversion loop indexes buf as tightly packed pixels, up to 3 * i + 2, so any other
      // channel count or row length is refused.
      if ((channels == 1 || channels == 3) && rowbytes == channels * w) {
        buf.assign(rowbytes * h, 0);
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = buf.data() + rowbytes * y;
        // The whole image is read through row pointers because an interlaced file fills its rows
        // over several passes.
        png_read_image(png, rows.data());
        out.width = static_cast<int>(w);
        out.height = static_cast<int>(h);
        out.pixels.assign(static_cast<size_t>(w) * h, 0);
        for (size_t i = 0; i < out.pixels.size(); ++i)
          out.pixels[i] = channels == 1 ? buf[i] : luma(buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]);
        ok = true;
      } else {
        error = name + ": unsupported PNG pixel layout";
      }
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegError {
  // Must stay the first member: the callbacks receive a pointer to mgr and cast it back to
  // JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int warnings = 0;
};

// Replaces libjpeg's default handler, which would end the process. It must not return, so it jumps
// to the setjmp in decode_jpeg.
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

void jpeg_on_message(j_common_ptr cinfo, int level) {
  // Level -1 is a warning about corrupt data (a truncated file is padded
  // with grey by the decoder): the image is refused rather than half read.
  if (level < 0) ++reinterpret_cast<JpegError*>(cinfo->err)->warnings;
}

bool decode_jpeg(const uint8_t* d, size_t size, const std::string& name, GreyImage& out, std::string& error) {
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  // jpeg_std_error fills in the whole manager, so the two handlers have to be replaced after it.
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_on_error;
  jerr.mgr.emit_message = jpeg_on_message;
  char msg[JMSG_LENGTH_MAX] = {};
  // Set before the decompressor is created, because any libjpeg call from there on may report an
  // error through this jump.
  if (setjmp(jerr.jump)) {
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), msg);
    jpeg_destroy_decompress(&cinfo);
    error = name + ": unreadable JPEG (" + msg + ")";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Comes after jpeg_create_decompress, which sets up cinfo.mem.
  cinfo.mem->max_memory_to_use = 512L << 20;
  // Reads d in place, so the bytes must stay valid until decompression ends.
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!size_ok(cinfo.image_width, cinfo.image_height, name, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    error = name + ": unsupported CMYK JPEG";
    return false;
  }
  // The decoder's grey output is the luma channel (BT.601 weights for RGB).
  cinfo.out_color_space = JCS_GRAYSCALE;
  // The output colour space takes effect only if set between jpeg_read_header and this call, which
  // also settles output_width and output_height.
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  // Each call advances output_scanline. Grey output is one byte per pixel, so a scanline lands
  // directly in its place in out.pixels.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(out.width);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Checked last so that warnings from the header through to the final scanline count. The counter
  // lives in jerr, outside what the destroy call releases.
  if (jerr.warnings > 0) {
    error = name + ": corrupt or truncated JPEG data";
    return false;
  }
  return true;
}

// ---- PGM ----------------------------------------------------------------

// Reads the next whitespace-separated decimal number of a PNM header,
// skipping "#" comments. False when there is none or it exceeds `limit`.
bool pnm_number(const uint8_t* d, size_t size, size_t& pos, int64_t limit, int64_t& v) {
  // Repeats because whitespace and comments can alternate. strchr also matches the terminating
  // zero of its string, so a zero byte is excluded explicitly and does not pass as whitespace.
  for (;;) {
    while (pos < size && std::strchr(" \t\r\n\v\f", d[pos]) != nullptr && d[pos] != 0) ++pos;
    if (pos < size && d[pos] == '#') {
      while (pos < size && d[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  if (pos >= size || d[pos] < '0' || d[pos] > '9') return false;
  v = 0;
  while (pos < size && d[pos] >= '0' && d[pos] <= '9') {
    v = v * 10 + (d[pos++] - '0');
    // Testing after each digit keeps v from overflowing on long digit runs: with a limit of 65535,
    // "70000" fails at its fifth digit. On success pos rests on the first byte after the number.
    if (v > limit) return false;
  }
  return true;
}

// Expects the two signature bytes to have been checked by decode_image. P2 stores the pixels as
// decimal text, P5 as binary.
bool decode_pgm(const uint8_t* d, size_t size, const std::string& name, GreyImage& out, std::string& error) {
  const bool plain = d[1] == '2';
  size_t pos = 2;
  int64_t w = 0, h = 0, maxval = 0;
  if (!pnm_number(d, size, pos, 1LL << 31, w) || !pnm_number(d, size, pos, 1LL << 31, h) ||
      !pnm_number(d, size, pos, 65535, maxval) || maxval < 1) {
    error = name + ": unreadable PGM header";
    return false;
  }
  if (!size_ok(w, h, name, error)) return false;
  const size_t n = static_cast<size_t>(w * h);
  const size_t bytes = maxval > 255 ? 2 : 1;
  // Maps 0..maxval to 0..255 with rounding, after clamping larger values. With maxval 15, 7
  // becomes (1785 + 7) / 15 = 119 and 15 becomes 255.
  auto scale = [&](int64_t v) { return static_cast<uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval); };
  out.pixels.assign(n, 0);
  if (plain) {
    for (size_t i = 0; i < n; ++i) {
      int64_t v = 0;
      if (!pnm_number(d, size, pos, 65535, v)) {
        error = name + ": truncated PGM (" + std::to_string(i) + " of " + std::to_string(n) + " pixels)";
        return false;
      }
      out.pixels[i] = scale(v);
    }
  } else {
    ++pos;  // the single whitespace byte after the maximum value
    // If the data ends right after the maximum value, pos is now size + 1; testing that first
    // keeps size - pos from wrapping.
    if (pos > size || (size - pos) / bytes < n) {
      error = name + ": truncated PGM (" + std::to_string(size) + " bytes)";
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      // Two-byte samples are stored high byte first: 01 2C (hex) is 300.
      const int64_t v = bytes == 1 ? d[pos + i] : (d[pos + 2 * i] << 8 | d[pos + 2 * i + 1]);
      out.pixels[i] = scale(v);
    }
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  return true;
}

}  // namespace

// Goes by content, not by file extension. Each length test comes before the bytes it guards. The
// previous contents of out are lost even on failure.
bool decode_image(const uint8_t* data, size_t size, const std::string& name, GreyImage& out,
                  std::string& error) {
  out = GreyImage();
  bool ok = false;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M')
    ok = decode_bmp(data, size, name, out, error);
  else if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
    ok = decode_png(data, size, name, out, error);
  else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    ok = decode_jpeg(data, size, name, out, error);
  else if (size >= 3 && data[0] == 'P' && (data[1] == '5' || data[1] == '2'))
    ok = decode_pgm(data, size, name, out, error);
  else
    error = name + ": not an image the tool reads (BMP, PNG, JPEG or PGM)";
  // A decoder can fail after it has set the size or some pixels, so a failed call is made to leave
  // an empty image.
  if (!ok) out = GreyImage();
  return ok;
}

bool read_image(const std::string& path, GreyImage& out, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder, not an image";
    return false;
  }
  // stat follows symbolic links, so a link to a regular file is accepted. Pipes and devices are
  // refused because their st_size does not tell how much to read.
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (st.st_size == 0) {
    error = path + ": empty file";
    return false;
  }
  // Checked before the buffer is allocated, since the buffer takes its size from st_size.
  if (st.st_size > kMaxFileBytes) {
    error = path + ": file of " + std::to_string(st.st_size) + " bytes is larger than any image the tool reads";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  const size_t got = std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  // Also catches a file that became shorter between stat and the read.
  if (got != data.size()) {
    error = path + ": read error";
    return false;
  }
  return decode_image(data.data(), data.size(), path, out, error);
}

// Resizes by area averaging, stretching each axis on its own, so proportions are not kept. The
// input must not be empty, since the sum is divided by its pixel count; enlarging works by the
// same rule.
GreyImage fit_image(const GreyImage& in, int width, int height) {
  // Along one axis: output cell k covers [k * n, (k + 1) * n) and source
  // cell i covers [i * m, (i + 1) * m) in units of 1 / (m * n) of the image;
  // the weight is the overlap.
  struct Span {
    std::vector<std::pair<int, int64_t>> cells;
  };
  auto spans = [](int n_in, int n_out) {
    std::vector<Span> s(static_cast<size_t>(n_out));
    for (int k = 0; k < n_out; ++k) {
      const int64_t lo = static_cast<int64_t>(k) * n_in, hi = lo + n_in;
      // Starts at the source cell containing lo and stops at the first one beginning at or after
      // hi. For 3 cells into 2, output 0 covers [0, 3) and takes cell 0 with weight 2 and cell 1
      // with weight 1; output 1 takes cell 1 with 1 and cell 2 with 2.
      for (int64_t i = lo / n_out; i < n_in && i * n_out < hi; ++i) {
        const int64_t a = std::max(lo, i * n_out), b = std::min(hi, (i + 1) * n_out);
        if (b > a) s[static_cast<size_t>(k)].cells.emplace_back(static_cast<int>(i), b - a);
      }
    }
    return s;
  };
  const std::vector<Span> sx = spans(in.width, width), sy = spans(in.height, height);
  GreyImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  // Weights along an axis add up to the input length, 3 in that example, so the products for one
  // output pixel add up to width times height of the input.
  const uint64_t total = static_cast<uint64_t>(in.width) * static_cast<uint64_t>(in.height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint64_t sum = 0;
      for (const auto& [iy, wy] : sy[static_cast<size_t>(y)].cells)
        for (const auto& [ix, wx] : sx[static_cast<size_t>(x)].cells)
          sum += static_cast<uint64_t>(wx) * static_cast<uint64_t>(wy) *
                 in.pixels[static_cast<size_t>(iy) * static_cast<size_t>(in.width) + static_cast<size_t>(ix)];
      // Adding half the total rounds to nearest. A row of 10, 20, 30 shrunk to two pixels gives
      // (40 + 1) / 3 = 13 and (80 + 1) / 3 = 27.
      out.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>((sum + total / 2) / total);
    }
  }
  return out;
}

bool has_image_extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  // A slash after the last dot means the dot belongs to a folder name, as in "a.b/scan".
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "bmp" || ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "pgm";
}

}  // namespace qmfvcli

namespace qmfvcli {

// Writes 8-bit grey from tightly packed rows of width bytes. Opening the file truncates an
// existing one, so its old content is gone even if encoding then fails.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // set after setjmp, read after a longjmp
  // setjmp is reached only once both structs exist; a libpng error returns here with a nonzero
  // value, skips the block and leaves ok false.
  if (png != nullptr && info != nullptr && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * static_cast<size_t>(width)));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // fclose stands first so the file is closed on every path. Its result counts because buffered
  // data may fail to reach the disk only at that point.
  const bool written = (std::fclose(f) == 0) && ok;
  if (!written) error = "cannot write " + path;
  return written;
}

}  // namespace qmfvcli
