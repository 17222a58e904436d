// Engine template bytes for the harnesses: the engine's 20-byte header and
// sizes, so that fuzzed bytes can be made to pass the header check and reach
// the comparisons behind it.
#pragma once

#include <cstdint>
#include <cstring>

#include "qmfv.h"

namespace qmfvfuzz {

constexpr int kCapture = QMFV_TEMPLATE_SIZE - QMFV_TEMPLATE_HEADER_SIZE;  // 681
constexpr int kGabor = 288;
constexpr int kVein = 393;
constexpr int kMaxCaptures = 15;
constexpr int kMaxTemplate = QMFV_TEMPLATE_HEADER_SIZE + kMaxCaptures * kCapture;

// Writes the engine's header with capture count n into t.
inline void put_header(uint8_t* t, int n) {
  const uint8_t h[QMFV_TEMPLATE_HEADER_SIZE] = {'Q', 'F', 'V', 1, 12, 13, 0, 0, 0, 0,
                                                0,   0,   16,  9, 8,  static_cast<uint8_t>(n),
                                                kGabor & 0xFF, kGabor >> 8, 0, 0};
  std::memcpy(t, h, sizeof h);
}

}  // namespace qmfvfuzz
