// Shared helpers of the engine tests: handles in a temporary folder, crafted
// templates with chosen Gabor scores, and templates of generated fingers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/handle.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

// An engine handle whose database lives in the test's temporary folder.
class EngineTest : public qmfvtest::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  QMFVEngine* h = nullptr;
};

// Runs `fn` with standard output captured; returns what was printed.
template <class Fn>
std::string captured_stdout(Fn&& fn) {
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A single-capture template with the engine's header, random Gabor bits and a
// vein section of a few straight vein lines (55 x 55 blocks) that depends on
// `seed`.
Bytes crafted_template(const QMFVEngine& h, uint64_t seed);

// A copy of `probe` whose Gabor section has exactly as many bits flipped as
// give the plain Gabor score `score` (between -200 and 185) against probe;
// the vein section is `vein_from`'s (probe's when null).
Bytes with_gabor_score(const QMFVEngine& h, const Bytes& probe, int score, uint64_t seed,
                       const Bytes* vein_from = nullptr);

// A registration template: the engine's header with capture count n and the
// captures of the given single-capture templates.
Bytes registration(const std::vector<Bytes>& captures);

// The template of capture `capture` of generated finger `finger`; empty when
// extraction fails. Images come from the synthetic finger generator.
Bytes synth_template(QMFVEngine* h, int finger, int capture, int* result = nullptr);

// A generated sensor image (320 x 240).
Bytes synth_image(int finger, int capture);

}  // namespace enginetest
