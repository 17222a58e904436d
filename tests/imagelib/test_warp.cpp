#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "imagelib/typed_image.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using qmfv::pixel_t;

template <class Img>
struct WarpFamily {
  const char* word;
  Img (*rotate)(Img, Img, Rotation);
  int32_t (*rescale)(Img, Img, Rect, Rect);
  void (*biline)(int32_t, int32_t, const pixel_t<Img>*, pixel_t<Img>*, int32_t, int32_t);
};

template <class Img>
Img random_image(uint32_t w, uint32_t h, uint64_t seed) {
  using T = pixel_t<Img>;
  Img im = qmfv::image_alloc<Img>(w, h, false);
  qmfvtest::Rng rng(seed);
  for (uint32_t i = 0; i < w * h; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      im.data[i] = static_cast<T>(static_cast<double>(rng.below(200001)) / 100.0 - 1000.0);
    } else {
      im.data[i] = static_cast<T>(rng.next());
    }
  }
  return im;
}

template <class Img>
bool same_pixels(const Img& a, const Img& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.data, b.data, sizeof(pixel_t<Img>) * a.width * a.height) == 0;
}

// The straightforward rotation: every position from ccDRfxp, every read
// through the exported bilinear member.
template <class Img>
Img reference_rotate(const WarpFamily<Img>& f, const Img& src, const Rotation& r) {
  Img out = qmfv::image_alloc<Img>(src.width, src.height, true);
  for (int32_t y = 0; y < static_cast<int32_t>(src.height); ++y)
    for (int32_t x = 0; x < static_cast<int32_t>(src.width); ++x) {
      int32_t sx, sy;
      ccDRfxp(&sx, &sy, x, y, &r);
      f.biline(static_cast<int32_t>(src.width), static_cast<int32_t>(src.height), src.data,
               &out.data[y * src.width + x], sx, sy);
    }
  return out;
}

// The straightforward rescale: clipped rectangles from rrInitRect4Rescale,
// each position computed from scratch.
template <class Img>
bool reference_rescale(const WarpFamily<Img>& f, Img dst, const Img& src, Rect a, Rect b) {
  Rect ca, cb;
  if (rrInitRect4Rescale(&ca, &cb, Size{dst.width, dst.height}, Size{src.width, src.height}, a,
                         b) != 0)
    return false;
  if (ca.width == 0 || ca.height == 0) return false;
  const uint32_t rx = cb.width * 1024u / ca.width, ry = cb.height * 1024u / ca.height;
  for (uint32_t j = 0; j < ca.height; ++j)
    for (uint32_t i = 0; i < ca.width; ++i) {
      const int32_t sx = static_cast<int32_t>(static_cast<uint32_t>(cb.x) * 1024u + rx * i);
      const int32_t sy = static_cast<int32_t>(static_cast<uint32_t>(cb.y) * 1024u + ry * j);
      f.biline(static_cast<int32_t>(src.width), static_cast<int32_t>(src.height), src.data,
               &dst.data[(ca.y + j) * dst.width + ca.x + i], sx, sy);
    }
  return true;
}

