// Shared helpers of the video mode tests: a handle in a temporary folder,
// generated sensor frames, and feeding frames with the engine's progress
// lines kept off the test output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/handle.h"
#include "fvsynth.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace videotest {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<fvsynth::Image>;

constexpr uint64_t kSeed = 11;

class VideoTest : public qmfvtest::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  QMFVEngine* h = nullptr;
};

// Sends standard output to /dev/null for the lifetime of the object (the
// extraction prints progress lines for every frame).
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// A frame sequence of generated finger `finger` (empty sensor, placing,
// settling, still), and single still captures of the generator.
Frames frame_sequence(int finger, int sequence, int count);
fvsynth::Image still_capture(int finger, int capture, fvsynth::Kind kind = fvsynth::Kind::Ordinary);

// Hands the frames to QMFVVideoOnImage in order and returns each result;
// stops after the first result in `stop_on` (none when empty).
std::vector<int> feed(QMFVEngine* h, Frames frames, const std::vector<int>& stop_on = {2, 3});
int feed_one(QMFVEngine* h, fvsynth::Image frame);

// QMFVExtract of a frame; empty when it fails.
Bytes extract(QMFVEngine* h, fvsynth::Image frame);

// "fingerNN".
std::string finger_id(int finger);

// Registers generated fingers 0 .. n - 1 as single-capture templates of
// still capture 0 under finger_id(f).
void register_fingers(QMFVEngine* h, int n);

// Position of the first result equal to `value` (-1 when absent).
int first_index(const std::vector<int>& results, int value);

}  // namespace videotest
