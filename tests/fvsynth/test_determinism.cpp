// The generator gives the same bytes for the same arguments (across calls,
// objects and compilers) and different bytes for different ones.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fvsynth.h"
#include "support/testutil.h"

namespace {

using fvsynth::Image;
using fvsynth::Kind;
using fvsynth::Params;

// Fields not set here keep the defaults of Params, so those defaults, like the 320 x 240 and
// Ordinary given here, are part of what the pinned digests below depend on.
Params params(uint64_t seed, Kind kind = Kind::Ordinary, int w = 320, int h = 240) {
  Params p;
  p.seed = seed;
  p.kind = kind;
  p.width = w;
  p.height = h;
  return p;
}

// FNV-1a over the size and the pixels.
uint64_t digest(const Image& img) {
  // The xor comes before the multiply, which is what makes this the 1a variant. The product is
  // meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  // The size goes in first, so that equal pixels in another shape (320 x 240 against 240 x 320)
  // hash differently. Shifting out the low byte first keeps the result independent of the
  // machine's byte order: 320 is fed as 0x40, 0x01, 0, 0.
  for (int v : {img.width, img.height})
    for (int k = 0; k < 4; ++k) add(static_cast<uint8_t>(v >> (8 * k)));
  for (uint8_t b : img.pixels) add(b);
  return h;
}

// A size mismatch is recorded as a failure but does not stop the count, so the loop is bounded by
// both sizes and compares the common part only.
size_t differing_pixels(const Image& a, const Image& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

TEST(FvsynthDeterminism, SameArgumentsSameBytesInEveryKindAndEntryPoint) {
  for (Kind k : fvsynth::all_kinds()) {
    SCOPED_TRACE(fvsynth::kind_name(k));
    const Params p = params(42, k);
    const Image a = fvsynth::capture(p, 3, 2);
    const Image b = fvsynth::capture(p, 3, 2);
    ASSERT_EQ(a.width, 320);
    ASSERT_EQ(a.height, 240);
    ASSERT_EQ(a.pixels.size(), 320u * 240u);
    EXPECT_EQ(a.pixels, b.pixels);
    // A generator that has built other fingers and captures first gives the
    // same image as a fresh call.
    fvsynth::Generator g(p);
    (void)g.capture(5, 0);
    (void)g.capture(3, 7);
    // Finger 3 was already built for capture 7, so this also shows that what the generator keeps
    // from earlier calls does not leak into a later image.
    EXPECT_EQ(g.capture(3, 2).pixels, a.pixels);
    EXPECT_EQ(g.vein_map(3, 2).pixels, fvsynth::vein_map(p, 3, 2).pixels);
  }
  // This entry point takes the seed itself instead of Params, so there is no kind to vary and one
  // check outside the loop is enough.
  EXPECT_EQ(fvsynth::straightened(42, 3, 2, 128).pixels, fvsynth::straightened(42, 3, 2, 128).pixels);
  const auto f1 = fvsynth::frames(params(42), 1, 0, 12);
  const auto f2 = fvsynth::frames(params(42), 1, 0, 12);
  ASSERT_EQ(f1.size(), 12u);
  for (size_t i = 0; i < f1.size(); ++i) EXPECT_EQ(f1[i].pixels, f2[i].pixels) << "frame " << i;
}

TEST(FvsynthDeterminism, OtherSeedFingerOrCaptureGivesOtherBytes) {
  const Image base = fvsynth::capture(params(42), 3, 2);
  // Each image changes exactly one argument of the base, so a failure points to the argument that
  // was ignored.
  const Image others[] = {
      fvsynth::capture(params(43), 3, 2),
      fvsynth::capture(params(42), 4, 2),
      fvsynth::capture(params(42), 3, 3),
  };
  // Not a few pixels: most of the finger changes.
  for (const Image& o : others) EXPECT_GT(differing_pixels(base, o), base.pixels.size() / 4);
  EXPECT_GT(differing_pixels(fvsynth::straightened(42, 3, 2, 64), fvsynth::straightened(43, 3, 2, 64)), 64u * 64u / 4);
}

// The digests pin the output: the same on every machine, with g++ and with
// clang++, at every optimisation level. They change only when the generator
// is changed on purpose (then update them and say so in the commit).
TEST(FvsynthDeterminism, PinnedDigests) {
  struct Case {
    const char* what;
    Image img;
    uint64_t expected;
  };
  // The moving frame is number 6 of 20: with a fifth of the frames empty (0 ... 3) and a quarter
  // moving (4 ... 8), it lies in the middle of the movement.
  const Case cases[] = {
      {"ordinary", fvsynth::capture(params(1), 0, 0), 0x73f9d0f748b10ee9ull},
      {"ordinary 640x480", fvsynth::capture(params(7, Kind::Ordinary, 640, 480), 5, 3), 0x3168b117a34dd026ull},
      {"noedges", fvsynth::capture(params(1, Kind::NoEdges), 2, 1), 0x9cd1fdf8bc51ee3dull},
      {"nofinger", fvsynth::capture(params(1, Kind::NoFinger), 2, 1), 0xe88525cc1cdeeb1aull},
      {"straightened", fvsynth::straightened(1, 0, 0, 128), 0x20ea6e1b65a137edull},
      {"vein map", fvsynth::vein_map(params(1), 0, 0), 0x467bcc98bc4e4eacull},
      {"moving frame", fvsynth::frames(params(1), 0, 0, 20)[6], 0x363acdab027bb237ull},
      {"housing", fvsynth::capture(params(1, Kind::Housing), 2, 1), 0xe241d54c8cc825dcull},
      {"shifted", fvsynth::capture(params(1, Kind::Shifted), 2, 1), 0xa5962d2145f704cdull},
      {"touching", fvsynth::capture(params(1, Kind::Touching), 2, 1), 0x9b4fa4c1499c2566ull},
  };
  // A mismatch prints the case and its actual digest in hex, ready to be copied into the table.
  for (const Case& c : cases) EXPECT_EQ(digest(c.img), c.expected) << c.what << std::hex << " 0x" << digest(c.img);
}

TEST(FvsynthDeterminism, BadArgumentsThrow) {
  // Each call has one bad argument and valid ones otherwise, so the exception can only come from
  // that one. Zero is a valid finger and capture number.
  EXPECT_THROW(fvsynth::capture(params(1, Kind::Ordinary, fvsynth::kMinSide - 1, 240), 0, 0), std::invalid_argument);
  EXPECT_THROW(fvsynth::capture(params(1, Kind::Ordinary, 320, fvsynth::kMaxSide + 1), 0, 0), std::invalid_argument);
  EXPECT_THROW(fvsynth::capture(params(1, static_cast<Kind>(99)), 0, 0), std::invalid_argument);
  EXPECT_THROW(fvsynth::capture(params(1), -1, 0), std::invalid_argument);
  EXPECT_THROW(fvsynth::capture(params(1), 0, -1), std::invalid_argument);
  EXPECT_THROW(fvsynth::vein_map(params(1), -1, 0), std::invalid_argument);
  EXPECT_THROW(fvsynth::frames(params(1), 0, -1, 3), std::invalid_argument);
  EXPECT_THROW(fvsynth::frames(params(1), 0, 0, -1), std::invalid_argument);
  EXPECT_THROW(fvsynth::straightened(1, 0, 0, 7), std::invalid_argument);
  EXPECT_THROW(fvsynth::straightened(1, 0, -2, 64), std::invalid_argument);
  // The smallest and the most elongated accepted sizes work.
  EXPECT_EQ(fvsynth::capture(params(1, Kind::Ordinary, fvsynth::kMinSide, fvsynth::kMinSide), 0, 0).pixels.size(),
            static_cast<size_t>(fvsynth::kMinSide * fvsynth::kMinSide));
  EXPECT_EQ(fvsynth::capture(params(1, Kind::Ordinary, fvsynth::kMaxSide, fvsynth::kMinSide), 0, 0).width,
            fvsynth::kMaxSide);
  // Zero frames is a valid request with an empty result; only a negative count throws.
  EXPECT_TRUE(fvsynth::frames(params(1), 0, 0, 0).empty());
}

TEST(FvsynthDeterminism, KindNamesRoundTrip) {
  // The names are matched to all_kinds() by position, so a new kind needs its name at the same
  // index here.
  const std::vector<std::string> names = {"ordinary", "nofinger", "bright", "dark",        "flat",
                                          "harsh",    "narrow",   "wide",   "notparallel", "noedges",
                                          "housing",  "shifted",  "touching"};
  // Stops the test on a count mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(fvsynth::all_kinds().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fvsynth::kind_name(fvsynth::all_kinds()[i]), names[i]);
    Kind k = Kind::Ordinary;
    ASSERT_TRUE(fvsynth::kind_from_name(names[i], k)) << names[i];
    EXPECT_EQ(k, fvsynth::all_kinds()[i]);
  }
  Kind k = Kind::Wide;
  // Matching is exact: case, a trailing space and extra letters after a valid name all count. A
  // failed lookup must also leave the caller's k as it was.
  for (const char* bad : {"", "Ordinary", "toobright", "narrow ", "wider"}) {
    EXPECT_FALSE(fvsynth::kind_from_name(bad, k)) << bad;
    EXPECT_EQ(k, Kind::Wide);
  }
}

}  // namespace
