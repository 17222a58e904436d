// Templates of generated fingers for the benchmarks that link the generator.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "fvsynth.h"
#include "qmfv.h"

namespace qmfvbench {

// The template `h` extracts from capture `capture` of generated finger
// `finger` (generator seed `seed`); empty when the extraction fails. The
// engine's progress lines go to /dev/null.
inline std::vector<uint8_t> synth_template(QMFVEngine* h, uint64_t seed, int finger, int capture) {
  fvsynth::Params p;
  p.seed = seed;
  fvsynth::Image img = fvsynth::capture(p, finger, capture);
  std::vector<uint8_t> t(QMFV_TEMPLATE_SIZE);
  FingerRegion region{};
  QuietStdout quiet;
  if (QMFVExtract(h, img.pixels.data(), &region, t.data()) != QMFV_TEMPLATE_SIZE) t.clear();
  return t;
}

}  // namespace qmfvbench
