#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"
#include "vein/match.h"
#include "vein/patterns.h"
#include "vein/reference.h"

namespace {

// The engine's matching settings.
constexpr int kSx = 15, kSy = 16, kPx = 6, kPy = 5;

struct FreeDeleter {
  void operator()(FvPreparedTemplate* t) const { std::free(t); }
};
using Prepared = std::unique_ptr<FvPreparedTemplate, FreeDeleter>;

// A section of 55 x 55 blocks whose block (x, y) is grid[y * 55 + x].
std::vector<uint8_t> section_of(const std::vector<uint8_t>& grid, int n = 55) {
  std::vector<uint8_t> sec(static_cast<size_t>(8 + n * ((n + 7) / 8)));
  EXPECT_EQ(compressFv(grid.data(), sec.data(), n, n, 0, 1, 1), static_cast<int>(sec.size()));
  return sec;
}

// grid shifted by (tx, ty) blocks, with blank blocks coming in.
std::vector<uint8_t> shifted(const std::vector<uint8_t>& grid, int tx, int ty, int n = 55) {
  std::vector<uint8_t> out(grid.size(), 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int sx = x - tx, sy = y - ty;
      if (sx >= 0 && sy >= 0 && sx < n && sy < n) out[y * n + x] = grid[sy * n + sx];
    }
  return out;
}

veinref::Match reference_match(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                               int sx = kSx, int sy = kSy, int bw = 1, int bh = 1, int px = kPx,
                               int py = kPy) {
  return veinref::match(veinref::unpack(a.data(), sx, sy, bw, bh, px, py),
                        veinref::unpack(b.data(), sx, sy, bw, bh, px, py));
}

TEST(VeinPrepare, EngineGeometry) {
  std::vector<uint8_t> sec = section_of(veintest::vein_grid(1, 55, 55, 0, 0, 55, 55, 6));
  sec[2] = 123;
  Prepared t(fvpreparetemplate(sec.data(), kSx, kSy, 1, 1, kPx, kPy));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 67);
  EXPECT_EQ(t->height, 65);
  EXPECT_EQ(t->shiftX, kSx);
  EXPECT_EQ(t->shiftY, kSy);
  EXPECT_EQ(t->quality, 123);
  EXPECT_EQ(t->pixels, reinterpret_cast<unsigned char*>(t.get()) + 32);
  veinref::Unpacked u = veinref::unpack(sec.data(), kSx, kSy, 1, 1, kPx, kPy);
  EXPECT_EQ(0, std::memcmp(t->pixels, u.px.data(), 67 * 65));
  EXPECT_EQ(t->count, u.count);
  EXPECT_GT(t->count, 50);
  // The counted window is x 15..50, y 16..47: pixels just outside are not counted.
  std::vector<uint8_t> one(55 * 55, 0);
  one[(47 - kPy) * 55 + (50 - kPx)] = 255;  // image (50, 47): inside
  one[(30 - kPy) * 55 + (51 - kPx)] = 255;  // image (51, 30): outside
  one[(48 - kPy) * 55 + (30 - kPx)] = 255;  // image (30, 48): outside
  one[(30 - kPy) * 55 + (14 - kPx)] = 255;  // image (14, 30): outside
  one[(15 - kPy) * 55 + (30 - kPx)] = 255;  // image (30, 15): outside
  std::vector<uint8_t> s1 = section_of(one);
  Prepared t1(fvpreparetemplate(s1.data(), kSx, kSy, 1, 1, kPx, kPy));
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(t1->count, 1);
}

TEST(VeinMatch, IdenticalSectionsScore160) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    std::vector<uint8_t> sec = section_of(veintest::vein_grid(seed, 55, 55, 0, 0, 55, 55, 6));
    EXPECT_EQ(fvtmatch(sec.data(), sec.data(), kSx, kSy, kPx, kPy), 160) << seed;
    const veinref::Match m = reference_match(sec, sec);
    EXPECT_EQ(m.score, 160);
    EXPECT_EQ(m.fx, kSx);  // the zero offset, off the even coarse grid
    EXPECT_EQ(m.fy, kSy);
    EXPECT_EQ(m.best, 0);
  }
}

