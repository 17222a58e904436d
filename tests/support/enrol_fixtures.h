// Templates for the enrolment and database tests: an engine header, Gabor
// bits from a seed and a vein section drawn from a seeded line pattern, so
// that captures of one "finger" agree and captures of different fingers do
// not.
#pragma once

#include <cstdint>
#include <vector>

struct QMFVEngine;

namespace qmfvtest {

// A 128 x 128 vein mask (0 / 255) of finger `finger`, moved by (dx, dy)
// pixels and with `noise` of its line pixels dropped (0..100 percent).
std::vector<uint8_t> vein_mask(uint64_t finger, int dx, int dy, int noise, uint64_t noise_seed);

// The vein section (393 bytes) packed from a mask as the vein extractor packs
// it: border 9, 2 x 2 blocks, quality `quality` in byte 2 and radius 9 in
// byte 3.
std::vector<uint8_t> vein_section(const std::vector<uint8_t>& mask, int quality = 50);

// A single-capture template of `h`'s layout: h's header, the finger's own
// Gabor bits and vein section. Capture 0 is the finger as drawn; later
// captures flip 8 % of the Gabor bits, move the veins by up to one pixel along
// the finger and drop 5 % of their pixels.
std::vector<uint8_t> finger_template(const QMFVEngine& h, uint64_t finger, int capture);

}  // namespace qmfvtest

namespace qmfvtest {

// Runs fn with standard output sent to /dev/null (by file descriptor, not
// gtest's capture, so that a test may capture around it).
template <class Fn>
void quiet_stdout(Fn&& fn);
void stdout_to_null(int& saved);
void stdout_restore(int saved);
template <class Fn>
void quiet_stdout(Fn&& fn) {
  int saved = -1;
  stdout_to_null(saved);
  fn();
  stdout_restore(saved);
}


// The template QMFVExtract makes of capture `capture` of generated finger
// `finger` (generator seed 2024); empty when the extraction fails. The
// extraction's progress lines go to /dev/null.
std::vector<uint8_t> synth_template(QMFVEngine* h, int finger, int capture);

}  // namespace qmfvtest
