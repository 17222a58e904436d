#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "imagelib/typed_image.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using qmfv::pixel_t;

// The exported members of one pixel type, gathered by name from the type-word
// list so that every generated name is exercised.
template <class Img>
struct TypeFamily {
  const char* word;
  Img (*assign)(pixel_t<Img>*, uint32_t, uint32_t);
  void (*fill)(Img, pixel_t<Img>);
  Img (*alloc)(uint32_t, uint32_t);
  Img (*calloc)(uint32_t, uint32_t);
  Img (*realloc)(Img, uint32_t, uint32_t);
  void (*free)(Img);
  Img (*align)(Img, Img);
  Img (*copy)(Img, Img);
};

template <class Img>
bool is_empty(const Img& im) {
  return im.width == 0 && im.height == 0 && im.data == nullptr;
}

// Small values that every pixel type holds exactly.
double sample(uint32_t i) { return static_cast<double>((i * 37 + 11) % 120); }

template <class Img>
void check_type_family(const TypeFamily<Img>& f) {
  using T = pixel_t<Img>;
  SCOPED_TRACE(f.word);

  // CAlloc zeroes; Fill reaches every pixel.
  Img im = f.calloc(4, 6);
  ASSERT_NE(im.data, nullptr);
  EXPECT_EQ(im.width, 4u);
  EXPECT_EQ(im.height, 6u);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(im.data[i], T(0));
  f.fill(im, T(77));
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(im.data[i], T(77));

  // ReAlloc to the same pixel count: same buffer, same pixels, new shape.
  for (uint32_t i = 0; i < 24; ++i) im.data[i] = static_cast<T>(sample(i));
  T* before = im.data;
  im = f.realloc(im, 3, 8);
  EXPECT_EQ(im.data, before);
  EXPECT_EQ(im.width, 3u);
  EXPECT_EQ(im.height, 8u);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(im.data[i], static_cast<T>(sample(i)));

  // Growing and shrinking keep the flat prefix.
  im = f.realloc(im, 10, 10);
  ASSERT_NE(im.data, nullptr);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(im.data[i], static_cast<T>(sample(i)));
  for (uint32_t i = 24; i < 100; ++i) im.data[i] = T(1);  // the new pixels are writable
  im = f.realloc(im, 5, 1);
  ASSERT_NE(im.data, nullptr);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(im.data[i], static_cast<T>(sample(i)));

  // Zero pixels keep the buffer: a success, released later by Free.
  before = im.data;
  im = f.realloc(im, 0, 7);
  EXPECT_EQ(im.data, before);
  EXPECT_EQ(im.width, 0u);
  EXPECT_EQ(im.height, 7u);
  // Fill on zero pixels writes nothing: the kept pixels are unchanged.
  f.fill(im, T(9));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(im.data[i], static_cast<T>(sample(i)));
  f.free(im);

  // ReAlloc of a record without data is Alloc.
  im = f.realloc(qmfv::empty_image<Img>(), 2, 3);
  ASSERT_NE(im.data, nullptr);
  EXPECT_EQ(im.width, 2u);
  EXPECT_EQ(im.height, 3u);
  f.free(im);

  // Zero-pixel allocations are real (non-null) buffers.
  for (Img z : {f.alloc(0, 0), f.alloc(5, 0), f.calloc(0, 9)}) {
    EXPECT_NE(z.data, nullptr);
    f.free(z);
  }
  f.free(qmfv::empty_image<Img>());

  // Assign wraps without copying; refuses oversized.
  std::vector<T> mine(6, T(3));
  Img a = f.assign(mine.data(), 3, 2);
  EXPECT_EQ(a.data, mine.data());
  EXPECT_EQ(a.width, 3u);
  EXPECT_EQ(a.height, 2u);
  f.fill(a, T(5));
  EXPECT_EQ(mine, std::vector<T>(6, T(5)));
  // A null pointer is wrapped as given: nothing is allocated or copied.
  const Img n = f.assign(nullptr, 5, 7);
  EXPECT_EQ(n.width, 5u);
  EXPECT_EQ(n.height, 7u);
  EXPECT_EQ(n.data, nullptr);
  EXPECT_TRUE(is_empty(f.assign(nullptr, 65536, 65537)));
  EXPECT_TRUE(is_empty(f.assign(mine.data(), 65536, 65537)));
  f.fill(Img{4, 4, nullptr}, T(1));  // no data: nothing written, no crash
}