template <class Img>
void check_warp_family(const WarpFamily<Img>& f) {
  SCOPED_TRACE(f.word);
  Img src = random_image<Img>(37, 29, 5);

  // Rotation against the straightforward form, for several angles and
  // centres, including a centre outside the image.
  const Rotation rotations[] = {cInitRotation(0, 18, 14),  cInitRotation(17, 18, 14),
                                cInitRotation(90, 0, 0),   cInitRotation(-33, 5, 20),
                                cInitRotation(180, 18, 14), cInitRotation(271, -40, 60)};
  for (const Rotation& r : rotations) {
    Img got = f.rotate(qmfv::empty_image<Img>(), src, r);
    Img want = reference_rotate(f, src, r);
    EXPECT_TRUE(same_pixels(got, want)) << "sin " << r.sin << " cos " << r.cos;
    qmfv::image_free(got);
    qmfv::image_free(want);
  }

  // In place: the same result as into a separate image.
  {
    Img self = qmfv::image_copy(qmfv::empty_image<Img>(), src);
    auto* buffer = self.data;
    self = f.rotate(self, self, rotations[1]);
    Img want = reference_rotate(f, src, rotations[1]);
    EXPECT_EQ(self.data, buffer);
    EXPECT_TRUE(same_pixels(self, want));
    qmfv::image_free(self);
    qmfv::image_free(want);
  }

  // Angle 0 reproduces the source; an equal-count destination keeps its buffer.
  Img dst = qmfv::image_alloc<Img>(29, 37, false);
  auto* kept = dst.data;
  dst = f.rotate(dst, src, Rotation{0, 1024, 7, 3});
  EXPECT_EQ(dst.data, kept);
  EXPECT_TRUE(same_pixels(dst, src));

  // 3 x 3 by 90 degrees about (1, 1): destination (0, 0) takes source (0, 2).
  Img small = random_image<Img>(3, 3, 9);
  Img turned = f.rotate(qmfv::empty_image<Img>(), small, cInitRotation(90, 1, 1));
  EXPECT_EQ(std::memcmp(&turned.data[0], &small.data[2 * 3 + 0], sizeof(pixel_t<Img>)), 0);
  // The top row of the source becomes the right column.
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(std::memcmp(&turned.data[k * 3 + 2], &small.data[k], sizeof(pixel_t<Img>)), 0);
  qmfv::image_free(turned);
  qmfv::image_free(small);

  // Rescale by 1 is the identity on the rectangle and touches nothing else.
  Img canvas = random_image<Img>(40, 30, 11);
  Img before = qmfv::image_copy(qmfv::empty_image<Img>(), canvas);
  ASSERT_EQ(f.rescale(canvas, src, Rect{3, 4, 20, 15}, Rect{10, 9, 20, 15}), 0);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      const bool in = x >= 3 && x < 23 && y >= 4 && y < 19;
      const auto want = in ? src.data[(y - 4 + 9) * 37 + (x - 3 + 10)] : before.data[y * 40 + x];
      EXPECT_EQ(std::memcmp(&canvas.data[y * 40 + x], &want, sizeof want), 0) << x << "," << y;
    }

  // Rescale against the straightforward form: up, down, and clipped on every
  // side of the source.
  const Rect cases[][2] = {
      {Rect{0, 0, 40, 30}, Rect{0, 0, 10, 10}},    {Rect{5, 5, 7, 9}, Rect{0, 0, 37, 29}},
      {Rect{0, 0, 40, 30}, Rect{-10, -5, 30, 20}}, {Rect{2, 1, 33, 27}, Rect{20, 15, 30, 30}},
      {Rect{0, 0, 16, 16}, Rect{-3, 20, 45, 13}},
  };
  for (const auto& c : cases) {
    Img got = qmfv::image_copy(qmfv::empty_image<Img>(), before);
    Img want = qmfv::image_copy(qmfv::empty_image<Img>(), before);
    ASSERT_EQ(f.rescale(got, src, c[0], c[1]), 0);
    ASSERT_TRUE(reference_rescale(f, want, src, c[0], c[1]));
    EXPECT_TRUE(same_pixels(got, want)) << c[1].x << "," << c[1].y;
    qmfv::image_free(got);
    qmfv::image_free(want);
  }

  // Random rectangles on a wide destination (several column chunks), up and
  // down, partly outside the source, against the straightforward form.
  qmfvtest::Rng rng(77);
  Img wide = random_image<Img>(150, 40, 13);
  for (int n = 0; n < 40; ++n) {
    const uint32_t aw = 1 + rng.below(150), ah = 1 + rng.below(40);
    const Rect a{static_cast<int32_t>(rng.below(151 - aw)), static_cast<int32_t>(rng.below(41 - ah)),
                 aw, ah};
    const Rect b{static_cast<int32_t>(rng.below(60)) - 15, static_cast<int32_t>(rng.below(50)) - 12,
                 1 + rng.below(70), 1 + rng.below(50)};
    Img got = qmfv::image_copy(qmfv::empty_image<Img>(), wide);
    Img want = qmfv::image_copy(qmfv::empty_image<Img>(), wide);
    const bool ok = reference_rescale(f, want, src, a, b);
    EXPECT_EQ(f.rescale(got, src, a, b), ok ? 0 : -1);
    EXPECT_TRUE(same_pixels(got, want)) << "A " << a.x << "," << a.y << " " << a.width << "x"
                                        << a.height << " B " << b.x << "," << b.y << " "
                                        << b.width << "x" << b.height;
    qmfv::image_free(got);
    qmfv::image_free(want);
  }
  qmfv::image_free(wide);

  // Refusals write nothing: A one past the right edge, A of zero size, a
  // destination without data, a source rectangle of zero width, and one
  // wholly outside the source.
  Img untouched = qmfv::image_copy(qmfv::empty_image<Img>(), before);
  EXPECT_EQ(f.rescale(untouched, src, Rect{21, 0, 20, 10}, Rect{0, 0, 5, 5}), -1);
  EXPECT_EQ(f.rescale(untouched, src, Rect{0, 0, 0, 10}, Rect{0, 0, 5, 5}), -1);
  EXPECT_EQ(f.rescale(untouched, src, Rect{0, 0, 10, 10}, Rect{0, 0, 0, 5}), -1);
  EXPECT_EQ(f.rescale(untouched, src, Rect{0, 0, 10, 10}, Rect{100, 0, 5, 5}), -1);
  EXPECT_EQ(f.rescale(untouched, src, Rect{0, 0, 10, 10}, Rect{-50, 0, 5, 5}), -1);
  EXPECT_EQ(f.rescale(Img{40, 30, nullptr}, src, Rect{0, 0, 10, 10}, Rect{0, 0, 5, 5}), -1);
  EXPECT_TRUE(same_pixels(untouched, before));

  // An empty source rotates to an empty image; a source without data gives
  // zeros rather than reads.
  EXPECT_EQ(f.rotate(qmfv::empty_image<Img>(), qmfv::empty_image<Img>(), rotations[1]).data,
            nullptr);
  Img zeros = f.rotate(qmfv::empty_image<Img>(), Img{4, 3, nullptr}, rotations[0]);
  ASSERT_NE(zeros.data, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(zeros.data[i], pixel_t<Img>(0));

  // In place on a zero-pixel image: nothing to read or write, the caller's
  // buffer comes back under the source's shape.
  {
    Img z = qmfv::image_alloc<Img>(0, 0, false);
    ASSERT_NE(z.data, nullptr);
    const Img got = f.rotate(z, Img{0, 5, z.data}, cInitRotation(10, 0, 0));
    EXPECT_EQ(got.data, z.data);
    EXPECT_EQ(got.width, 0u);
    EXPECT_EQ(got.height, 5u);
    const Img wide0 = f.rotate(got, Img{7, 0, z.data}, cInitRotation(10, 0, 0));
    EXPECT_EQ(wide0.data, z.data);
    EXPECT_EQ(wide0.width, 7u);
    EXPECT_EQ(wide0.height, 0u);
    qmfv::image_free(z);
  }

  // A source whose exact size does not fit 32 bits is refused, even when its
  // wrapped pixel count equals the destination's: nothing is read or written
  // beyond the pixels the records describe.
  {
    std::vector<pixel_t<Img>> px(4, pixel_t<Img>(1));
    Img d = qmfv::image_alloc<Img>(2, 1, false);
    EXPECT_TRUE(f.rotate(d, Img{0x80000001u, 2, px.data()}, rotations[1]).data == nullptr);
    Img self{65536, 65536, px.data()};
    EXPECT_TRUE(f.rotate(self, self, rotations[1]).data == nullptr);
    EXPECT_EQ(px, std::vector<pixel_t<Img>>(4, pixel_t<Img>(1)));
  }

  for (Img* im : {&src, &dst, &canvas, &before, &untouched, &zeros}) qmfv::image_free(*im);
}

