// The length-checked vein functions: the same results as the unchecked ones
// on whole sections and templates, refusals for everything that does not fit.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qmfv.h"
#include "vein/patterns.h"

namespace {

// With 1 x 1 blocks the margins kPx and kPy turn a section of 55 x 55 blocks into an image of 55 +
// 2 * 6 = 67 by 55 + 2 * 5 = 65 pixels.
constexpr int kSx = 15, kSy = 16, kPx = 6, kPy = 5;

// Prepared templates are released with std::free, so the unique_ptr can't use its default delete.
struct FreeDeleter {
  void operator()(FvPreparedTemplate* t) const { std::free(t); }
};
using Prepared = std::unique_ptr<FvPreparedTemplate, FreeDeleter>;

// Packs a repeatable 55 x 55 grid with one pixel per block. Each row of 55 bits takes 7 bytes, so
// the section is 8 + 55 * 7 = 393 bytes. Byte 2 is the quality, which packing leaves at 0; the 42
// set here is looked for again in the prepared template. The check is an EXPECT because an ASSERT
// can't be used in a function that returns a value.
std::vector<uint8_t> section(uint64_t seed) {
  const std::vector<uint8_t> grid = veintest::vein_grid(seed, 55, 55, 0, 0, 55, 55, 5);
  std::vector<uint8_t> sec(393);
  EXPECT_EQ(compressFv(grid.data(), sec.data(), 55, 55, 0, 1, 1), 393);
  sec[2] = 42;
  return sec;
}

// A block is a 32-byte header followed by one byte per pixel, so a 67 x 65 image takes 32 + 4355 =
// 4387 bytes. It suits only genuine templates: a negative width or height would turn into a huge
// size_t.
size_t block_size(const FvPreparedTemplate* t) {
  return 32 + static_cast<size_t>(t->width) * static_cast<size_t>(t->height);
}

TEST(VeinChecked, DecompressAgreesAndChecksBothLengths) {
  const std::vector<uint8_t> sec = section(3);
  for (int b : {1, 2}) {
    int w = 0, h = 0;
    // A null output asks only for the size: 67 * 65 = 4355 for b = 1, and (110 + 12) * (110 + 10)
    // = 14640 for b = 2.
    const int n = decompressFv(nullptr, sec.data(), &w, &h, b, b, kPx, kPy);
    ASSERT_GT(n, 0);
    // The filler 7 is neither of the pixel values 0 and 255, so a byte the checked call failed to
    // write would show up in the comparison with want.
    std::vector<uint8_t> want(static_cast<size_t>(n)), got(static_cast<size_t>(n), 7);
    ASSERT_EQ(decompressFv(want.data(), sec.data(), &w, &h, b, b, kPx, kPy), n);
    int cw = 0, ch = 0;
    // A length of 0 is accepted here because nothing is written through a null output; the
    // section's own length still counts.
    EXPECT_EQ(QMFVDecompressFvChecked(nullptr, 0, sec.data(), sec.size(), &cw, &ch, b, b, kPx,
                                      kPy),
              n);
    EXPECT_EQ(QMFVDecompressFvChecked(got.data(), got.size(), sec.data(), sec.size(), &cw, &ch,
                                      b, b, kPx, kPy),
              n);
    EXPECT_EQ(cw, w);
    EXPECT_EQ(ch, h);
    EXPECT_EQ(got, want);
    // One byte short on either side: refused, nothing written.
    std::vector<uint8_t> small(static_cast<size_t>(n) - 1, 7);
    // No real size is -9, so finding it afterwards proves that a refused call leaves width and
    // height alone.
    cw = ch = -9;
    EXPECT_EQ(QMFVDecompressFvChecked(small.data(), small.size(), sec.data(), sec.size(), &cw,
                                      &ch, b, b, kPx, kPy),
              FV_ERR_ARGUMENT);
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 7));
    EXPECT_EQ(cw, -9);
    // 392 bytes, while the header still describes 55 x 55 blocks and so needs 393.
    std::vector<uint8_t> cut(sec.begin(), sec.end() - 1);
    EXPECT_EQ(QMFVDecompressFvChecked(got.data(), got.size(), cut.data(), cut.size(), &cw, &ch,
                                      b, b, kPx, kPy),
              FV_ERR_ARGUMENT);
    EXPECT_EQ(cw, -9);
  }
}