// Sizes beyond the limits are refused by every allocating and wrapping member:
// the pixel count 65536 x 65537 wraps 32 bits to 65536, and for wider types a
// byte count of exactly 2^32 is one too many.
template <class Img>
void check_size_limits(const TypeFamily<Img>& f) {
  using T = pixel_t<Img>;
  SCOPED_TRACE(f.word);
  struct Size {
    uint32_t w, h;
  };
  std::vector<Size> refused = {{65536, 65537}, {0xFFFFFFFFu, 2}, {2, 0x80000000u}};
  if (sizeof(T) > 1) refused.push_back({65536, static_cast<uint32_t>(65536 / sizeof(T))});
  for (const Size& s : refused) {
    EXPECT_TRUE(is_empty(f.alloc(s.w, s.h))) << s.w << "x" << s.h;
    EXPECT_TRUE(is_empty(f.calloc(s.w, s.h))) << s.w << "x" << s.h;
    T px[4] = {};
    EXPECT_TRUE(is_empty(f.assign(px, s.w, s.h))) << s.w << "x" << s.h;
    // A refused ReAlloc leaves the old buffer with the old record.
    Img im = f.alloc(2, 2);
    ASSERT_NE(im.data, nullptr);
    im.data[3] = T(42);
    EXPECT_TRUE(is_empty(f.realloc(im, s.w, s.h))) << s.w << "x" << s.h;
    EXPECT_EQ(im.data[3], T(42));
    f.free(im);
  }
}

// The pixel count of a record is the 32-bit product of width and height
// (wrapping): a caller's record of 0x80000001 x 2 has 2 pixels for every
// member that takes a record, whatever the product in wider arithmetic.
template <class Img>
void check_wrapped_pixel_count(const TypeFamily<Img>& f) {
  using T = pixel_t<Img>;
  SCOPED_TRACE(f.word);
  const uint32_t w = 0x80000001u, h = 2;
  std::vector<T> px(4, T(1));
  f.fill(Img{w, h, px.data()}, T(7));
  EXPECT_EQ(px, (std::vector<T>{T(7), T(7), T(1), T(1)}));
  // Copy into a destination of 2 pixels keeps its buffer and copies 2.
  const std::vector<T> src = {T(3), T(4), T(5), T(6)};
  Img d = f.alloc(2, 1);
  ASSERT_NE(d.data, nullptr);
  T* const buffer = d.data;
  d = f.copy(d, Img{w, h, const_cast<T*>(src.data())});
  ASSERT_EQ(d.data, buffer);
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
  EXPECT_EQ(d.data[0], T(3));
  EXPECT_EQ(d.data[1], T(4));
  // Align and ReAlloc to 2 pixels keep the buffer and its pixels.
  d = f.align(d, Img{1, 2, nullptr});
  ASSERT_EQ(d.data, buffer);
  EXPECT_EQ(d.width, 1u);
  d = f.realloc(Img{w, h, d.data}, 2, 1);
  ASSERT_EQ(d.data, buffer);
  EXPECT_EQ(d.data[1], T(4));
  f.free(d);
}

#define FAMILY_ENTRY(W, T)                                                                   \
  TEST(TypedImage, W##Family) {                                                              \
    const TypeFamily<W##Image> f{#W,           Assign##W##Image, Fill##W##Image,            \
                                 Alloc##W##Image, CAlloc##W##Image, ReAlloc##W##Image,      \
                                 Free##W##Image,  Align##W##Image,  Copy##W##Image};        \
    check_type_family(f);                                                                    \
    check_size_limits(f);                                                                    \
    check_wrapped_pixel_count(f);                                                            \
  }
QMFV_PIXEL_TYPES(FAMILY_ENTRY)
#undef FAMILY_ENTRY

TEST(TypedImage, FillTakesTheLowBitsOfAnInteger) {
  const int v = 300;  // what a C caller passes
  uint8_t b[2];
  FillByteImage(AssignByteImage(b, 2, 1), static_cast<uint8_t>(v));
  EXPECT_EQ(b[1], 44);
  const int w = -1;
  uint16_t s[2];
  FillUShortImage(AssignUShortImage(s, 1, 2), static_cast<uint16_t>(w));
  EXPECT_EQ(s[1], 65535);
}

// ---- Pairs ----------------------------------------------------------------