// A pattern and its copy shifted by known offsets: the search finds the
// offset (sx + tx, sy + ty) with no mismatch, and the score is 160. The
// pattern fills the part of B's compared window that stays inside A's grid
// after the shift (blocks 9..45 and 11..43 of the 55 x 55 grid), with thick
// lines like veins, so that neighbouring offsets differ little and the
// coarse stage lands next to the true offset.
TEST(VeinMatch, KnownShiftsAreFound) {
  const int shifts[][2] = {{0, 0},  {1, 0},   {0, 1},  {1, 1},    {3, -2},  {-5, 7},
                           {-1, -1}, {7, -9}, {9, 11}, {-9, -11}, {-15, 0}, {14, 0},
                           {0, -16}, {0, 16}, {-15, -16}, {14, 16}, {-12, 13}};
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    for (const auto& s : shifts) {
      const int tx = s[0], ty = s[1];
      const int x0 = std::max(9, -tx), x1 = std::min(46, 55 - tx);
      const int y0 = std::max(11, -ty), y1 = std::min(44, 55 - ty);
      std::vector<uint8_t> b = veintest::vein_grid(seed, 55, 55, x0, y0, x1, y1, 8);
      std::vector<uint8_t> a = shifted(b, tx, ty);
      std::vector<uint8_t> sa = section_of(a), sb = section_of(b);
      const veinref::Match m = reference_match(sa, sb);
      EXPECT_EQ(m.fx, kSx + tx) << "seed " << seed << " shift " << tx << "," << ty;
      EXPECT_EQ(m.fy, kSy + ty) << "seed " << seed << " shift " << tx << "," << ty;
      EXPECT_EQ(m.best, 0);
      EXPECT_EQ(fvtmatch(sa.data(), sb.data(), kSx, kSy, kPx, kPy), 160)
          << "seed " << seed << " shift " << tx << "," << ty;
    }
  }
}

// The packed search against the byte-by-byte one on many pairs: related
// (shifted, with noise), unrelated, sparse, dense, both orders, other block
// sizes and shifts, and window rows of one and of two machine words.
TEST(VeinMatch, MatchesReference) {
  qmfvtest::Rng rng(17);
  struct Geo {
    int sx, sy, bw, bh, px, py;
  };
  const Geo geos[] = {{15, 16, 1, 1, 6, 5}, {3, 2, 1, 1, 0, 0},   {20, 20, 1, 1, 6, 5},
                      {15, 16, 2, 2, 6, 5}, {15, 16, 2, 1, 6, 5}, {32, 31, 1, 1, 6, 5},
                      {1, 1, 1, 1, 0, 0},   {10, 10, 3, 3, 0, 0}};
  for (int iter = 0; iter < 200; ++iter) {
    const Geo& g = geos[iter % 8];
    std::vector<uint8_t> b = veintest::vein_grid(iter, 55, 55, 0, 0, 55, 55, 2 + iter % 7);
    std::vector<uint8_t> a;
    switch (iter % 4) {
      case 0:
        a = veintest::vein_grid(iter + 5000, 55, 55, 0, 0, 55, 55, 5);
        break;
      case 1:
        a = shifted(b, static_cast<int>(rng.below(9)) - 4, static_cast<int>(rng.below(9)) - 4);
        for (auto& p : a)
          if (rng.below(20) == 0) p = static_cast<uint8_t>(255 - p);
        break;
      case 2:
        a.assign(b.size(), 0);
        for (auto& p : a) p = rng.below(2) ? 255 : 0;
        break;
      default:
        a = shifted(b, static_cast<int>(rng.below(31)) - 15, static_cast<int>(rng.below(33)) - 16);
        break;
    }
    std::vector<uint8_t> sa = section_of(a), sb = section_of(b);
    Prepared ta(fvpreparetemplate(sa.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py));
    Prepared tb(fvpreparetemplate(sb.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py));
    ASSERT_NE(ta, nullptr) << iter;
    ASSERT_NE(tb, nullptr) << iter;
    const int want = reference_match(sa, sb, g.sx, g.sy, g.bw, g.bh, g.px, g.py).score;
    EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), want) << "iter " << iter;
    EXPECT_EQ(fvtmatch2(tb.get(), ta.get()),
              reference_match(sb, sa, g.sx, g.sy, g.bw, g.bh, g.px, g.py).score)
        << "iter " << iter;
    EXPECT_EQ(fvtmatch_(sa.data(), sb.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py), want);
  }
}

