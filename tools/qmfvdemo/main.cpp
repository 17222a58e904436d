// qmfvdemo -- the engine end to end on generated fingers.
//
// Generates fingers with the synthetic finger generator, extracts every
// capture, enrols the first capture of each finger into the cache, saves the
// cache file and loads it into a fresh engine, identifies every other capture
// against the cache, verifies all genuine and impostor pairs, and prints a
// short summary with the identification rate, the EER, timings and the path
// of the DET picture. Everything is written under the --out folder.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accuracy.h"
#include "fvsynth.h"
#include "qmfv.h"
#include "toolcommon.h"
#include "video.h"

namespace {

// The usage text repeats these defaults, so a change here has to be made there too.
struct Options {
  std::string out = "out";
  int fingers = 50;
  int captures = 6;
  uint64_t seed = 2024;
  bool check = false;
  int video = 10;  // fingers of the video mode run; 0 leaves it out
};

void usage(FILE* f) {
  std::fprintf(f,
               "usage: qmfvdemo [--out DIR] [--fingers N] [--captures M] [--seed S]\n"
               "  --out DIR       folder for the cache file, DET curve, log (default: out)\n"
               "  --fingers N     generated fingers (default 50)\n"
               "  --captures M    captures per finger (default 6, at least 2)\n"
               "  --seed S        generator seed (default 2024)\n"
               "  --video N       fingers of the video mode run (default 10, 0: none)\n"
               "  --check         exit with status 1 unless failure to enrol < 2 %% and EER < 1 %%\n"
               "  --version       print the version\n");
}

// Returns false for an unknown option, a missing value or a number out of range, and main then
// prints the usage. Help and version requests never return: they exit with status 0 at once, even
// when later arguments are wrong.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (qmfvtool::is_help(a.c_str())) {
      usage(stdout);
      std::exit(0);
    }
    if (qmfvtool::is_version(a.c_str())) {
      qmfvtool::print_version("qmfvdemo");
      std::exit(0);
    }
    if (a == "--check") {
      o.check = true;
      continue;
    }
    // From here on an option takes the next argument as its value, so an option without one, such
    // as --check, has to be handled above this test.
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--out") {
      o.out = v;
    } else if (a == "--fingers") {
      o.fingers = std::atoi(v.c_str());
    } else if (a == "--captures") {
      o.captures = std::atoi(v.c_str());
    } else if (a == "--seed") {
      o.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--video") {
      o.video = std::atoi(v.c_str());
    } else {
      return false;
    }
  }
  // Two fingers are the least that give an impostor pair, and two captures the least that give a
  // genuine pair and a probe besides the enrolled capture. atoi turns text without a number into
  // 0, so "--fingers abc" is refused here.
  return o.fingers >= 2 && o.captures >= 2 && o.video >= 0 && o.video <= 1000;
}

using Clock = std::chrono::steady_clock;
using qmfveval::ms_since;

// Enrolment and the check of an identification result both build the id here, so the two strings
// compare equal. Three digits are a minimum width: 7 gives finger007 and 1000 gives finger1000, so
// ids stay distinct.
std::string user_id(int finger) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "finger%03d", finger);
  return buf;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a failed set-up or a failed --check, and 0 anything
