// Internals of the photometric normalisation shared with the tests.
#pragma once

#include <cstdint>

namespace qmfv {

// One output pixel of NormalizeForEachPixel: centre pixel p, window sum S,
// sum of squares Q and pixel count N (N >= 1), target mean M and deviation D.
// This is the straightforward form, one pixel at a time with 32-bit
// divisions; the tests hold normalize_row to it.
uint8_t normalize_pixel(int32_t p, int32_t S, int32_t Q, int32_t N, int32_t M, int32_t D);

// Division truncating toward zero by a fixed divisor d >= 1 through a 64-bit
// reciprocal: q = (ceil(2^64 / d) x |n|) >> 64 is exact for every 32-bit |n|
// (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019).
// Branch-free in the sign of n, which is as good as random in the deviation
// terms.
class Divider {
 public:
  explicit Divider(int32_t d)
      : d_(d), magic_(d > 1 ? UINT64_MAX / static_cast<uint32_t>(d) + 1 : 0) {}
  int32_t divisor() const { return d_; }
  int32_t operator()(int32_t n) const {
    const uint32_t sign = static_cast<uint32_t>(n >> 31);  // 0 or all ones
    const uint32_t mag = (static_cast<uint32_t>(n) ^ sign) - sign;
    const uint32_t q =
        d_ == 1 ? mag
                : static_cast<uint32_t>((static_cast<unsigned __int128>(magic_) * mag) >> 64);
    return static_cast<int32_t>((q ^ sign) - sign);
  }

 private:
  int32_t d_;
  uint64_t magic_;
};

// normalize_pixel over a row of pixels with their window sums S, Q and
// counts N (every N >= 1), which NormalizeForEachPixel runs: the same 32-bit
// operations, but stage by stage over the row, so that each stage is a loop
// of independent iterations instead of one long chain per pixel, and the
// divisions by N through a Divider (N is the same for most of a row).
// Bit-exact with normalize_pixel. scratch holds 3 x width values.
void normalize_row(const uint8_t* pixels, const int32_t* S, const int32_t* Q, const int32_t* N,
                   long width, int32_t M, int32_t D, int32_t* scratch, uint8_t* out);

}  // namespace qmfv
