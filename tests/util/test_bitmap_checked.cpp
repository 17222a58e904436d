// The length-checked bitmap reader: bytes from outside with their length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"
#include "util/bytes.h"

namespace {

class BitmapCheckedTest : public qmfvtest::TempDirTest {};

// The bytes of a bitmap file of a w x h ramp, as WriteBitmap writes it.
std::vector<uint8_t> bitmap_bytes(unsigned w, unsigned h, std::vector<uint8_t>* pixels) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 13 + 5);
  EXPECT_EQ(WriteBitmap(px.data(), w, h, "b.bmp"), static_cast<int>(w * h));
  if (pixels != nullptr) *pixels = px;
  return qmfvtest::read_file("b.bmp");
}

TEST_F(BitmapCheckedTest, ReadsWhatReadBitmapReads) {
  for (unsigned w : {1u, 5u, 320u}) {
    std::vector<uint8_t> px;
    const std::vector<uint8_t> f = bitmap_bytes(w, 3, &px);
    unsigned cw = 0, ch = 0;
    EXPECT_EQ(QMFVReadBitmapChecked(f.data(), f.size(), nullptr, 0, &cw, &ch),
              static_cast<int>(w * 3));
    EXPECT_EQ(cw, w);
    EXPECT_EQ(ch, 3u);
    std::vector<uint8_t> out(px.size(), 0xAA);
    ASSERT_EQ(QMFVReadBitmapChecked(f.data(), f.size(), out.data(), out.size(), &cw, &ch),
              static_cast<int>(w * 3));
    EXPECT_EQ(out, px) << w;
    std::vector<uint8_t> copy = f, plain(px.size());
    unsigned rw = 0, rh = 0;
    EXPECT_EQ(ReadBitmap(copy.data(), plain.data(), &rw, &rh), static_cast<int>(w * 3));
    EXPECT_EQ(plain, out);
  }
}

// Every buffer that cannot hold the rows its header promises is refused
// before a pixel is read; the vectors are exactly as long as the length, so
// the sanitizer build catches any read past them.
TEST_F(BitmapCheckedTest, RefusesShortBuffers) {
  const std::vector<uint8_t> f = bitmap_bytes(8, 8, nullptr);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{53}, size_t{54}, size_t{1077}, size_t{1078},
                     f.size() - 1}) {
    std::vector<uint8_t> t(f.begin(), f.begin() + static_cast<long>(cut));
    std::vector<uint8_t> out(64, 0xAA);
    unsigned w = 7, h = 7;
    EXPECT_EQ(QMFVReadBitmapChecked(t.data(), t.size(), out.data(), out.size(), &w, &h), 0)
        << cut;
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA)) << cut;
    // The size fields are reported once both headers are there.
    EXPECT_EQ(w, cut >= 54 ? 8u : 7u) << cut;
  }
  // A 1078-byte buffer whose header promises 100 x 100 pixels.
  std::vector<uint8_t> header(f.begin(), f.begin() + 1078);
  qmfv::wr_u32(header.data() + 18, 100);
  qmfv::wr_u32(header.data() + 22, 100);
  std::vector<uint8_t> big(100 * 100);
  unsigned w = 0, h = 0;
  EXPECT_EQ(QMFVReadBitmapChecked(header.data(), header.size(), big.data(), big.size(), &w, &h),
            0);
  EXPECT_EQ(w, 100u);
  EXPECT_EQ(h, 100u);
  EXPECT_EQ(QMFVReadBitmapChecked(nullptr, 2000, big.data(), big.size(), &w, &h), 0);
}

TEST_F(BitmapCheckedTest, RefusesSmallOutputAndKeepsBufferConst) {
  std::vector<uint8_t> px;
  const std::vector<uint8_t> f = bitmap_bytes(6, 4, &px);
  ASSERT_EQ(qmfv::rd_u32(f.data() + 46), 0u);  // colours used 0 is accepted as 256
  std::vector<uint8_t> out(23, 0xAA);
  unsigned w = 0, h = 0;
  EXPECT_EQ(QMFVReadBitmapChecked(f.data(), f.size(), out.data(), out.size(), &w, &h), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(23, 0xAA));
  out.assign(24, 0);
  EXPECT_EQ(QMFVReadBitmapChecked(f.data(), f.size(), out.data(), out.size(), &w, &h), 24);
  EXPECT_EQ(out, px);
  // The caller's bytes are not rewritten (ReadBitmap writes 256 back).
  EXPECT_EQ(qmfv::rd_u32(f.data() + 46), 0u);
  // Unsupported formats are refused as ReadBitmap refuses them, sizes reported.
  struct Case {
    const char* what;
    int offset, bytes;
    uint32_t value;
  } const cases[] = {{"24 bits per pixel", 28, 2, 24},
                     {"compressed", 30, 4, 1},
                     {"16 colours", 46, 4, 16},
                     {"not BM", 0, 2, 0x4142}};
  for (const Case& c : cases) {
    std::vector<uint8_t> m = f;
    if (c.bytes == 2)
      qmfv::wr_u16(m.data() + c.offset, static_cast<uint16_t>(c.value));
    else
      qmfv::wr_u32(m.data() + c.offset, c.value);
    w = h = 0;
    EXPECT_EQ(QMFVReadBitmapChecked(m.data(), m.size(), out.data(), out.size(), &w, &h), 0)
        << c.what;
    EXPECT_EQ(w, 6u) << c.what;
    std::vector<uint8_t> copy = m;
    EXPECT_EQ(ReadBitmap(copy.data(), nullptr, &w, &h), 0) << c.what;
  }
}

}  // namespace