// Images a host built itself with values other than 0 and 255 still compare
// pixel by pixel.
TEST(VeinMatch, HostImagesWithOtherValues) {
  std::vector<uint8_t> sa = section_of(veintest::vein_grid(3, 55, 55, 0, 0, 55, 55, 6));
  std::vector<uint8_t> sb = section_of(veintest::vein_grid(4, 55, 55, 0, 0, 55, 55, 6));
  Prepared ta(fvpreparetemplate(sa.data(), kSx, kSy, 1, 1, kPx, kPy));
  Prepared tb(fvpreparetemplate(sb.data(), kSx, kSy, 1, 1, kPx, kPy));
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  veinref::Unpacked ua = veinref::unpack(sa.data(), kSx, kSy, 1, 1, kPx, kPy);
  veinref::Unpacked ub = veinref::unpack(sb.data(), kSx, kSy, 1, 1, kPx, kPy);
  qmfvtest::Rng rng(8);
  for (int i = 0; i < 67 * 65; ++i)
    if (ua.px[i] != 0 && rng.below(3) == 0) ta->pixels[i] = ua.px[i] = 1;
  EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), veinref::match(ua, ub).score);
  EXPECT_EQ(fvtmatch2(tb.get(), ta.get()), veinref::match(ub, ua).score);
}

// Against an empty section the mismatch is at least the other pattern, so
// the score is -40 or lower; two empty sections have nothing to compare.
TEST(VeinMatch, EmptySections) {
  std::vector<uint8_t> empty = section_of(std::vector<uint8_t>(55 * 55, 0));
  std::vector<uint8_t> full = section_of(veintest::vein_grid(9, 55, 55, 0, 0, 55, 55, 6));
  EXPECT_LE(fvtmatch(empty.data(), full.data(), kSx, kSy, kPx, kPy), -40);
  EXPECT_LE(fvtmatch(full.data(), empty.data(), kSx, kSy, kPx, kPy), -40);
  EXPECT_EQ(fvtmatch(empty.data(), empty.data(), kSx, kSy, kPx, kPy), 0);
  // Veins only outside both counted windows: still no pattern to compare.
  std::vector<uint8_t> rim(55 * 55, 0);
  for (int x = 0; x < 55; ++x) rim[x] = 255;
  std::vector<uint8_t> s = section_of(rim);
  EXPECT_EQ(fvtmatch(s.data(), s.data(), kSx, kSy, kPx, kPy), 0);
}

// The score is truncated toward zero. With an empty A every offset
// disagrees on exactly B's vein pixels in its compared window (V), and nA is
// 0, so the score is 160 - 200 V / nB with nB the stored count.
TEST(VeinMatch, ScoreTruncatesTowardZero) {
  std::vector<uint8_t> bgrid(55 * 55, 0);
  // 69 vein pixels inside B's counted window.
  for (int i = 0; i < 69; ++i) bgrid[(20 + i / 23) * 55 + 15 + i % 23] = 255;
  std::vector<uint8_t> sa = section_of(std::vector<uint8_t>(55 * 55, 0));
  std::vector<uint8_t> sb = section_of(bgrid);
  Prepared ta(fvpreparetemplate(sa.data(), kSx, kSy, 1, 1, kPx, kPy));
  Prepared tb(fvpreparetemplate(sb.data(), kSx, kSy, 1, 1, kPx, kPy));
  ASSERT_EQ(tb->count, 69);
  EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), -40);
  tb->count = 80;  // 160 - 172.5 = -12.5
  EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), -12);
  tb->count = 138;  // 160 - 100 = 60 exactly
  EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), 60);
  tb->count = 137;  // 160 - 100.73 = 59.27
  EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), 59);
  tb->count = 70;  // 160 - 197.14 = -37.14
  EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), -37);
}

