// The qmfv tool's image readers: colour to grey, layouts of every format,
// scaling by area averaging, and refusal of truncated or oversized files
// (the sanitizer build checks that no prefix of a file is read past its end).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image.h"

namespace {

using qmfvcli::decode_image;
using qmfvcli::GreyImage;

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A BMP of `bpp` bits (24 or 32, or 8 with a palette) with the given header fields.
std::vector<uint8_t> bmp(int w, int h, int bpp, const std::vector<uint8_t>& pixels, uint32_t compression = 0,
                         const std::vector<uint32_t>& masks = {}) {
  const size_t palette = bpp == 8 ? 1024 : 0;
  const size_t offset = 54 + palette + masks.size() * 4;
  std::vector<uint8_t> v(offset, 0);
  v[0] = 'B';
  v[1] = 'M';
  put32(v, 10, static_cast<uint32_t>(offset));
  put32(v, 14, 40);
  put32(v, 18, static_cast<uint32_t>(w));
  put32(v, 22, static_cast<uint32_t>(h));
  v[26] = 1;
  v[28] = static_cast<uint8_t>(bpp);
  put32(v, 30, compression);
  if (bpp == 8) put32(v, 46, 256);
  for (size_t i = 0; i < masks.size(); ++i) put32(v, 54 + 4 * i, masks[i]);
  v.insert(v.end(), pixels.begin(), pixels.end());
  return v;
}

bool decode(const std::vector<uint8_t>& data, GreyImage& img, std::string& error) {
  return decode_image(data.data(), data.size(), "test", img, error);
}

TEST(ImageReaders, LumaWeightsKeepGreyAndWeighColours) {
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(qmfvcli::luma(v, v, v), v);
  EXPECT_EQ(qmfvcli::luma(255, 0, 0), 76);   // 0.299 * 255 = 76.2
  EXPECT_EQ(qmfvcli::luma(0, 255, 0), 150);  // 0.587 * 255 = 149.7
  EXPECT_EQ(qmfvcli::luma(0, 0, 255), 29);   // 0.114 * 255 = 29.1
}

TEST(ImageReaders, ColourBitmapsAreReadInRowOrderWithPadding) {
  // 3 x 2, 24-bit: stride 12 (9 bytes and 3 pad), bottom row first, BGR.
  std::vector<uint8_t> px = {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9,   // bottom row: red green blue
                             10, 10, 10, 20, 20, 20, 30, 30, 30, 7, 7, 7};
  GreyImage img;
  std::string error;
  ASSERT_TRUE(decode(bmp(3, 2, 24, px), img, error)) << error;
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{10, 20, 30, 76, 150, 29}));
  // Top-down (negative height) 32-bit with masks R=0xFF, G=0xFF00, B=0xFF0000.
  std::vector<uint8_t> px32 = {255, 0, 0, 0, 0, 255, 0, 0};
  ASSERT_TRUE(decode(bmp(2, -1, 32, px32, 3, {0xFF, 0xFF00, 0xFF0000}), img, error)) << error;
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{76, 150}));
  // Masks that are not 8 contiguous bits are refused.
  EXPECT_FALSE(decode(bmp(2, 1, 32, px32, 3, {0xF0F, 0xFF00, 0xFF0000}), img, error));
}

TEST(ImageReaders, PaletteBitmapsMapThroughTheirPalette) {
  std::vector<uint8_t> px = {1, 2, 0, 0};  // 2 x 1, stride 4
  std::vector<uint8_t> file = bmp(2, 1, 8, px);
  for (int i = 0; i < 256; ++i) file[54 + 4 * i] = file[55 + 4 * i] = file[56 + 4 * i] = static_cast<uint8_t>(i);
  GreyImage img;
  std::string error;
  ASSERT_TRUE(decode(file, img, error)) << error;
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{1, 2}));  // the grey ramp: indices are grey values
  file[54 + 4 * 1 + 2] = 255;  // entry 1 pure red (B, G, R order)
  file[54 + 4 * 1 + 0] = file[54 + 4 * 1 + 1] = 0;
  ASSERT_TRUE(decode(file, img, error)) << error;
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{76, 2}));
}