// An 8-byte buffer whose first bytes claim 40 x 40 blocks (the section would
// be 208 bytes), and buffers shorter than the header.
TEST(VeinChecked, HeadersThatClaimMoreThanTheBuffer) {
  // A row of 40 columns takes 5 bytes, which makes the claimed section 8 + 40 * 5 = 208 bytes
  // long.
  const std::vector<uint8_t> claim = {40, 40, 0, 0, 0, 0, 0, 0};
  // Far more than the 52 x 50 = 2600 pixels the claimed image would need, so the refusal can only
  // come from the short input.
  std::vector<uint8_t> out(32768);
  int w = 0, h = 0;
  EXPECT_EQ(QMFVDecompressFvChecked(out.data(), out.size(), claim.data(), claim.size(), &w, &h,
                                    1, 1, kPx, kPy),
            FV_ERR_ARGUMENT);
  // Starts as a non-null pointer so that the nullptr check below proves the refused call cleared
  // it. It is never dereferenced.
  FvPreparedTemplate* t = reinterpret_cast<FvPreparedTemplate*>(&out[0]);
  EXPECT_EQ(QMFVFvPrepareTemplateChecked(claim.data(), claim.size(), kSx, kSy, 1, 1, kPx, kPy,
                                         &t),
            FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(QMFVFvtMatchChecked(claim.data(), claim.size(), claim.data(), claim.size(), kSx, kSy,
                                kPx, kPy),
            FV_MATCH_ERR_ARGUMENT);
  // The buffer really holds 8 bytes and only the length passed is short, so it is that length
  // which must cause the refusal.
  for (size_t len : {size_t{0}, size_t{7}}) {
    const std::vector<uint8_t> empty = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(QMFVDecompressFvChecked(nullptr, 0, empty.data(), len, &w, &h, 1, 1, 0, 0),
              FV_ERR_ARGUMENT)
        << len;
    EXPECT_EQ(QMFVFvPrepareTemplateChecked(empty.data(), len, 1, 1, 1, 1, 3, 3, &t),
              FV_MATCH_ERR_ARGUMENT)
        << len;
  }
  // A zero-block section is whole in 8 bytes.
  const std::vector<uint8_t> empty = {0, 0, 0, 0, 0, 0, 0, 0};
  // With no blocks, just the margins remain: (3 + 3) * (3 + 3) = 36 pixels.
  EXPECT_EQ(QMFVDecompressFvChecked(nullptr, 0, empty.data(), 8, &w, &h, 1, 1, 3, 3), 36);
}

TEST(VeinChecked, PrepareAndMatchAgreeWithTheUncheckedFunctions) {
  const std::vector<uint8_t> a = section(11), b = section(12);
  Prepared pa(fvpreparetemplate(a.data(), kSx, kSy, 1, 1, kPx, kPy));
  Prepared pb(fvpreparetemplate(b.data(), kSx, kSy, 1, 1, kPx, kPy));
  ASSERT_TRUE(pa && pb);
  FvPreparedTemplate* raw = nullptr;
  // A longer buffer is fine: only the section is read.
  std::vector<uint8_t> longer = a;
  // The bytes after the first 393 are filled with 0xFF, so letting them into the image would be
  // likely to make it differ from the one prepared from the exact section.
  longer.resize(701, 0xFF);
  ASSERT_EQ(QMFVFvPrepareTemplateChecked(longer.data(), longer.size(), kSx, kSy, 1, 1, kPx, kPy,
                                         &raw),
            0);
  // Takes ownership before raw is used again: the refused call further down resets raw to nullptr,
  // and the block would otherwise leak.
  Prepared ca(raw);
  EXPECT_EQ(ca->width, pa->width);
  EXPECT_EQ(ca->height, pa->height);
  EXPECT_EQ(ca->count, pa->count);
  EXPECT_EQ(ca->quality, 42);
  EXPECT_EQ(0, std::memcmp(ca->pixels, pa->pixels, static_cast<size_t>(pa->width * pa->height)));
  EXPECT_EQ(QMFVFvPrepareTemplateChecked(a.data(), a.size() - 1, kSx, kSy, 1, 1, kPx, kPy, &raw),
            FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(QMFVFvPrepareTemplateChecked(a.data(), a.size(), kSx, kSy, 1, 1, kPx, kPy, nullptr),
            FV_MATCH_ERR_ARGUMENT);

  // Both orders are computed, so the test doesn't assume that swapping the two templates keeps the
  // score.
  const int want_ab = fvtmatch2(pa.get(), pb.get());
  const int want_ba = fvtmatch2(pb.get(), pa.get());
  EXPECT_EQ(QMFVFvtMatch2Checked(pa.get(), block_size(pa.get()), pb.get(), block_size(pb.get())),
            want_ab);
  EXPECT_EQ(QMFVFvtMatchChecked(a.data(), a.size(), b.data(), b.size(), kSx, kSy, kPx, kPy),
            fvtmatch(a.data(), b.data(), kSx, kSy, kPx, kPy));
  // Expects the score of the prepared templates from the plain sections, which ties the two ways
  // of matching together: preparing first must not change the result.
  EXPECT_EQ(QMFVFvtMatchChecked(b.data(), b.size(), a.data(), a.size(), kSx, kSy, kPx, kPy),
            want_ba);
  // Other block sizes, margins and first two parameters than the constants, to show that the
  // checked function passes each of them on.
  EXPECT_EQ(QMFVFvtMatchBlocksChecked(a.data(), a.size(), b.data(), b.size(), 7, 8, 2, 2, 3, 3),
            fvtmatch_(a.data(), b.data(), 7, 8, 2, 2, 3, 3));
  // A section matched with itself scores 160, the same value the prepared form must give in the
  // next test.
  EXPECT_EQ(QMFVFvtMatchChecked(a.data(), a.size(), a.data(), a.size(), kSx, kSy, kPx, kPy), 160);
  EXPECT_EQ(QMFVFvtMatchChecked(a.data(), a.size(), b.data(), b.size() - 1, kSx, kSy, kPx, kPy),
            FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(QMFVFvtMatchBlocksChecked(a.data(), 7, b.data(), b.size(), kSx, kSy, 1, 1, kPx, kPy),
            FV_MATCH_ERR_ARGUMENT);
}

// Prepared template blocks of a known size: the header's width and height
// must describe an image inside the block.
TEST(VeinChecked, Match2ChecksTheBlockSizes) {
  const std::vector<uint8_t> a = section(21);
  Prepared pa(fvpreparetemplate(a.data(), kSx, kSy, 1, 1, kPx, kPy));
  ASSERT_TRUE(pa);
  const size_t size = block_size(pa.get());
  // A copy exactly as long as the block: any read past it is caught.
  std::vector<uint8_t> copy(size);
  std::memcpy(copy.data(), pa.get(), size);
  const auto* ca = reinterpret_cast<const FvPreparedTemplate*>(copy.data());
  EXPECT_EQ(QMFVFvtMatch2Checked(ca, size, ca, size), 160);
  // Each side is shortened by one byte in turn, since a check on only one of the two sizes would
  // pass a single case.
  EXPECT_EQ(QMFVFvtMatch2Checked(ca, size - 1, ca, size), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(QMFVFvtMatch2Checked(ca, size, ca, size - 1), FV_MATCH_ERR_ARGUMENT);
  // One byte less than the 32-byte header, so the block must be refused whatever its width and
  // height fields say.
  EXPECT_EQ(QMFVFvtMatch2Checked(ca, 31, ca, size), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(QMFVFvtMatch2Checked(nullptr, size, ca, size), FV_MATCH_ERR_ARGUMENT);
  // A header forged to a larger image than the block holds, and a negative one.
  for (int32_t hh : {pa->height + 1, -pa->height}) {
    std::vector<uint8_t> forged = copy;
    reinterpret_cast<FvPreparedTemplate*>(forged.data())->height = hh;
    const auto* f = reinterpret_cast<const FvPreparedTemplate*>(forged.data());
    // The size passed is the true one, so the altered height is the only thing wrong with the
    // block.
    EXPECT_EQ(QMFVFvtMatch2Checked(f, forged.size(), f, forged.size()), FV_MATCH_ERR_ARGUMENT)
        << hh;
  }
}

}  // namespace
