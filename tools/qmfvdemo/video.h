// The demo's video mode run: enrolment, verification and identification
// driven by generated frame sequences (empty sensor, finger being placed,
// settling, still), with the frames each decision needed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qmfvdemo {

struct VideoOptions {
  int fingers = 10;       // fingers enrolled by video
  int frames = 40;        // frames per generated sequence
  uint64_t seed = 2024;
};

// Runs the video part on a fresh engine (cache only, database under
// `db_path`) and prints its summary to `out`. Returns false when the engine
// cannot be created.
bool run_video(FILE* out, const VideoOptions& opt, const std::string& db_path);

}  // namespace qmfvdemo