#define WARP_ENTRY(W, T)                                                                 \
  TEST(Warps, W##Family) {                                                               \
    check_warp_family(                                                                   \
        WarpFamily<W##Image>{#W, Rotate##W##Image, Rescale##W##Image, Interpolate##W##PixBiLine}); \
  }
QMFV_PIXEL_TYPES(WARP_ENTRY)
#undef WARP_ENTRY

// A smooth byte picture: rotating it by an angle and back stays close to the
// original inside a disc around the centre (two bilinear passes blur a
// little; nothing moves).
TEST(Warps, RotateAndBackIsCloseToIdentity) {
  const uint32_t w = 96, h = 80;
  ByteImage src = AllocByteImage(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      src.data[y * w + x] = static_cast<uint8_t>(
          128 + 60 * std::sin(x * 0.15) * std::cos(y * 0.11) + 0.4 * static_cast<double>(x));
  for (int angle : {5, 23, 45, 90, -60, 135}) {
    ByteImage there = RotateByteImage(ByteImage{0, 0, nullptr}, src, cInitRotation(angle, 48, 40));
    ByteImage back = RotateByteImage(ByteImage{0, 0, nullptr}, there, cInitRotation(-angle, 48, 40));
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double dx = double(x) - 48, dy = double(y) - 40;
        if (dx * dx + dy * dy > 30.0 * 30.0) continue;
        worst = std::max(worst, std::abs(int(back.data[y * w + x]) - int(src.data[y * w + x])));
      }
    EXPECT_LE(worst, 3) << angle;
    FreeByteImage(there);
    FreeByteImage(back);
  }
  FreeByteImage(src);
}

TEST(Warps, RescaleFourToEightAveragesOddColumns) {
  uint8_t s[16];
  for (int i = 0; i < 16; ++i) s[i] = static_cast<uint8_t>(i * 15 + (i % 4) * 3);
  uint8_t d[64] = {};
  ASSERT_EQ(RescaleByteImage(ByteImage{8, 8, d}, ByteImage{4, 4, s}, Rect{0, 0, 8, 8},
                             Rect{0, 0, 4, 4}),
            0);
  for (int i = 0; i < 8; ++i) {
    const int c = i / 2;
    const int want = (i % 2 == 0 || c + 1 >= 4) ? s[c] : (s[c] + s[c + 1]) / 2;
    EXPECT_EQ(d[i], want) << i;  // row 0
  }
}

TEST(Warps, WindowPastTheLeftEdgeShiftsTheDestination) {
  // Window 21 x 21 centred on (0, 15): 10 columns hang past the left edge.
  // A 42 x 42 destination rect at scale 2 loses R(10 x 2048) = 20 columns.
  ByteImage src = AllocByteImage(40, 40);
  FillByteImage(src, 200);
  std::vector<uint8_t> d(50 * 50, 7);
  const Window win{0, 1024, 0, 15, 10, 10};
  ASSERT_EQ(TransformByteImage(ByteImage{50, 50, d.data()}, src, Rect{2, 3, 42, 42}, win), 0);
  for (int y = 3; y < 45; ++y) {
    for (int x = 2; x < 22; ++x) EXPECT_EQ(d[y * 50 + x], 7) << x << "," << y;  // kept
    EXPECT_EQ(d[y * 50 + 22], 200) << y;
  }
  EXPECT_EQ(d[2 * 50 + 30], 7);  // above the rect
  FreeByteImage(src);
}

TEST(Warps, TransformWithoutRotationIsTheRescaleOfTheWindow) {
  ByteImage src = AllocByteImage(50, 40);
  DoubleImage srcd = AllocDoubleImage(50, 40);
  qmfvtest::Rng rng(3);
  for (int i = 0; i < 2000; ++i) {
    src.data[i] = static_cast<uint8_t>(rng.next());
    srcd.data[i] = src.data[i] * 0.5;
  }
  const Window win{0, 1024, 20, 18, 12, 9};
  const Rect a{1, 2, 30, 20};
  std::vector<uint8_t> t(60 * 30, 1), r(60 * 30, 1);
  std::vector<double> td(60 * 30, 1), rd(60 * 30, 1);
  ASSERT_EQ(TransformByteImage(ByteImage{60, 30, t.data()}, src, a, win), 0);
  ASSERT_EQ(RescaleByteImage(ByteImage{60, 30, r.data()}, src, a, Rect{8, 9, 25, 19}), 0);
  EXPECT_EQ(t, r);
  ASSERT_EQ(TransformDoubleImage(DoubleImage{60, 30, td.data()}, srcd, a, win), 0);
  ASSERT_EQ(RescaleDoubleImage(DoubleImage{60, 30, rd.data()}, srcd, a, Rect{8, 9, 25, 19}), 0);
  EXPECT_EQ(td, rd);
  // Refusals: A past the destination, a window wholly outside the source.
  EXPECT_EQ(TransformByteImage(ByteImage{60, 30, t.data()}, src, Rect{40, 0, 21, 5}, win), -1);
  EXPECT_EQ(TransformByteImage(ByteImage{60, 30, t.data()}, src, a, Window{0, 1024, 200, 18, 5, 5}),
            -1);
  EXPECT_EQ(t, r);
  FreeByteImage(src);
  FreeDoubleImage(srcd);
}

TEST(Warps, MaskMarksExactlyThePixelsWithASource) {
  ByteImage src = AllocByteImage(64, 64);
  FillByteImage(src, 150);
  // A window turned by 40 degrees: its corners fall outside the source.
  const Rotation rot = cInitRotation(40, 32, 32);
  const Window win{rot.sin, rot.cos, 32, 32, 30, 30};
  const Rect a{0, 0, 61, 61};
  std::vector<uint8_t> d(64 * 64, 9), mask(64 * 64, 9);
  ASSERT_EQ(TransformByteImageMask(ByteImage{64, 64, d.data()}, src, a, win, mask.data()), 0);
  int zeros = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const size_t k = y * 64 + x;
      if (x >= 61 || y >= 61) {  // outside A: untouched
        EXPECT_EQ(mask[k], 9);
        EXPECT_EQ(d[k], 9);
        continue;
      }
      // The source position, straight from the exported transform.
      int32_t sx, sy;
      ccDRfxp2(&sx, &sy, (2 + x) * 1024, (2 + y) * 1024, &rot);
      const int64_t bx = sx >= 0 ? sx / 1024 : -((-int64_t{sx} + 1023) / 1024);
      const int64_t by = sy >= 0 ? sy / 1024 : -((-int64_t{sy} + 1023) / 1024);
      const bool in = bx >= 0 && bx < 64 && by >= 0 && by < 64;
      EXPECT_EQ(mask[k], in ? 1 : 0) << x << "," << y;
      EXPECT_EQ(d[k], in ? 150 : 0) << x << "," << y;
      zeros += in ? 0 : 1;
    }
  EXPECT_GT(zeros, 100);  // the corners really are outside
  EXPECT_EQ(TransformByteImageMask(ByteImage{64, 64, d.data()}, src, a, win, nullptr), -1);
  FreeByteImage(src);
}

