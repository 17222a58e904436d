/*
 * Gives each test a fresh engine handle and drives it with generated frames. Sequences and stills
 * share one seed, so a finger number means the same finger in both, and templates registered from
 * stills can be matched by sequences. Engine calls on frames run while standard output is
 * diverted.
 */
#include "video_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace videotest {

void VideoTest::SetUp() {
  TempDirTest::SetUp();
  h = QMFVInit(0, 0, path("video.db").c_str());
  ASSERT_NE(h, nullptr);
}

void VideoTest::TearDown() {
  // The handle is closed before the base class tears down, as its database path came from that
  // fixture.
  QMFVFinal(h);
  h = nullptr;
  TempDirTest::TearDown();
}

QuietStdout::QuietStdout() {
  // Text already buffered must reach the real output before descriptor 1 is redirected.
  std::fflush(stdout);
  saved_ = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 1);
    close(null_fd);
  }
}

QuietStdout::~QuietStdout() {
  // Flushed while descriptor 1 still points at /dev/null; otherwise buffered progress lines would
  // appear after the restore.
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, 1);
    close(saved_);
  }
}

namespace {

fvsynth::Params params(fvsynth::Kind kind = fvsynth::Kind::Ordinary) {
  fvsynth::Params p;
  p.seed = kSeed;
  p.kind = kind;
  return p;
}

}  // namespace

Frames frame_sequence(int finger, int sequence, int count) {
  return fvsynth::frames(params(), finger, sequence, count);
}

fvsynth::Image still_capture(int finger, int capture, fvsynth::Kind kind) {
  return fvsynth::capture(params(kind), finger, capture);
}

std::vector<int> feed(QMFVEngine* h, Frames frames, const std::vector<int>& stop_on) {
  std::vector<int> results;
  QuietStdout quiet;
  for (fvsynth::Image& f : frames) {
    const int r = QMFVVideoOnImage(h, f.pixels.data(), nullptr);
    // Stored before the stop check, so the stopping result is the last element.
    results.push_back(r);
    if (std::find(stop_on.begin(), stop_on.end(), r) != stop_on.end()) break;
  }
  return results;
}

int feed_one(QMFVEngine* h, fvsynth::Image frame) {
  QuietStdout quiet;
  return QMFVVideoOnImage(h, frame.pixels.data(), nullptr);
}

Bytes extract(QMFVEngine* h, fvsynth::Image frame) {
  Bytes t(static_cast<size_t>(QMFVGetTemplateSize(h, nullptr)), 0);
  QuietStdout quiet;
  if (QMFVExtract(h, frame.pixels.data(), nullptr, t.data()) != static_cast<int>(t.size())) t.clear();
  return t;
}

std::string finger_id(int finger) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "finger%02d", finger);
  return buf;
}

void register_fingers(QMFVEngine* h, int n) {
  for (int f = 0; f < n; ++f) {
    const Bytes t = extract(h, still_capture(f, 0));
    ASSERT_FALSE(t.empty()) << "finger " << f;
    // Expects the new user count, f + 1, so the cache must hold no users beforehand.
    ASSERT_EQ(QMFVCacheSet(h, finger_id(f).c_str(), t.data()), f + 1);
  }
}

int first_index(const std::vector<int>& results, int value) {
  const auto it = std::find(results.begin(), results.end(), value);
  return it == results.end() ? -1 : static_cast<int>(it - results.begin());
}

}  // namespace videotest