// Align and Copy for one ordered pair (destination type D, source type S).
template <class D, class S>
void check_pair(const char* dw, const char* sw, D (*align)(D, S), D (*copy)(D, S)) {
  using T = pixel_t<D>;
  using U = pixel_t<S>;
  SCOPED_TRACE(std::string(dw) + " from " + sw);
  std::vector<U> src_px(12);
  for (uint32_t i = 0; i < 12; ++i) src_px[i] = static_cast<U>(sample(i));
  const S src{3, 4, src_px.data()};

  // Into the empty image: allocated, sized and filled.
  D d = copy(qmfv::empty_image<D>(), src);
  ASSERT_NE(d.data, nullptr);
  EXPECT_EQ(d.width, 3u);
  EXPECT_EQ(d.height, 4u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<double>(d.data[i]), sample(i));

  // Into an image of the same pixel count (6 x 2): the buffer is kept.
  D same = qmfv::image_alloc<D>(6, 2, false);
  T* kept = same.data;
  same = copy(same, src);
  EXPECT_EQ(same.data, kept);
  EXPECT_EQ(same.width, 3u);
  EXPECT_EQ(same.height, 4u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<double>(same.data[i]), sample(i));

  // Align to an equal count never zeroes; to another count zero-fills.
  const S ref_same{2, 6, nullptr};  // only the size of a reference is read
  same = align(same, ref_same);
  EXPECT_EQ(same.data, kept);
  EXPECT_EQ(same.width, 2u);
  EXPECT_EQ(same.height, 6u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<double>(same.data[i]), sample(i));
  const S ref_other{5, 5, nullptr};
  same = align(same, ref_other);
  ASSERT_NE(same.data, nullptr);
  EXPECT_EQ(same.width, 5u);
  EXPECT_EQ(same.height, 5u);
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(same.data[i], T(0));

  // Copy resizes a destination of another size (25 pixels) to the source.
  same = copy(same, src);
  ASSERT_NE(same.data, nullptr);
  EXPECT_EQ(same.width, 3u);
  EXPECT_EQ(same.height, 4u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<double>(same.data[i]), sample(i));

  // An Assign'ed destination of the right pixel count is written in place and
  // never released (the sanitizer would flag a free of this vector's memory).
  std::vector<T> mine(12, T(1));
  D in_place = copy(D{12, 1, mine.data()}, src);
  EXPECT_EQ(in_place.data, mine.data());
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<double>(mine[i]), sample(i));

  // A source that claims pixels but has none: the destination is untouched.
  D untouched = copy(d, S{3, 4, nullptr});
  EXPECT_EQ(untouched.data, d.data);
  EXPECT_EQ(static_cast<double>(untouched.data[5]), sample(5));

  // A reference or source beyond the size limits fails with the empty image
  // (the destination's buffer is released first, as for any failed Align).
  EXPECT_TRUE(is_empty(align(d, S{65536, 65537, nullptr})));
  EXPECT_TRUE(is_empty(copy(same, S{65536, 65537, src_px.data()})));

  // Empty into empty stays empty.
  EXPECT_TRUE(is_empty(copy(qmfv::empty_image<D>(), qmfv::empty_image<S>())));
}

TEST(TypedImage, AlignAndCopyOverEveryPairOfTypes) {
#define SAME_ENTRY(W, T) check_pair<W##Image, W##Image>(#W, #W, Align##W##Image, Copy##W##Image);
#define PAIR_ENTRY(W1, T1, W2, T2)                                                      \
  check_pair<W1##Image, W2##Image>(#W1, #W2, Align##W1##With##W2##Image,               \
                                   Copy##W1##From##W2##Image);
  QMFV_PIXEL_TYPES(SAME_ENTRY)
  QMFV_PIXEL_TYPE_PAIRS(PAIR_ENTRY)
#undef SAME_ENTRY
#undef PAIR_ENTRY
}

// Converts one value through the exported Copy member named "<dst><-<src>";
// the source value must be exact in the source type.
using Converter = std::function<double(double)>;

template <class D, class S>
Converter make_converter(D (*copy)(D, S)) {
  return [copy](double v) {
    pixel_t<S> px[2] = {static_cast<pixel_t<S>>(v), static_cast<pixel_t<S>>(v)};
    D d = copy(qmfv::empty_image<D>(), S{2, 1, px});
    const double out = static_cast<double>(d.data[1]);
    std::free(d.data);
    return out;
  };
}

