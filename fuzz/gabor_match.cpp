// Gabor matching on arbitrary codes, weights and score parameters: GFMatch
// and Match must give the score of the plain word-by-word count (or
// QMFV_GABOR_NO_SCORE for input that has no score), and never read beyond
// the codes or the weights.
#include <cstring>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

namespace {

// Word-by-word agreement, every operation signed 32-bit as documented.
int32_t plain_score(const uint8_t* a, const uint8_t* b, int32_t length, const uint32_t* w,
                    int32_t scale, int32_t offset, bool* defined) {
  *defined = true;
  if (length <= 0 || length % 4 != 0 || scale == 0) {
    *defined = false;
    return QMFV_GABOR_NO_SCORE;
  }
  uint32_t sum = 0, wsum = 0;
  for (int32_t k = 0; k < length / 4; ++k) {
    uint32_t x, y;
    std::memcpy(&x, a + 4 * k, 4);
    std::memcpy(&y, b + 4 * k, 4);
    sum += w[k] * static_cast<uint32_t>(32 - __builtin_popcount(x ^ y));
    wsum += w[k];
  }
  const int32_t prod = static_cast<int32_t>(wsum * static_cast<uint32_t>(length));
  if (prod == INT32_MIN && scale == -1) {  // the division itself overflows
    *defined = false;
    return 0;
  }
  const int32_t divisor = prod / scale;
  if (divisor == 0) return QMFV_GABOR_NO_SCORE;
  const int32_t s = static_cast<int32_t>(sum);
  if (s == INT32_MIN && divisor == -1) {
    *defined = false;
    return 0;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(s / divisor) -
                              static_cast<uint32_t>(offset / length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  int32_t length = 288, scale = 3500, offset = 58800;
  std::vector<uint32_t> weights;
  if (mode & 1) {  // fuzzed parameters
    length = static_cast<int32_t>(in.u16() % 1200) - 16;
    scale = static_cast<int32_t>(in.u32());
    offset = static_cast<int32_t>(in.u32());
  }
  const size_t words = length > 0 ? static_cast<size_t>(length) / 4 : 0;
  if (mode & 2) {
    for (size_t k = 0; k < words; ++k) weights.push_back(in.u32());
  } else {
    weights.assign(words, 11);
  }
  const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<uint8_t> a = in.bytes(bytes), b = in.bytes(bytes);
  a.resize(bytes, 0);
  b.resize(bytes, 0x5A);
  // Exactly sized copies: any read past a code or the weights is caught.
  const uint8_t* pa = a.empty() ? nullptr : a.data();
  const uint8_t* pb = b.empty() ? nullptr : b.data();
  const uint32_t* pw = weights.empty() ? nullptr : weights.data();
  const int32_t g = GFMatch(pa, pb, length, 9, pw, scale, offset);
  FUZZ_CHECK(Match(pa, pb, length, 9, pw, scale, offset) == g);
  if (pa != nullptr && pb != nullptr && pw != nullptr) {
    bool defined = false;
    const int32_t want = plain_score(pa, pb, length, pw, scale, offset, &defined);
    if (defined) FUZZ_CHECK(g == want);
  } else {
    FUZZ_CHECK(g == QMFV_GABOR_NO_SCORE);
  }
  if (length == 288 && (mode & 3) == 0) {
    FUZZ_CHECK(GFMatch(pa, pa, length, 9, pw, scale, offset) == 185);
  }
  return 0;
}
