#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Writes a recognisable pattern into n bytes.
void pattern(void* p, uint32_t n, uint8_t seed) {
  auto* b = static_cast<uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
}

bool has_pattern(const void* p, uint32_t n, uint8_t seed) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] != static_cast<uint8_t>(seed + i * 13)) return false;
  return true;
}

TEST(Memory, PlainAllocators) {
  void* p = reinterpret_cast<void*>(1);
  NAlloc(64, &p);
  ASSERT_NE(p, nullptr);
  pattern(p, 64, 1);
  NReAlloc(&p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(has_pattern(p, 64, 1));
  NReAlloc(&p, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(has_pattern(p, 16, 1));
  // Size 0 releases (the leak checker sees a leak otherwise) and leaves null.
  NReAlloc(&p, 0);
  EXPECT_EQ(p, nullptr);
  // A null block is allocated.
  NReAlloc(&p, 8);
  ASSERT_NE(p, nullptr);
  NFree(p);

  NCAlloc(300, &p);
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> zero(300, 0);
  EXPECT_EQ(0, std::memcmp(p, zero.data(), 300));
  NFree(p);
  NFree(nullptr);
  // A null out-pointer allocates nothing (the leak checker would notice).
  NAlloc(10, nullptr);
  NCAlloc(10, nullptr);
}

TEST(Memory, CopyMoveFillCompare) {
  uint8_t a[16], b[16];
  pattern(a, 16, 5);
  std::memset(b, 0, 16);
  NCopy(b, a, 16);
  EXPECT_TRUE(has_pattern(b, 16, 5));
  NMove(a + 3, a, 10);  // overlapping
  EXPECT_TRUE(has_pattern(a + 3, 10, 5));
  NFill(b + 2, 0x5A, 4);
  EXPECT_EQ(b[1], static_cast<uint8_t>(5 + 13));
  for (int i = 2; i < 6; ++i) EXPECT_EQ(b[i], 0x5A);
  EXPECT_EQ(b[6], static_cast<uint8_t>(5 + 6 * 13));

  int32_t r = 99;
  const uint8_t x[3] = {1, 2, 3}, y[3] = {1, 2, 4};
  NCompare(x, y, 3, &r);
  EXPECT_LT(r, 0);
  NCompare(y, x, 3, &r);
  EXPECT_GT(r, 0);
  NCompare(x, y, 2, &r);
  EXPECT_EQ(r, 0);
  // Count 0 touches neither pointer (the sanitizer flags null into memcpy).
  r = 99;
  NCompare(nullptr, nullptr, 0, &r);
  EXPECT_EQ(r, 0);
  NCopy(nullptr, nullptr, 0);
  NMove(nullptr, nullptr, 0);
  NFill(nullptr, 1, 0);
}

// Each row fill writes exactly count elements: checked with sentinels on both
// sides, at every count up to 19 and at an odd element position (so 16-bit
// rows start off a 4-byte boundary).
template <class T, class F>
void check_row_fill(F fill, T value, T sentinel) {
  for (uint32_t count = 0; count < 20; ++count) {
    for (uint32_t start : {1u, 2u}) {
      std::vector<T> row(count + 4, sentinel);
      fill(row.data() + start, value, count);
      for (uint32_t i = 0; i < row.size(); ++i) {
        const bool inside = i >= start && i < start + count;
        const T want = inside ? value : sentinel;
        EXPECT_EQ(std::memcmp(&row[i], &want, sizeof(T)), 0)
            << "count " << count << " start " << start << " element " << i;
      }
    }
  }
}

TEST(Memory, RowFillsWriteExactlyCountElements) {
  check_row_fill<uint8_t>(NFillByteRow, 0xA5, 0x11);
  check_row_fill<int8_t>(NFillSByteRow, -3, 7);
  check_row_fill<char>(NFillCharRow, 'x', '.');
  check_row_fill<char>(NFillACharRow, 'y', '.');
  check_row_fill<uint16_t>(NFillUShortRow, 0xBEEF, 0x1111);
  check_row_fill<int16_t>(NFillShortRow, -2, 5);
  check_row_fill<uint32_t>(NFillUIntRow, 0xDEADBEEFu, 1);
  check_row_fill<int32_t>(NFillIntRow, -7, 1);
  check_row_fill<int32_t>(NFillBoolRow, 1, 0);
  check_row_fill<uint64_t>(NFillULongRow, 0x0123456789ABCDEFull, 2);
  check_row_fill<int64_t>(NFillLongRow, -9, 2);
  check_row_fill<float>(NFillFloatRow, -1.5f, 0.25f);
  check_row_fill<double>(NFillDoubleRow, 3.125, -0.5);
}

TEST(Memory, RowFillsTakeTheLowBitsOfAnInteger) {
  // A C caller passes an int; the element type keeps its low bits.
  const int v = 0x12345;
  uint8_t b[2] = {0, 0};
  NFillByteRow(b, static_cast<uint8_t>(v), 2);
  EXPECT_EQ(b[0], 0x45);
  uint16_t s[3] = {0, 0, 0};
  NFillUShortRow(s, static_cast<uint16_t>(v), 3);
  EXPECT_EQ(s[2], 0x2345);
}

uint32_t effective_alignment(uint32_t a) { return a > 8 ? a : 8; }

// The layout every aligned block must have: P + F on the alignment, the header
// base P - pad on 8, the header inside the block at least 16 bytes above the
// start, the whole data range writable (the sanitizer checks the bounds) and
// the recorded size equal to the request.
void check_block(void* p, uint32_t size, uint32_t alignment, uint32_t offset) {
  const uint32_t ea = effective_alignment(alignment);
  const uintptr_t pad = (0u - offset) & 7u;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((addr(p) + offset) % ea, 0u) << "size " << size << " align " << alignment << " off "
                                         << offset;
  const uintptr_t base = addr(p) - pad;
  EXPECT_EQ(base % 8, 0u);
  const uintptr_t start = addr(NAlignedGetStartPointer(p));
  EXPECT_LE(start + 16, base);
  // Slack below the header is less than one alignment step.
  EXPECT_LT(base - 16 - start, ea);
  EXPECT_EQ(NAlignedGetDataSize(p), size);
  if (size != 0) {
    std::memset(p, 0xC3, size);
    // Writing the data must not disturb the header.
    EXPECT_EQ(addr(NAlignedGetStartPointer(p)), start);
    EXPECT_EQ(NAlignedGetDataSize(p), size);
  }
}

TEST(AlignedBlocks, AlignmentAndHeaderOverSizesAndOffsets) {
  for (uint32_t alignment : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 64u, 256u, 4096u}) {
    for (uint32_t offset : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 100u, 4095u, 65537u,
                            0xFFFFFFFFu}) {
      for (uint32_t size : {0u, 1u, 7u, 8u, 33u, 1000u, 70000u}) {
        void* p = nullptr;
        NAlignedOffsetAlloc(size, alignment, offset, &p);
        check_block(p, size, alignment, offset);
        NAlignedFree(p);

        void* z = nullptr;
        NAlignedOffsetCAlloc(size, alignment, offset, &z);
        ASSERT_NE(z, nullptr);
        std::vector<uint8_t> zero(size, 0);
        if (size != 0) {
          EXPECT_EQ(std::memcmp(z, zero.data(), size), 0);
        }
        check_block(z, size, alignment, offset);
        NAlignedFree(z);
      }
    }
  }
}

