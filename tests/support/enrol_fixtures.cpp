/*
 * Builds repeatable fingerprint-engine templates for tests, in two ways. finger_template assembles
 * one by hand from seeded random streams, taking its last part from vein_mask through
 * vein_section, while synth_template runs the real extractor on a generated image. The two stdout
 * functions are a pair: the descriptor saved by the first must be handed to the second.
 */
#include "enrol_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/handle.h"
#include "engine/template.h"
#include "fvsynth.h"
#include "qmfv.h"
#include "testutil.h"

namespace qmfvtest {

namespace {
constexpr int kSide = 128;
}

std::vector<uint8_t> vein_mask(uint64_t finger, int dx, int dy, int noise, uint64_t noise_seed) {
  std::vector<uint8_t> m(kSide * kSide, 0);
  // The line shapes depend on the finger alone. Dropped pixels draw from a second stream, so
  // changing the noise never changes where the lines run.
  Rng rng(finger * 7919 + 17);
  Rng drop(noise_seed * 104729 + 3);
  // A few wandering lines across the finger, three pixels thick.
  const int lines = 5 + static_cast<int>(rng.below(3));
  for (int l = 0; l < lines; ++l) {
    int y = 20 + static_cast<int>(rng.below(88));
    int slope = static_cast<int>(rng.below(5)) - 2;
    for (int x = 0; x < kSide; ++x) {
      if (x % 16 == 0) slope = static_cast<int>(rng.below(5)) - 2;
      // Keeps the centre row within 12..115, so the three-pixel line covers rows 11..116 and a dy
      // of up to 11 either way loses nothing at the edge.
      if (x % 4 == 0) y = std::clamp(y + slope, 12, kSide - 13);
      for (int t = -1; t <= 1; ++t) {
        const int px = x + dx, py = y + t + dy;
        if (px < 0 || px >= kSide || py < 0 || py >= kSide) continue;
        if (noise > 0 && static_cast<int>(drop.below(100)) < noise) continue;
        m[py * kSide + px] = 255;
      }
    }
  }
  return m;
}

std::vector<uint8_t> vein_section(const std::vector<uint8_t>& mask, int quality) {
  std::vector<uint8_t> s(static_cast<size_t>(fvtempsize(kSide, kSide, 9)));
  compressFv(mask.data(), s.data(), kSide, kSide, 9, 2, 2);
  // Set after packing, so these two values stand whatever compressFv wrote there.
  s[2] = static_cast<uint8_t>(quality);
  s[3] = 9;
  return s;
}

std::vector<uint8_t> finger_template(const QMFVEngine& h, uint64_t finger, int capture) {
  std::vector<uint8_t> t(static_cast<size_t>(h.template_size), 0);
  std::memcpy(t.data(), h.header, qmfv::kHeaderSize);
  const int g = qmfv::gabor_section_size(h);
  // Seeded without the capture number, so all captures of a finger start from the same bytes; only
  // the flips differ.
  Rng code(finger * 31 + 1);
  Rng flips(finger * 1000003 + static_cast<uint64_t>(capture) * 7 + 5);
  for (int i = 0; i < g; ++i) {
    uint8_t b = static_cast<uint8_t>(code.below(256));
    for (int bit = 0; bit < 8; ++bit)
      if (capture > 0 && flips.below(100) < 8) b = static_cast<uint8_t>(b ^ (1u << bit));
    t[qmfv::kHeaderSize + i] = b;
  }
  const int dx = capture == 0 ? 0 : static_cast<int>(flips.below(3)) - 1;
  const std::vector<uint8_t> v =
      vein_section(vein_mask(finger, dx, 0, capture == 0 ? 0 : 5, finger * 13 + capture));
  std::memcpy(t.data() + qmfv::kHeaderSize + g, v.data(), v.size());
  return t;
}

}  // namespace qmfvtest

namespace qmfvtest {


std::vector<uint8_t> synth_template(QMFVEngine* h, int finger, int capture) {
  fvsynth::Params p;
  p.seed = 2024;
  fvsynth::Image img = fvsynth::capture(p, finger, capture);
  std::vector<uint8_t> t(static_cast<size_t>(h->template_size));
  FingerRegion region{};
  int r = 0;
  quiet_stdout([&] { r = QMFVExtract(h, img.pixels.data(), &region, t.data()); });
  if (r < 1) t.clear();
  return t;
}

void stdout_to_null(int& saved) {
  // Text already buffered must reach the old target before descriptor 1 changes.
  std::fflush(stdout);
  saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
}

void stdout_restore(int saved) {
  // Flushes while descriptor 1 is still redirected, otherwise the silenced text would appear after
  // the restore.
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
}

}  // namespace qmfvtest