TEST(Warps, PointMappings) {
  // Unscaled, unrotated: the window's top-left corner lands on A's.
  const Window plain{0, 1024, 30, 20, 10, 5};
  const Rect a{100, 200, 21, 11};
  Point p = pTransformPointBackward(Point{103, 204}, a, plain);
  EXPECT_EQ(p.x, 23);
  EXPECT_EQ(p.y, 19);
  p = pTransformPoint(Point{23, 19}, a, plain);
  EXPECT_EQ(p.x, 103);
  EXPECT_EQ(p.y, 204);

  // Scale 2 with a rotation: backward then forward comes back within a pixel.
  const Rotation rot = cInitRotation(25, 40, 40);
  const Window win{rot.sin, rot.cos, 40, 40, 15, 15};
  const Rect big{0, 0, 62, 62};
  for (int y = 0; y < 62; y += 5)
    for (int x = 0; x < 62; x += 5) {
      const Point s = pTransformPointBackward(Point{x, y}, big, win);
      const Point back = pTransformPoint(s, big, win);
      EXPECT_LE(std::abs(back.x - x), 2) << x << "," << y;
      EXPECT_LE(std::abs(back.y - y), 2) << x << "," << y;
    }
  // A rectangle without width or height maps without dividing by zero: the
  // ratio is 0, so every point maps to the window's turned corner.
  const Point c1 = pTransformPointBackward(Point{5, 5}, Rect{0, 0, 0, 0}, win);
  const Point c2 = pTransformPointBackward(Point{50, -7}, Rect{0, 0, 0, 0}, win);
  EXPECT_EQ(c1.x, c2.x);
  EXPECT_EQ(c1.y, c2.y);
}

}  // namespace