// Only A is shifted and nB is fixed, so the order can change the score;
// each order agrees with the reference.
TEST(VeinMatch, OrderMatters) {
  bool differs = false;
  for (uint64_t seed = 1; seed <= 20 && !differs; ++seed) {
    std::vector<uint8_t> sa = section_of(veintest::vein_grid(seed, 55, 55, 0, 0, 55, 55, 6));
    std::vector<uint8_t> sb = section_of(veintest::vein_grid(seed + 100, 55, 55, 0, 0, 55, 55, 6));
    const int ab = fvtmatch(sa.data(), sb.data(), kSx, kSy, kPx, kPy);
    const int ba = fvtmatch(sb.data(), sa.data(), kSx, kSy, kPx, kPy);
    EXPECT_EQ(ab, reference_match(sa, sb).score);
    EXPECT_EQ(ba, reference_match(sb, sa).score);
    differs = ab != ba;
  }
  EXPECT_TRUE(differs);
}

TEST(VeinPrepare, RefusesBadSectionsAndSettings) {
  std::vector<uint8_t> good = section_of(veintest::vein_grid(2, 55, 55, 0, 0, 55, 55, 4));
  struct Case {
    const char* what;
    int byte, value;  // section byte to change (-1: none)
    int sx, sy, bw, bh, px, py;
  };
  const Case cases[] = {
      {"shift x 0", -1, 0, 0, kSy, 1, 1, kPx, kPy},
      {"shift y 0", -1, 0, kSx, 0, 1, 1, kPx, kPy},
      {"shift x half the width", -1, 0, 33, kSy, 1, 1, kPx, kPy},
      {"shift y half the height", -1, 0, kSx, 32, 1, 1, kPx, kPy},
      {"negative shift", -1, 0, -3, kSy, 1, 1, kPx, kPy},
      {"block width 0", -1, 0, kSx, kSy, 0, 1, kPx, kPy},
      {"block height -1", -1, 0, kSx, kSy, 1, -1, kPx, kPy},
      {"negative margin", -1, 0, kSx, kSy, 1, 1, -1, kPy},
      {"beyond the work area", -1, 0, kSx, kSy, 3, 4, kPx, kPy},     // 177 x 230
      {"huge margins", -1, 0, kSx, kSy, 1, 1, INT_MAX / 2, INT_MAX / 2},
      {"255 x 255 blocks", 0, 255, kSx, kSy, 1, 1, kPx, kPy},       // 67 x 265 fits...
      {"255 columns too", 1, 255, kSx, kSy, 1, 1, kPx, kPy},        // 267 x 65: 17355 fits
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sec(8 + 255 * 32, 0);
    std::memcpy(sec.data(), good.data(), good.size());
    if (c.byte >= 0) sec[static_cast<size_t>(c.byte)] = static_cast<uint8_t>(c.value);
    int w = 0, h = 0;
    decompressFv(nullptr, sec.data(), &w, &h, c.bw < 1 ? 1 : c.bw, c.bh < 1 ? 1 : c.bh,
                 c.px < 0 ? 0 : c.px % 1000, c.py < 0 ? 0 : c.py % 1000);
    const bool fits = static_cast<long>(w) * h <= 32768;
    Prepared t(fvpreparetemplate(sec.data(), c.sx, c.sy, c.bw, c.bh, c.px, c.py));
    if (c.byte == 0 || c.byte == 1) {
      // Sections with more blocks are fine as long as they fit the work area.
      EXPECT_EQ(t != nullptr, fits) << c.what;
      continue;
    }
    EXPECT_EQ(t, nullptr) << c.what;
  }
  std::vector<uint8_t> big(8 + 255 * 32, 0);
  big[0] = big[1] = 255;  // 267 x 265 blocks unpacked
  EXPECT_EQ(Prepared(fvpreparetemplate(big.data(), kSx, kSy, 1, 1, kPx, kPy)), nullptr);
  EXPECT_EQ(Prepared(fvpreparetemplate(nullptr, kSx, kSy, 1, 1, kPx, kPy)), nullptr);
  // The largest shifts that leave a window.
  EXPECT_NE(Prepared(fvpreparetemplate(good.data(), 32, 31, 1, 1, kPx, kPy)), nullptr);
}

