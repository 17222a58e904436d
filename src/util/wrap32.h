// Signed 32-bit arithmetic with two's-complement wrap-around.
//
// Fixed-point code that is defined to wrap (rather than to overflow into
// undefined behaviour) goes through these helpers: the additions and
// multiplications are done on unsigned values and converted back, shifts of
// negative values are arithmetic, and the one division that can overflow
// (INT32_MIN / -1) wraps as well. For values that never overflow the results
// are those of plain int32_t arithmetic, and the compilers emit the same
// instructions.
#pragma once

#include <cstdint>

namespace qmfv {

inline int32_t wadd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Left shift by s (0..31) of the bit pattern, as the hardware does it.
inline int32_t wshl(int32_t a, int s) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}
// Division truncating toward zero; the divisor must not be 0.
inline int32_t wdiv(int32_t a, int32_t b) { return b == -1 ? wneg(a) : a / b; }

}  // namespace qmfv