// else.
int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    usage(stderr);
    return 2;
  }
  // The result is not tested because the folder may already exist. A folder that cannot be used
  // shows up next, when the log file cannot be opened in it.
  mkdir(opt.out.c_str(), 0755);
  const std::string log = opt.out + "/engine.log";
  // Set up before the first QMFVInit so that messages from creating the engine reach the log too.
  // It lives until main returns, after both engines are closed.
  qmfveval::EngineLog redirect(log);
  if (!redirect.ok()) {
    std::fprintf(stderr, "qmfvdemo: cannot write into %s\n", opt.out.c_str());
    return 1;
  }
  FILE* out = redirect.out();
  const std::string db = opt.out + "/qmfv.db";
  const std::string cache_file = opt.out + "/cache.qmfv";

  QMFVEngine* h = QMFVInit(320, 240, db.c_str());
  if (h == nullptr) {
    std::fprintf(stderr, "qmfvdemo: cannot create the engine\n");
    return 1;
  }
  const int size = QMFVGetTemplateSize(h, nullptr);
  int major = 0, minor = 0, build = 0;
  const char* version = QMFVVersion(&major, &minor, &build);
  std::fprintf(out, "qmfv %s -- %d generated fingers x %d captures (seed %llu)\n", version,
               opt.fingers, opt.captures, static_cast<unsigned long long>(opt.seed));

  // Generate and extract.
  fvsynth::Params p;
  p.seed = opt.seed;
  const int total = opt.fingers * opt.captures;
  // One slot per capture, at finger * captures + capture: with 6 captures, capture 3 of finger 2
  // is slot 15. An empty slot marks a failed extraction, and the loops below skip it.
  std::vector<std::vector<unsigned char>> tmpl(static_cast<size_t>(total));
  double gen_ms = 0, extract_ms = 0;
  int failures = 0;
  qmfvtool::Progress progress;
  for (int f = 0; f < opt.fingers; ++f) {
    for (int c = 0; c < opt.captures; ++c) {
      auto t0 = Clock::now();
      fvsynth::Image img = fvsynth::capture(p, f, c);
      gen_ms += ms_since(t0);
      std::vector<unsigned char>& t = tmpl[static_cast<size_t>(f * opt.captures + c)];
      t.assign(static_cast<size_t>(size), 0);
      // The clock is restarted so that extraction time does not include image generation.
      t0 = Clock::now();
      const int r = QMFVExtract(h, img.pixels.data(), nullptr, t.data());
      extract_ms += ms_since(t0);
      // Only a return value equal to the full template size counts as success. Clearing the slot
      // keeps the zeroed or partly filled buffer out of the later steps.
      if (r != size) {
        ++failures;
        t.clear();
      }
    }
    char line[80];
    std::snprintf(line, sizeof line, "extracted %d / %d fingers", f + 1, opt.fingers);
    progress.update(line, f + 1 == opt.fingers);
  }

  // Enrol the first capture of each finger, save the cache and load it into
  // a new engine.
  int enrolled = 0;
  for (int f = 0; f < opt.fingers; ++f) {
    const auto& t = tmpl[static_cast<size_t>(f * opt.captures)];
    // A finger whose first capture gave no template is not enrolled, even if its later captures
    // did. The identification loop skips such a finger, since a search for it could not name the
    // right user.
    if (!t.empty() && QMFVCacheSet(h, user_id(f).c_str(), t.data()) > 0) ++enrolled;
  }
  const int saved = QMFVCacheSaveToFile(h, cache_file.c_str());
  // The first engine is closed before the second opens on the same database path. The searches
  // below then run on the users read back from the cache file, so they exercise saving and loading
  // as well.
  QMFVFinal(h);
  h = QMFVInit(320, 240, db.c_str());
  if (h == nullptr) return 1;
  const int loaded = QMFVCacheLoadFromFile(h, cache_file.c_str());

  // Identify every other capture.
  int probes = 0, correct = 0, wrong = 0, unknown = 0;
  double identify_ms = 0;
  for (int f = 0; f < opt.fingers; ++f) {
    if (tmpl[static_cast<size_t>(f * opt.captures)].empty()) continue;  // finger not enrolled
    for (int c = 1; c < opt.captures; ++c) {
      const auto& t = tmpl[static_cast<size_t>(f * opt.captures + c)];
      if (t.empty()) continue;
      char id[40] = {};
      const auto t0 = Clock::now();
      const int s = QMFVCacheIdentify(h, t.data(), id, sizeof id);
      identify_ms += ms_since(t0);
      ++probes;
      // A score of 0 or less means that nobody was named. Each probe lands in exactly one of the
      // three counters, so they add up to probes.
      if (s <= 0)
        ++unknown;
      else if (user_id(f) == id)
        ++correct;
      else
        ++wrong;
    }
  }

  // Verify all genuine and impostor pairs.
  qmfveval::ScoreSet scores;
  const auto tv = Clock::now();
  size_t pairs = 0;
  for (int i = 0; i < total; ++i) {
    if (tmpl[static_cast<size_t>(i)].empty()) continue;
    // Starting at i + 1 scores each pair once and never a capture against itself. With 50 fingers
    // of 6 captures and no failures, that is 300 * 299 / 2 = 44850 pairs: 750 genuine and 44100
    // impostor.
    for (int j = i + 1; j < total; ++j) {
      if (tmpl[static_cast<size_t>(j)].empty()) continue;
      // Dividing a slot number by the captures per finger gives the finger. With 6 captures, slots
      // 12 and 17 are both finger 2, a genuine pair, while 17 and 18 are an impostor pair.
      const int s = QMFVVerify(h, tmpl[static_cast<size_t>(i)].data(), tmpl[static_cast<size_t>(j)].data());
      (i / opt.captures == j / opt.captures ? scores.genuine : scores.impostor).push_back(s);
      ++pairs;
    }
  }
  const double verify_ms = ms_since(tv);
  QMFVFinal(h);
  std::remove(db.c_str());  // the demo uses only the cache

  const qmfveval::Accuracy acc = qmfveval::compute_accuracy(scores);
  const std::string det_data = opt.out + "/det.dat";
  const std::string det_png = opt.out + "/det.png";
  // An empty string means that the picture was made; otherwise it holds the reason, which the
  // report prints further down.
  const std::string det_error = qmfveval::write_det(
      acc, det_data, det_png,
      "qmfv on " + std::to_string(opt.fingers) + " generated fingers x " + std::to_string(opt.captures) +
          " captures");

  // The divisions by total need no guard, as parse() demands at least 2 fingers and 2 captures.
  // The counts of probes and pairs can be 0 when extractions fail, so those are guarded.
  std::fprintf(out, "extraction: %d of %d captures gave a template (failure to enrol %.2f %%), %.2f ms each\n",
               total - failures, total, 100.0 * failures / total, extract_ms / total);
  std::fprintf(out, "cache: %d users enrolled, file %s (%d bytes of entries), %d users loaded back\n",
               enrolled, cache_file.c_str(), saved, loaded);
  std::fprintf(out,
               "identification: %d probes, %d correct (%.2f %%), %d wrong, %d not identified; %.3f ms "
               "per probe over %d users\n",
               probes, correct, probes ? 100.0 * correct / probes : 0.0, wrong, unknown,
               probes ? identify_ms / probes : 0.0, loaded);
  std::fprintf(out, "verification: %zu genuine and %zu impostor pairs, %.2f us per pair\n", acc.genuine.count,
               acc.impostor.count, pairs ? 1000.0 * verify_ms / static_cast<double>(pairs) : 0.0);
  std::fprintf(out, "  genuine scores %d..%d (mean %.1f), impostor scores %d..%d (mean %.1f)\n", acc.genuine.min,
               acc.genuine.max, acc.genuine.mean, acc.impostor.min, acc.impostor.max, acc.impostor.mean);
  std::fprintf(out, "  EER %.3f %%, FNMR %.3f %% at FMR 0.1 %%\n", 100.0 * acc.eer, 100.0 * acc.at_fmr_1e3.fnmr);
  std::fprintf(out, "image generation: %.2f ms per capture\n", gen_ms / total);
  if (det_error.empty())
    std::fprintf(out, "DET picture: %s (data %s)\n", det_png.c_str(), det_data.c_str());
  else
    std::fprintf(out, "DET data: %s (no picture: %s)\n", det_data.c_str(), det_error.c_str());
  if (opt.video > 0) {
    qmfvdemo::VideoOptions vo;
    vo.fingers = opt.video;
    vo.seed = opt.seed;
    const std::string video_db = opt.out + "/video.db";
    // A failed video run is reported but does not change the exit status. The number of frames per
    // sequence stays at the default of VideoOptions.
    if (!qmfvdemo::run_video(out, vo, video_db)) std::fprintf(out, "video mode: cannot create the engine\n");
    std::remove(video_db.c_str());
  }
  std::fprintf(out, "engine messages: %s\n", log.c_str());
  // Pushes the report out before a failed check writes to stderr, so that the two appear in order.
  std::fflush(out);
  if (opt.check) {
    // Both limits are strict: of 300 captures, 5 failures (1.67 %) pass and 6 (exactly 2 %) do
    // not. Both checks run before the return, so one run can report both.
    const bool fte_ok = 100.0 * failures / total < 2.0;
    const bool eer_ok = acc.eer < 0.01;
    if (!fte_ok) std::fprintf(stderr, "check failed: failure to enrol is 2 %% or more\n");
    if (!eer_ok) std::fprintf(stderr, "check failed: EER is 1 %% or more\n");
    if (!fte_ok || !eer_ok) return 1;
  }
  return 0;
}