// Bytes 2 to 7 of a section and the padding bits after the last block
// column are not part of the pattern: whatever they hold, preparing and
// matching give what the same section gives with them 0.
TEST(VeinPrepare, UnusedHeaderBytesAndPaddingBitsAreNotRead) {
  const std::vector<uint8_t> a = section_of(veintest::vein_grid(2, 55, 55, 0, 0, 55, 55, 4));
  const std::vector<uint8_t> b = section_of(veintest::vein_grid(3, 55, 55, 0, 0, 55, 55, 4));
  const int ab = fvtmatch(a.data(), b.data(), kSx, kSy, kPx, kPy);
  ASSERT_EQ(fvtmatch(a.data(), a.data(), kSx, kSy, kPx, kPy), 160);
  const struct {
    const char* what;
    int byte;
    uint8_t value;
  } cases[] = {{"byte 4", 4, 0x11}, {"byte 5", 5, 0xFF}, {"byte 6", 6, 0x01},
               {"byte 7", 7, 0x80}, {"bytes 4 to 7", -1, 0xA5}, {"padding bits", -2, 0x80}};
  for (const auto& c : cases) {
    std::vector<uint8_t> m = a;
    if (c.byte >= 0) {
      m[static_cast<size_t>(c.byte)] = c.value;
    } else if (c.byte == -1) {
      std::memset(m.data() + 4, c.value, 4);
    } else {
      // Columns 48..54 of 55 live in the last byte of each row; bit 7 is padding.
      for (size_t row = 0; row < 55; ++row) m[8 + row * 7 + 6] |= c.value;
    }
    Prepared t(fvpreparetemplate(m.data(), kSx, kSy, 1, 1, kPx, kPy));
    ASSERT_NE(t, nullptr) << c.what;
    Prepared ref(fvpreparetemplate(a.data(), kSx, kSy, 1, 1, kPx, kPy));
    EXPECT_EQ(t->count, ref->count) << c.what;
    EXPECT_EQ(std::memcmp(t->pixels, ref->pixels, static_cast<size_t>(t->width) * t->height), 0)
        << c.what;
    EXPECT_EQ(fvtmatch2(t.get(), t.get()), 160) << c.what;
    EXPECT_EQ(fvtmatch(m.data(), m.data(), kSx, kSy, kPx, kPy), 160) << c.what;
    EXPECT_EQ(fvtmatch(m.data(), b.data(), kSx, kSy, kPx, kPy), ab) << c.what;
    EXPECT_EQ(fvtmatch_(b.data(), m.data(), kSx, kSy, 1, 1, kPx, kPy),
              fvtmatch(b.data(), a.data(), kSx, kSy, kPx, kPy))
        << c.what;
    EXPECT_EQ(qmfv::match_sections(m.data(), m.size(), b.data(), b.size(), kSx, kSy, 1, 1, kPx,
                                   kPy),
              ab)
        << c.what;
  }
}