TEST(AlignedBlocks, HeaderPositionForSmallOffsets) {
  void* p = nullptr;
  NAlignedOffsetAlloc(40, 16, 0, &p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % 16, 0u);  // offset 0: the header base is P itself
  EXPECT_LE(addr(NAlignedGetStartPointer(p)) + 16, addr(p));
  NAlignedFree(p);

  NAlignedOffsetAlloc(40, 16, 3, &p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((addr(p) + 3) % 16, 0u);
  EXPECT_EQ((addr(p) - 5) % 8, 0u);  // offset 3: pad 5
  EXPECT_LE(addr(NAlignedGetStartPointer(p)) + 16, addr(p) - 5);
  EXPECT_EQ(NAlignedGetDataSize(p), 40u);
  NAlignedFree(p);

  NAlignedOffsetAlloc(40, 16, 4, &p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((addr(p) + 4) % 16, 0u);
  NAlignedFree(p);
}

TEST(AlignedBlocks, RefusedRequestsGiveNull) {
  struct Case {
    uint32_t size, alignment, offset;
  };
  const Case cases[] = {
      {0xFFFFFFF0u, 16, 0},          // block size would wrap to 15 bytes
      {0xFFFFFFFFu, 0, 0},           // wraps with the 8-byte minimum too
      {0xFFFFFFE2u, 8, 1},           // + pad 7 + mask 7 + header 16 = 2^32
      {0x80000000u, 0x80000000u, 0}, // alignment slack pushes it over
      {64, 3, 0},                    // not a power of two
      {64, 12, 4},
      {64, 24, 0},
      {64, 0x80000001u, 0},
  };
  for (const Case& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    NAlignedOffsetAlloc(c.size, c.alignment, c.offset, &p);
    EXPECT_EQ(p, nullptr) << c.size << " " << c.alignment;
    p = reinterpret_cast<void*>(1);
    NAlignedOffsetCAlloc(c.size, c.alignment, c.offset, &p);
    EXPECT_EQ(p, nullptr) << c.size << " " << c.alignment;
  }
  // A refused re-allocation releases the old block (the leak checker would
  // see it otherwise) and leaves null.
  void* p = nullptr;
  NAlignedOffsetAlloc(32, 16, 0, &p);
  ASSERT_NE(p, nullptr);
  NAlignedOffsetReAlloc(0xFFFFFFF0u, 16, 0, &p);
  EXPECT_EQ(p, nullptr);
  NAlignedFree(nullptr);
  EXPECT_EQ(NAlignedGetStartPointer(nullptr), nullptr);
  EXPECT_EQ(NAlignedGetDataSize(nullptr), 0u);
}

TEST(AlignedBlocks, ReAllocCopiesTheSmallerSize) {
  struct Case {
    uint32_t from, to, copied;
  };
  for (const Case& c : {Case{100, 40, 40}, Case{40, 100, 40}, Case{64, 64, 64}}) {
    void* p = nullptr;
    NAlignedOffsetAlloc(c.from, 32, 5, &p);
    ASSERT_NE(p, nullptr);
    pattern(p, c.from, 9);
    NAlignedOffsetReAlloc(c.to, 64, 3, &p);  // alignment and offset may change
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(has_pattern(p, c.copied, 9)) << c.from << " -> " << c.to;
    check_block(p, c.to, 64, 3);
    NAlignedFree(p);
  }
  // To 0: released, null.
  void* p = nullptr;
  NAlignedOffsetAlloc(10, 0, 0, &p);
  NAlignedOffsetReAlloc(0, 0, 0, &p);
  EXPECT_EQ(p, nullptr);
  // From null: a plain allocation.
  NAlignedOffsetReAlloc(24, 16, 0, &p);
  check_block(p, 24, 16, 0);
  NAlignedFree(p);
}

}  // namespace