TEST(ImageReaders, PgmScalesItsMaximumValue) {
  const std::string plain = "P2\n# c\n3 1\n1000\n0 500 1000\n";
  GreyImage img;
  std::string error;
  ASSERT_TRUE(decode(std::vector<uint8_t>(plain.begin(), plain.end()), img, error)) << error;
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{0, 128, 255}));
  std::string bin = "P5 2 1 65535\n";
  bin += std::string("\xFF\xFF\x80\x80", 4);
  ASSERT_TRUE(decode(std::vector<uint8_t>(bin.begin(), bin.end()), img, error)) << error;
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{255, 128}));
}

std::vector<uint8_t> jpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w));
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(x * 4 + c.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> v(out, out + size);
  std::free(out);
  return v;
}

TEST(ImageReaders, JpegDecodesCloseToItsSource) {
  GreyImage img;
  std::string error;
  ASSERT_TRUE(decode(jpeg(48, 32), img, error)) << error;
  ASSERT_EQ(img.width, 48);
  ASSERT_EQ(img.height, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) EXPECT_NEAR(img.pixels[static_cast<size_t>(y * 48 + x)], x * 4 + y, 3);
}

// Every proper prefix of a valid file is refused, with a message, and never
// read past its end.
TEST(ImageReaders, EveryTruncationIsRefused) {
  std::vector<uint8_t> px24(12 * 4, 100);
  const std::string pgm = "P5\n5 4\n255\n" + std::string(20, 'x');
  const std::vector<std::vector<uint8_t>> files = {bmp(3, 4, 24, px24), bmp(5, 4, 8, std::vector<uint8_t>(32, 3)),
                                                   std::vector<uint8_t>(pgm.begin(), pgm.end()), jpeg(40, 24)};
  for (const std::vector<uint8_t>& f : files) {
    GreyImage img;
    std::string error;
    ASSERT_TRUE(decode(f, img, error)) << error;
    for (size_t n = 0; n < f.size(); ++n) {
      std::vector<uint8_t> prefix(f.begin(), f.begin() + static_cast<long>(n));  // exact-size buffer for ASan
      error.clear();
      EXPECT_FALSE(decode_image(prefix.data(), prefix.size(), "cut", img, error)) << "prefix " << n;
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(img.pixels.empty());
    }
  }
}

TEST(ImageReaders, OversizedHeadersAreRefusedBeforeAllocating) {
  GreyImage img;
  std::string error;
  for (int bpp : {8, 24, 32}) {
    std::vector<uint8_t> f = bmp(100000, 100000, bpp, {});
    EXPECT_FALSE(decode(f, img, error));
    EXPECT_NE(error.find("100000x100000"), std::string::npos) << error;
  }
  std::vector<uint8_t> wide = bmp(40000, 1, 24, {});  // one side over the limit
  EXPECT_FALSE(decode(wide, img, error));
  std::vector<uint8_t> zero = bmp(0, 5, 24, {});
  EXPECT_FALSE(decode(zero, img, error));
}

TEST(ImageReaders, FitAveragesCoveredAreas) {
  GreyImage in{3, 1, {0, 90, 180}};
  // Two output cells of 1.5 source pixels: (0 + 0.5 * 90) / 1.5 and (0.5 * 90 + 180) / 1.5.
  EXPECT_EQ(qmfvcli::fit_image(in, 2, 1).pixels, (std::vector<uint8_t>{30, 150}));
  GreyImage sq{2, 2, {10, 20, 30, 41}};
  EXPECT_EQ(qmfvcli::fit_image(sq, 1, 1).pixels, (std::vector<uint8_t>{25}));  // 25.25 rounded
  GreyImage one{1, 1, {77}};
  EXPECT_EQ(qmfvcli::fit_image(one, 4, 3).pixels, std::vector<uint8_t>(12, 77));
}

}  // namespace
