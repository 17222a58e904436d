// Grey-level stretching (internal entry point shared by the stretches).
#pragma once

#include <cstdint>

namespace qmfv {

// 256-entry map of imageStrenthGray: lut[v] is what pixel value v becomes.
void strength_gray_lut(int low, int high, int out_low, int out_high, uint8_t lut[256]);

}  // namespace qmfv
