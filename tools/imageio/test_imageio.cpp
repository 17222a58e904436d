// The picture reader: every format back to the pixels written, colour to
// grey, and damaged files refused without reading outside the buffer.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"

namespace {

// Neighbouring pixels differ, and since 37 is odd a row repeats a value only after 256 columns, so
// shifted or padded rows show up in a comparison. Sums wrap at 256: x = 7, y = 0 gives 259, stored
// as 3.
std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
  return p;
}

std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& px, int w, int h, png_uint_32 format) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng just reports the room needed in `size`; the second call fills the
  // buffer and sets `size` to the bytes written. A row stride of 0 means rows packed without gaps,
  // so `px` must hold w * h pixels of `format`.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr));
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::vector<uint8_t> jpeg_bytes(const std::vector<uint8_t>& px, int w, int h, int components) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output itself, so `mem` and `size` describe the finished picture only
  // after jpeg_finish_compress, and the buffer must be freed here once copied.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space and include a quality, so the colour space is set before
  // this call and the quality after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next row
  // of w * components bytes.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + static_cast<size_t>(c.next_scanline) * static_cast<size_t>(w * components));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  std::free(mem);
  return out;
}

TEST(ImageIo, PngGreyReadsBackExactly) {
  const auto px = pattern(33, 17);
  const auto img = qmfvio::decode_grey(png_bytes(px, 33, 17, PNG_FORMAT_GRAY).data(), png_bytes(px, 33, 17, PNG_FORMAT_GRAY).size());
  EXPECT_EQ(img.width, 33);
  EXPECT_EQ(img.height, 17);
  EXPECT_EQ(img.pixels, px);
}

TEST(ImageIo, PngColourOfGreyPixelsStaysGrey) {
  const auto px = pattern(8, 4);
  std::vector<uint8_t> rgb;
  for (uint8_t v : px) rgb.insert(rgb.end(), {v, v, v});
  const auto b = png_bytes(rgb, 8, 4, PNG_FORMAT_RGB);
  EXPECT_EQ(qmfvio::decode_grey(b.data(), b.size()).pixels, px);
}

TEST(ImageIo, JpegGreyAndColour) {
  // Flat 8 x 8 blocks survive the DCT exactly at quality 100.
  const int w = 32, h = 16;
  std::vector<uint8_t> px(w * h);
  // The blocks take the levels 40, 90, 140 and 190; the block at x = 24, y = 8 has (3 + 1) % 4 = 0
  // and is 40 again.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<uint8_t>(40 + 50 * ((x / 8 + y / 8) % 4));
  const auto g = jpeg_bytes(px, w, h, 1);
  const auto img = qmfvio::decode_grey(g.data(), g.size());
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  EXPECT_EQ(img.pixels, px);
  std::vector<uint8_t> rgb;
  for (uint8_t v : px) rgb.insert(rgb.end(), {v, v, v});
  const auto c = jpeg_bytes(rgb, w, h, 3);
  const auto ci = qmfvio::decode_grey(c.data(), c.size());
  ASSERT_EQ(ci.pixels.size(), px.size());
  // Conversion to YCbCr rounds, so colour input may be off by one level where the grey file must
  // match exactly.
  for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(ci.pixels[i], px[i], 1) << i;
}

TEST(ImageIo, PgmBinarySixteenBitAndText) {
  // The explicit length 4 keeps the final zero byte, which a plain C string would drop. Samples
  // are big-endian: 0x8000 is 32768, and 32768 * 255 / 65535 is just over 127.5, hence 128.
  const std::string p16 = std::string("P5 2 1 65535\n") + std::string("\xff\xff\x80\x00", 4);
  const auto a = qmfvio::decode_grey(reinterpret_cast<const uint8_t*>(p16.data()), p16.size());
  EXPECT_EQ(a.pixels, (std::vector<uint8_t>{255, 128}));
  const std::string t = "P2\n# c\n3 1\n10\n0 5 10\n";
  const auto b = qmfvio::decode_grey(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  EXPECT_EQ(b.pixels, (std::vector<uint8_t>{0, 128, 255}));
}

TEST(ImageIo, DamagedFilesAreRefusedAtEveryLength) {
  const auto px = pattern(20, 10);
  const std::vector<std::vector<uint8_t>> files = {png_bytes(px, 20, 10, PNG_FORMAT_GRAY), jpeg_bytes(px, 20, 10, 1)};
  for (const auto& f : files) {
    // A cut-short copy is refused unless it still holds every pixel (a PNG
    // without its end chunk): never decoded to other pixels (a JPEG's
    // missing scan lines are not filled in), never read past its end (the
    // sanitizer build checks).
    for (size_t n = 0; n + 1 < f.size(); ++n) {
      // A separate vector of exactly n bytes lets the sanitizer catch a read at byte n, which a
      // pointer into the whole file would hide.
      std::vector<uint8_t> cut(f.begin(), f.begin() + static_cast<ptrdiff_t>(n));
      try {
        EXPECT_EQ(qmfvio::decode_grey(cut.data(), cut.size()).pixels, px) << n << " bytes";
      } catch (const qmfvio::ImageError&) {
      }
    }
    // The loop above accepts either outcome; half a file lacks pixels for certain, so here the
    // exception is required.
    const std::vector<uint8_t> half(f.begin(), f.begin() + static_cast<ptrdiff_t>(f.size() / 2));
    EXPECT_THROW((void)qmfvio::decode_grey(half.data(), half.size()), qmfvio::ImageError);
  }
  // In order: no bytes, a bare BMP signature, one pixel byte of nine, zero width, zero maxval, an
  // unsupported P number and a foreign format.
  const std::string bad[] = {"", "BM", "P5 3 3 255\n\x01", "P5 0 3 255\n", "P5 3 3 0\n", "P7 1 1 255\n\x01", "GIF89a"};
  for (const std::string& b : bad)
    EXPECT_THROW((void)qmfvio::decode_grey(reinterpret_cast<const uint8_t*>(b.data()), b.size()), qmfvio::ImageError)
        << b;
  EXPECT_THROW((void)qmfvio::read_grey("/nonexistent/picture.png"), qmfvio::ImageError);
}

TEST(ImageIo, BmpRefusesPixelDataPastTheEnd) {
  // An 8-bit BMP header promising 100 x 100 pixels over a file of 1,100 bytes.
  std::vector<uint8_t> b(1100, 0);
  b[0] = 'B';
  b[1] = 'M';
  // Header fields are little-endian: the pixel offset 1078 is stored as 54 and 4. That leaves 22
  // bytes of the 1,100 for the 10,000 promised pixels.
  b[10] = (54 + 1024) & 255;
  b[11] = (54 + 1024) >> 8;
  b[14] = 40;
  b[18] = 100;
  b[22] = 100;
  b[26] = 1;
  b[28] = 8;
  EXPECT_THROW((void)qmfvio::decode_grey(b.data(), b.size()), qmfvio::ImageError);
}

}  // namespace
