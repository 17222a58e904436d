// Normalised finger images for the demo.
#pragma once

#include <cstdint>
#include <vector>

namespace qmfvdemo {

struct Finger {
  int size = 0;                 // width and height
  std::vector<uint8_t> pixels;  // size x size, row-major, top row first
};

// Capture `capture` of finger `finger`, straightened and filling a size x
// size frame. From the synthetic finger generator when the build has it,
// otherwise from the demo's own drawing (a lit finger band with a few dark
// branching vein curves per finger, shifted, re-lit and re-noised for each
// capture).
Finger normalised_finger(uint64_t seed, int finger, int capture, int size);

// Which of the two sources normalised_finger uses.
const char* finger_source();

}  // namespace qmfvdemo