// Arbitrary bytes handed in as a section are refused before anything is
// unpacked, or, when they happen to form a valid header, read only within
// the section that header describes (the buffer is exactly that long here,
// so the sanitizers catch any read beyond it).
TEST(VeinPrepare, ArbitraryBytes) {
  qmfvtest::Rng rng(2024);
  int accepted = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<uint8_t> hdr(8);
    for (auto& b : hdr) b = static_cast<uint8_t>(rng.below(256));
    // Every other header has block counts small enough to be accepted.
    if (iter % 2 == 1) hdr[0] = static_cast<uint8_t>(hdr[0] % 64), hdr[1] = static_cast<uint8_t>(hdr[1] % 64);
    const size_t size = static_cast<size_t>(8 + hdr[0] * ((hdr[1] + 7) / 8));
    std::vector<uint8_t> sec(size);
    std::memcpy(sec.data(), hdr.data(), 8);
    for (size_t i = 8; i < size; ++i) sec[i] = static_cast<uint8_t>(rng.below(256));
    Prepared t(fvpreparetemplate(sec.data(), kSx, kSy, 1, 1, kPx, kPy));
    // Accepted exactly when the unpacked image fits and leaves a window.
    const int w = hdr[1] + 2 * kPx, hh = hdr[0] + 2 * kPy;
    EXPECT_EQ(t != nullptr, w * hh <= 32768 && kSx < w / 2 && kSy < hh / 2)
        << int(hdr[0]) << " x " << int(hdr[1]);
    if (t != nullptr) {
      ++accepted;
      EXPECT_LE(static_cast<long>(t->width) * t->height, 32768);
      const veinref::Unpacked u = veinref::unpack(sec.data(), kSx, kSy, 1, 1, kPx, kPy);
      EXPECT_EQ(fvtmatch2(t.get(), t.get()), veinref::match(u, u).score);
    }
  }
  EXPECT_GT(accepted, 100);
}