const std::map<std::string, Converter>& converters() {
  static const std::map<std::string, Converter> table = [] {
    std::map<std::string, Converter> m;
#define SAME_CONV(W, T) m[#W "<-" #W] = make_converter<W##Image, W##Image>(Copy##W##Image);
#define PAIR_CONV(W1, T1, W2, T2) \
  m[#W1 "<-" #W2] = make_converter<W1##Image, W2##Image>(Copy##W1##From##W2##Image);
    QMFV_PIXEL_TYPES(SAME_CONV)
    QMFV_PIXEL_TYPE_PAIRS(PAIR_CONV)
#undef SAME_CONV
#undef PAIR_CONV
    return m;
  }();
  return table;
}

TEST(TypedImage, ConversionRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* dst;
    const char* src;
    double in;
    double want;
  };
  const Case cases[] = {
      // Same width, other signedness: the bits.
      {"Byte", "SByte", -1, 255},
      {"SByte", "Byte", 200, -56},
      {"Short", "UShort", 65535, -1},
      {"Int", "UInt", 2147483648.0, -2147483648.0},
      {"UInt", "Int", -2, 4294967294.0},
      // Narrower: the low bits.
      {"Byte", "Short", 300, 44},
      {"UShort", "Int", -1, 65535},
      {"SByte", "UInt", 0x180, -128},
      {"Short", "Int", 40000, -25536},
      // Wider: sign or zero extension.
      {"UShort", "SByte", -1, 65535},
      {"UInt", "SByte", -1, 4294967295.0},
      {"UShort", "Byte", 255, 255},
      {"UInt", "Short", -1, 4294967295.0},
      {"Int", "UShort", 65535, 65535},
      // Floating to integer: truncation through a 32-bit intermediate.
      {"Byte", "Float", 255.9, 255},
      {"Byte", "Float", 256.0, 0},
      {"Byte", "Float", -1.0, 255},
      {"Byte", "Float", -0.7, 0},
      {"SByte", "Double", 129.5, -127},
      {"UShort", "Double", -1.5, 65535},
      {"Short", "Double", 40000.75, -25536},
      {"Int", "Double", -3.9, -3},
      {"Int", "Double", 2147483647.9, 2147483647},
      {"Int", "Double", -2147483648.9, -2147483648.0},
      {"Int", "Float", 3e9, -2147483648.0},
      {"Int", "Double", -3e9, -2147483648.0},
      {"Byte", "Double", 3e9, 0},
      {"Short", "Float", -3e9, 0},
      {"Int", "Float", nan, -2147483648.0},
      {"Byte", "Double", nan, 0},
      // To UInt: through a 64-bit intermediate.
      {"UInt", "Double", -1.0, 4294967295.0},
      {"UInt", "Double", 4294967296.0, 0},
      {"UInt", "Double", 3e9, 3000000000.0},
      {"UInt", "Float", 4294967296.0 + 8192.0 * 65536.0, 536870912.0},
      {"UInt", "Double", 1e19, 0},
      {"UInt", "Float", nan, 0},
      // To floating: exact, or nearest with ties to even.
      {"Float", "UInt", 4294967295.0, 4294967296.0},
      {"Float", "Int", 16777217, 16777216},
      {"Float", "Int", 16777219, 16777220},
      {"Float", "Int", -2147483647, -2147483648.0},
      {"Float", "Double", 0.1, static_cast<double>(0.1f)},
      {"Double", "UInt", 4294967295.0, 4294967295.0},
      {"Double", "Int", -2147483648.0, -2147483648.0},
      {"Double", "Float", 0.1, static_cast<double>(0.1f)},
      {"Double", "SByte", -128, -128},
      {"Float", "Short", -32768, -32768},
  };
  for (const Case& c : cases) {
    const std::string key = std::string(c.dst) + "<-" + c.src;
    ASSERT_EQ(converters().count(key), 1u) << key;
    EXPECT_EQ(converters().at(key)(c.in), c.want) << key << " of " << c.in;
  }
}

TEST(TypedImage, SameTypeCopiesTheBits) {
  // A NaN with a payload survives a Float to Float copy bit for bit.
  const uint32_t bits = 0x7FC01234u;
  float f;
  std::memcpy(&f, &bits, 4);
  FloatImage d = CopyFloatImage(FloatImage{0, 0, nullptr}, FloatImage{1, 1, &f});
  ASSERT_NE(d.data, nullptr);
  uint32_t out;
  std::memcpy(&out, d.data, 4);
  EXPECT_EQ(out, bits);
  // Copying a record onto itself leaves it as it is.
  const float before = d.data[0];
  FloatImage again = CopyFloatImage(d, d);
  EXPECT_EQ(again.data, d.data);
  EXPECT_EQ(std::memcmp(&again.data[0], &before, 4), 0);
  FreeFloatImage(d);
}

}  // namespace
