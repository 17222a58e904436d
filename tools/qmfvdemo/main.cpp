// qmfvdemo: the engine's vein path end to end. Makes normalised finger
// images, extracts their vein sections, compares genuine pairs (two captures
// of one finger) and impostor pairs (captures of two fingers), prints the
// scores and writes the pictures and a score table under the output folder.
//
//   qmfvdemo [--out DIR] [--fingers N] [--captures M] [--seed S]
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fingers.h"
#include "qmfv.h"

namespace {

// The engine's vein settings.
constexpr int kSize = 128, kRadius = 9, kTolerance = 0, kMaxCount = 120;
constexpr int kShiftX = 15, kShiftY = 16, kPadX = 6, kPadY = 5;
constexpr int kMinQuality = 10;

struct Options {
  std::string out = "out";
  int fingers = 6;
  int captures = 4;
  uint64_t seed = 1;
};

bool parse_int(const char* s, long lo, long hi, long* v) {
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || x < lo || x > hi) return false;
  *v = x;
  return true;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    long v = 0;
    if (a == "--out") {
      o->out = argv[++i];
    } else if (a == "--fingers" && parse_int(argv[i + 1], 2, 100, &v)) {
      o->fingers = static_cast<int>(v);
      ++i;
    } else if (a == "--captures" && parse_int(argv[i + 1], 2, 20, &v)) {
      o->captures = static_cast<int>(v);
      ++i;
    } else if (a == "--seed" && parse_int(argv[i + 1], 0, 1L << 30, &v)) {
      o->seed = static_cast<uint64_t>(v);
      ++i;
    } else {
      return false;
    }
  }
  return !o->out.empty();
}

bool make_dir(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string capture_name(int finger, int capture) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "finger%02d_capture%02d.bmp", finger, capture);
  return buf;
}

struct Capture {
  int finger = 0, capture = 0, quality = 0;
  std::vector<uint8_t> section;
};

struct Summary {
  std::vector<int> scores;
  void print(const char* what) const {
    if (scores.empty()) return;
    long sum = 0;
    for (int s : scores) sum += s;
    std::printf("  %-9s %4zu pairs  min %5d  mean %7.1f  max %5d\n", what, scores.size(),
                *std::min_element(scores.begin(), scores.end()),
                static_cast<double>(sum) / static_cast<double>(scores.size()),
                *std::max_element(scores.begin(), scores.end()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: qmfvdemo [--out DIR] [--fingers 2..100] [--captures 2..20] [--seed S]\n");
    return 2;
  }
  const std::string fingers_dir = opt.out + "/fingers", veins_dir = opt.out + "/veins";
  if (!make_dir(opt.out) || !make_dir(fingers_dir) || !make_dir(veins_dir)) {
    std::fprintf(stderr, "qmfvdemo: cannot create %s: %s\n", opt.out.c_str(), std::strerror(errno));
    return 1;
  }

  const int section_size = fvtempsize(kSize, kSize, kRadius);
  std::printf("qmfvdemo: %d fingers x %d captures of %d x %d pixels from %s, seed %llu\n",
              opt.fingers, opt.captures, kSize, kSize, qmfvdemo::finger_source(),
              static_cast<unsigned long long>(opt.seed));
  std::printf("vein sections of %d bytes (radius %d, tolerance %d, vein where at most %d disc "
              "pixels are not brighter)\n\n",
              section_size, kRadius, kTolerance, kMaxCount);

  // Extraction.
  std::vector<Capture> caps;
  for (int f = 0; f < opt.fingers; ++f) {
    for (int c = 0; c < opt.captures; ++c) {
      const qmfvdemo::Finger img = qmfvdemo::normalised_finger(opt.seed, f, c, kSize);
      const std::string name = capture_name(f, c);
      WriteBitmap(img.pixels.data(), kSize, kSize, (fingers_dir + "/" + name).c_str());
      Capture cap;
      cap.finger = f;
      cap.capture = c;
      cap.section.assign(static_cast<size_t>(section_size), 0);
      const int n = fvextract(img.pixels.data(), cap.section.data(), kSize, kSize, kRadius,
                              kTolerance, kMaxCount);
      if (n != section_size) {
        std::fprintf(stderr, "qmfvdemo: extraction of %s failed (%d)\n", name.c_str(), n);
        return 1;
      }
      cap.quality = cap.section[2];
      // The vein blocks back at their place in the finger image.
      std::vector<uint8_t> veins(static_cast<size_t>(kSize) * kSize, 0);
      int w = 0, h = 0;
      if (decompressFv(nullptr, cap.section.data(), &w, &h, 2, 2, kRadius, kRadius) ==
          kSize * kSize) {
        decompressFv(veins.data(), cap.section.data(), &w, &h, 2, 2, kRadius, kRadius);
        WriteBitmap(veins.data(), kSize, kSize, (veins_dir + "/" + name).c_str());
      }
      std::printf("finger %2d capture %2d: quality %3d%s\n", f, c, cap.quality,
                  cap.quality < kMinQuality ? "  (below the engine's threshold 10)" : "");
      caps.push_back(std::move(cap));
    }
  }

  // Comparison: the first capture of a pair is the one that is shifted.
  const std::string table = opt.out + "/scores.csv";
  FILE* csv = std::fopen(table.c_str(), "w");
  if (csv != nullptr) std::fprintf(csv, "kind,finger_a,capture_a,finger_b,capture_b,score\n");
  Summary genuine, impostor;
  const auto compare = [&](const Capture& a, const Capture& b, bool same) {
    const int score = fvtmatch(a.section.data(), b.section.data(), kShiftX, kShiftY, kPadX, kPadY);
    (same ? genuine : impostor).scores.push_back(score);
    std::printf("  finger %2d capture %2d  vs  finger %2d capture %2d: %5d\n", a.finger, a.capture,
                b.finger, b.capture, score);
    if (csv != nullptr)
      std::fprintf(csv, "%s,%d,%d,%d,%d,%d\n", same ? "genuine" : "impostor", a.finger, a.capture,
                   b.finger, b.capture, score);
  };
  std::printf("\nGenuine pairs (two captures of one finger):\n");
  for (size_t i = 0; i < caps.size(); ++i)
    for (size_t j = i + 1; j < caps.size(); ++j)
      if (caps[i].finger == caps[j].finger) compare(caps[i], caps[j], true);
  std::printf("\nImpostor pairs (the same capture of two fingers):\n");
  for (size_t i = 0; i < caps.size(); ++i)
    for (size_t j = i + 1; j < caps.size(); ++j)
      if (caps[i].finger != caps[j].finger && caps[i].capture == caps[j].capture)
        compare(caps[i], caps[j], false);
  if (csv != nullptr) std::fclose(csv);

  std::printf("\nVein scores (160 for identical patterns):\n");
  genuine.print("genuine");
  impostor.print("impostor");
  const int top_impostor = *std::max_element(impostor.scores.begin(), impostor.scores.end());
  const long above = std::count_if(genuine.scores.begin(), genuine.scores.end(),
                                   [&](int s) { return s > top_impostor; });
  std::printf("  %ld of %zu genuine pairs score above the best impostor pair (%d)\n", above,
              genuine.scores.size(), top_impostor);
  std::printf("\nWrote %s/fingers/*.bmp, %s/veins/*.bmp and %s\n", opt.out.c_str(),
              opt.out.c_str(), table.c_str());
  return 0;
}
