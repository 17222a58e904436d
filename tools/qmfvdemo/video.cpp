#include "video.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fvsynth.h"
#include "qmfv.h"

namespace qmfvdemo {

namespace {

using Clock = std::chrono::steady_clock;

// One sequence run: frames sent until the engine decided (or the sequence
// ended), how many of them it took (results 1 to 3), the last result and
// the time spent in QMFVVideoOnImage.
struct Run {
  int sent = 0;
  int taken = 0;  // results 1, 2 or 3
  int last = 0;
  double ms = 0;
};

Run feed(QMFVEngine* h, std::vector<fvsynth::Image> frames) {
  Run r;
  const auto t0 = Clock::now();
  for (fvsynth::Image& f : frames) {
    r.last = QMFVVideoOnImage(h, f.pixels.data(), nullptr);
    ++r.sent;
    if (r.last >= 1) ++r.taken;
    if (r.last == 2 || r.last == 3) break;
  }
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return r;
}

// Frames per decision over several runs: min, mean and max of the frames
// sent, the mean of the frames the engine used (results 1 to 3), and the
// time per frame. Printed as two lines: the outcome in words, then the
// frame counts.
struct Tally {
  std::vector<int> sent;
  double ms = 0;
  int frames = 0;
  int taken = 0;
  void add(const Run& r) {
    sent.push_back(r.sent);
    ms += r.ms;
    frames += r.sent;
    taken += r.taken;
  }
  void print(FILE* out, const char* what, int count, const char* outcome) const {
    if (sent.empty()) return;
    long sum = 0;
    for (int s : sent) sum += s;
    const double runs = static_cast<double>(sent.size());
    std::fprintf(out, "  %s: %d of %zu sequences %s\n", what, count, sent.size(), outcome);
    std::fprintf(out,
                 "    frames sent per sequence: min %d, mean %.1f, max %d (%.1f used by the engine); "
                 "%.2f ms per frame\n",
                 *std::min_element(sent.begin(), sent.end()), static_cast<double>(sum) / runs,
                 *std::max_element(sent.begin(), sent.end()), taken / runs, frames ? ms / frames : 0.0);
  }
};

std::string video_id(int finger) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "video%03d", finger);
  return buf;
}

}  // namespace

bool run_video(FILE* out, const VideoOptions& opt, const std::string& db_path) {
  QMFVEngine* h = QMFVInit(320, 240, db_path.c_str());
  if (h == nullptr) return false;
  fvsynth::Params p;
  p.seed = opt.seed;
  fvsynth::Generator gen(p);
  const int n = opt.fingers;
  std::fprintf(out, "\nvideo mode: %d fingers, sequences of %d frames (empty sensor, placing, settling, still)\n",
               n, opt.frames);

  // Enrolment from sequence 0 of each finger.
  Tally enrol;
  int enrolled = 0, captures = 0;
  for (int f = 0; f < n; ++f) {
    QMFVVideoPrepareForEnroll(h, video_id(f).c_str());
    const Run r = feed(h, gen.frames(f, 0, opt.frames));
    enrol.add(r);
    const int size = QMFVVideoFinalEnroll(h);
    if (size > 0) {
      ++enrolled;
      captures += (size - 20) / (QMFVGetTemplateSize(h, nullptr) - 20);
    }
  }
  enrol.print(out, "enrolment", enrolled, "were stored as a user");
  std::fprintf(out, "    %d users enrolled, %.1f captures each\n", enrolled,
               enrolled ? static_cast<double>(captures) / enrolled : 0.0);

  // Verification: the same finger placed again (sequence 1), and the next
  // finger's sequence presented for the same user.
  Tally genuine, impostor;
  int sure = 0, false_sure = 0, impostor_full = 0;
  std::vector<int> genuine_scores;
  for (int f = 0; f < n; ++f) {
    QMFVVideoPrepareForVerify(h, video_id(f).c_str());
    Run r = feed(h, gen.frames(f, 1, opt.frames));
    genuine.add(r);
    if (r.last == 2) ++sure;
    genuine_scores.push_back(QMFVVideoFinalVerify(h));

    QMFVVideoPrepareForVerify(h, video_id(f).c_str());
    r = feed(h, gen.frames((f + 1) % n, 1, opt.frames));
    impostor.add(r);
    if (r.last == 2) ++false_sure;
    if (r.last == 3) ++impostor_full;
  }
  genuine.print(out, "verification, same finger", sure, "ended with a sure match (score of 80 or more)");
  if (!genuine_scores.empty())
    std::fprintf(out, "    final verification scores %d..%d\n", *std::min_element(genuine_scores.begin(), genuine_scores.end()),
                 *std::max_element(genuine_scores.begin(), genuine_scores.end()));
  impostor.print(out, "verification, other finger", impostor_full,
                 "were refused: ten frames scored without a sure match");
  std::fprintf(out, "    %d wrongly accepted as a sure match; %d ran out of frames before the engine decided\n",
               false_sure, n - false_sure - impostor_full);

  // Identification among the enrolled users (sequence 2).
  Tally ident;
  int correct = 0, wrong = 0, none = 0;
  for (int f = 0; f < n; ++f) {
    QMFVVideoPrepareForIdentify(h);
    const Run r = feed(h, gen.frames(f, 2, opt.frames));
    ident.add(r);
    char id[40] = {};
    const int s = QMFVVideoFinalIdentify(h, id, sizeof id);
    if (s <= 0)
      ++none;
    else if (video_id(f) == id)
      ++correct;
    else
      ++wrong;
  }
  ident.print(out, "identification", correct + wrong,
              "named a user (a sure match, or the best after five frames with candidates)");
  std::fprintf(out, "    %d named correctly, %d wrongly, %d not identified, among %d users\n", correct, wrong,
               none, QMFVCacheCount(h));
  QMFVFinal(h);
  return true;
}

}  // namespace qmfvdemo