// With the section length known (the engine's path), a header that claims
// more bytes than the buffer holds is refused.
TEST(VeinPrepare, LengthIsChecked) {
  std::vector<uint8_t> sec = section_of(veintest::vein_grid(6, 55, 55, 0, 0, 55, 55, 4));
  FvPreparedTemplate* t = nullptr;
  EXPECT_EQ(qmfv::prepare_vein(sec.data(), 392, kSx, kSy, 1, 1, kPx, kPy, &t),
            FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(qmfv::prepare_vein(sec.data(), 7, kSx, kSy, 1, 1, kPx, kPy, &t),
            FV_MATCH_ERR_ARGUMENT);
  ASSERT_EQ(qmfv::prepare_vein(sec.data(), 393, kSx, kSy, 1, 1, kPx, kPy, &t), 0);
  std::free(t);
  EXPECT_EQ(qmfv::match_sections(sec.data(), 393, sec.data(), 393, kSx, kSy, 1, 1, kPx, kPy), 160);
  EXPECT_EQ(qmfv::match_sections(sec.data(), 393, sec.data(), 100, kSx, kSy, 1, 1, kPx, kPy),
            FV_MATCH_ERR_ARGUMENT);
}

TEST(VeinMatch, RefusesBadTemplates) {
  std::vector<uint8_t> sec = section_of(veintest::vein_grid(6, 55, 55, 0, 0, 55, 55, 4));
  Prepared a(fvpreparetemplate(sec.data(), kSx, kSy, 1, 1, kPx, kPy));
  Prepared b(fvpreparetemplate(sec.data(), kSx, kSy, 1, 1, kPx, kPy));
  Prepared other(fvpreparetemplate(sec.data(), kSx - 1, kSy, 1, 1, kPx, kPy));
  Prepared bigger(fvpreparetemplate(sec.data(), kSx, kSy, 1, 1, kPx + 1, kPy));
  ASSERT_TRUE(a && b && other && bigger);
  EXPECT_EQ(fvtmatch2(a.get(), b.get()), 160);
  EXPECT_EQ(fvtmatch2(nullptr, b.get()), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(fvtmatch2(a.get(), nullptr), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(fvtmatch2(a.get(), other.get()), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(fvtmatch2(bigger.get(), b.get()), FV_MATCH_ERR_ARGUMENT);
  struct Field {
    const char* what;
    int32_t FvPreparedTemplate::*field;
    int32_t value;
    bool on_a;
  };
  const Field fields[] = {
      {"count negative", &FvPreparedTemplate::count, -1, false},
      {"count above the window", &FvPreparedTemplate::count, 36 * 32 + 1, false},
      {"width huge", &FvPreparedTemplate::width, 1 << 20, true},
      {"height 0", &FvPreparedTemplate::height, 0, true},
      {"shift x 0", &FvPreparedTemplate::shiftX, 0, true},
      {"shift y too large", &FvPreparedTemplate::shiftY, 32, true},
  };
  for (const Field& f : fields) {
    FvPreparedTemplate* t = f.on_a ? a.get() : b.get();
    const int32_t old = t->*f.field;
    t->*f.field = f.value;
    EXPECT_EQ(fvtmatch2(a.get(), b.get()), FV_MATCH_ERR_ARGUMENT) << f.what;
    t->*f.field = old;
  }
  b->count = 36 * 32;  // the largest count is accepted
  EXPECT_NE(fvtmatch2(a.get(), b.get()), FV_MATCH_ERR_ARGUMENT);
  // A template copied byte for byte still works: its image is found at offset 32.
  std::vector<uint8_t> copy(32 + 67 * 65);
  std::memcpy(copy.data(), a.get(), copy.size());
  b->count = a->count;
  EXPECT_EQ(fvtmatch2(reinterpret_cast<FvPreparedTemplate*>(copy.data()), b.get()), 160);

  std::vector<uint8_t> bad = sec;
  bad[1] = 0;  // no block columns: 12 pixels wide, too narrow for shift 15
  EXPECT_EQ(fvtmatch(bad.data(), sec.data(), kSx, kSy, kPx, kPy), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(fvtmatch(sec.data(), bad.data(), kSx, kSy, kPx, kPy), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(fvtmatch(sec.data(), sec.data(), 0, kSy, kPx, kPy), FV_MATCH_ERR_ARGUMENT);
  EXPECT_EQ(fvtmatch_(sec.data(), sec.data(), kSx, kSy, 0, 1, kPx, kPy), FV_MATCH_ERR_ARGUMENT);
}

}  // namespace

namespace {

// Restores the best processor path when a test ends.
struct ForcedPath {
  explicit ForcedPath(int p) { qmfv::cpu_force_path(p); }
  ~ForcedPath() { qmfv::cpu_force_path(-1); }
};

// A section of rows x cols blocks whose bits come from `bit(x, y)`; the bits
// past the last column of each row byte are set from `junk`, which the
// matcher must ignore as the unpacking does.
template <class Bit>
std::vector<uint8_t> raw_section(int rows, int cols, Bit&& bit, qmfvtest::Rng& junk) {
  const int rb = (cols + 7) / 8;
  std::vector<uint8_t> s(static_cast<size_t>(8 + rows * rb), 0);
  s[0] = static_cast<uint8_t>(rows);
  s[1] = static_cast<uint8_t>(cols);
  s[2] = static_cast<uint8_t>(junk.below(256));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < rb * 8; ++x) {
      const bool on = x < cols ? bit(x, y) : junk.below(2) != 0;
      if (on) s[8 + y * rb + x / 8] |= static_cast<uint8_t>(1u << (x % 8));
    }
  }
  return s;
}

}  // namespace

// The packed search (bit rows made straight from the sections, every
// counting kernel the processor has) against the straightforward byte search,
// on geometries with one- and two-word window rows, margins of 0 and 63
// pixels, the largest packed width and a tall image, and on random, sparse
// (many equal counts, so the tie rule decides), empty, full, shifted and
// identical sections.
TEST(VeinMatchPaths, EveryPathEqualsReference) {
  struct Geo {
    int rows, cols, sx, sy, px, py;
  };
  const Geo geos[] = {{55, 55, 15, 16, 6, 5}, {40, 100, 20, 6, 6, 5},  {30, 116, 25, 9, 6, 0},
                      {20, 128, 30, 4, 0, 2}, {200, 40, 9, 60, 3, 7},  {5, 5, 1, 1, 0, 0},
                      {12, 2, 40, 3, 63, 1},  {55, 55, 24, 24, 10, 10}};
  qmfvtest::Rng rng(2027);
  int compared = 0;
  for (const Geo& g : geos) {
    const auto density = [&](uint32_t per_mille) {
      return [&rng, per_mille](int, int) { return rng.below(1000) < per_mille; };
    };
    std::vector<std::vector<uint8_t>> secs;
    secs.push_back(raw_section(g.rows, g.cols, density(300), rng));
    secs.push_back(raw_section(g.rows, g.cols, density(500), rng));
    secs.push_back(raw_section(g.rows, g.cols, density(4), rng));
    secs.push_back(raw_section(g.rows, g.cols, [](int, int) { return false; }, rng));
    secs.push_back(raw_section(g.rows, g.cols, [](int, int) { return true; }, rng));
    {
      // A copy of the first section moved by a few blocks, with a few flips.
      const std::vector<uint8_t>& base = secs[0];
      const int rb = (g.cols + 7) / 8;
      const int tx = static_cast<int>(rng.below(7)) - 3, ty = static_cast<int>(rng.below(7)) - 3;
      secs.push_back(raw_section(g.rows, g.cols, [&](int x, int y) {
        const int ox = x - tx, oy = y - ty;
        const bool on = ox >= 0 && oy >= 0 && ox < g.cols && oy < g.rows &&
                        ((base[8 + oy * rb + ox / 8] >> (ox % 8)) & 1);
        return rng.below(30) == 0 ? !on : on;
      }, rng));
    }
    for (size_t i = 0; i < secs.size(); ++i) {
      for (size_t j = 0; j < secs.size(); ++j) {
        const std::vector<uint8_t>& a = secs[i];
        const std::vector<uint8_t>& b = secs[j];
        const int want = reference_match(a, b, g.sx, g.sy, 1, 1, g.px, g.py).score;
        Prepared ta(fvpreparetemplate(a.data(), g.sx, g.sy, 1, 1, g.px, g.py));
        Prepared tb(fvpreparetemplate(b.data(), g.sx, g.sy, 1, 1, g.px, g.py));
        ASSERT_NE(ta, nullptr);
        ASSERT_NE(tb, nullptr);
        for (int path = 0; path <= static_cast<int>(qmfv::cpu_best_path()); ++path) {
          ForcedPath forced(path);
          const std::string where = "rows " + std::to_string(g.rows) + " cols " +
                                    std::to_string(g.cols) + " pair " + std::to_string(i) + "," +
                                    std::to_string(j) + " path " + std::to_string(path);
          EXPECT_EQ(fvtmatch_(a.data(), b.data(), g.sx, g.sy, 1, 1, g.px, g.py), want) << where;
          EXPECT_EQ(fvtmatch2(ta.get(), tb.get()), want) << where;
          qmfv::VeinProbe probe;
          ASSERT_EQ(probe.set(b.data(), b.size(), g.sx, g.sy, 1, 1, g.px, g.py), 0) << where;
          EXPECT_EQ(probe.match(a.data(), a.size()), want) << where;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// Each kernel of the packed search against the plain sum, on random planes
// of every length and offset count the search can ask for.
TEST(VeinMatchPaths, KernelsEqualPlainSums) {
  qmfvtest::Rng rng(5);
  static uint64_t a[2][qmfv::kPlaneRows], b[2][qmfv::kPlaneRows];
  for (auto& plane : a)
    for (auto& v : plane) v = rng.next();
  for (auto& plane : b)
    for (auto& v : plane) v = rng.next();
  for (int path = 0; path <= static_cast<int>(qmfv::cpu_best_path()); ++path) {
    ForcedPath forced(path);
    // Lengths and offset counts that are not multiples of the lane counts.
    for (int n : {1, 2, 3, 7, 8, 9, 17, 33, 64, 127}) {
      for (int m : {1, 2, 3, 4, 5, 8, 9, 16, 17}) {
        for (int words : {1, 2}) {
          int want[32];
          for (int i = 0; i < m; ++i) {
            int s = 0;
            for (int k = 0; k < words; ++k)
              for (int t = 0; t < n; ++t) s += __builtin_popcountll(a[k][i + t] ^ b[k][t]);
            want[i] = s;
          }
          int got[32];
          qmfv::vein_window_sums(&a[0][0], &b[0][0], qmfv::kPlaneRows, qmfv::kPlaneRows, words, n,
                                 m, got, qmfv::cpu_path());
          for (int i = 0; i < m; ++i)
            EXPECT_EQ(got[i], want[i]) << "path " << path << " n " << n << " m " << m;
        }
      }
    }
  }
}
