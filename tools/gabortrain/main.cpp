// gabortrain -- trains the six Gabor model tables and writes them as a C++
// source file (src/gabor/models.cpp).
//
// Data: normalised 128 x 128 fingers, coded exactly as the extractor codes
// them (same context, same preprocessing, same fixed-point jet, same
// magnitudes). By default they are made as the engine makes them: synthetic
// 320 x 240 sensor captures (fvsynth::capture) through the finger detector
// and normaliser (DDetect, DNormImage at 128 x 128); captures the detector
// refuses are left out. --source straightened takes the generator's own
// straightened fingers instead (fvsynth::straightened).
//
// Method, per grid point p separately: the magnitude vectors seen at p (one
// per image, 32 values) are clustered into six clusters by k-means that uses
// the extractor's own assignment rule -- a vector belongs to the model with
// the largest DoubleDotProduct -- so the training optimises the choice the
// extractor makes. Centroids are the mean magnitudes of their members.
// Initialisation is deterministic (the overall mean, then five times the
// vector least similar to every centroid chosen so far), an emptied cluster is
// re-seeded with the vector that fits its own model worst, and the clusters
// are ordered by size, largest first, so that model 0 (the choice for a point
// without any response) is the most common one. Same arguments, same file.
//
// Usage: gabortrain --out FILE [--fingers N] [--captures C] [--seed S]
//                   [--source sensor|straightened]
// (The detector prints its progress on standard output.)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "fvsynth.h"
#include "gabor/extract.h"
#include "qmfv.h"
#include "toolcommon.h"

namespace {

constexpr int kModels = 6;
constexpr int kValues = 10449;  // values per table
constexpr int kV = 32;          // magnitudes per grid point (2 scales x 16 orientations)
constexpr int kWindow = kV + 1;
constexpr int kPoints = 72;

struct Options {
  int fingers = 400;
  int captures = 3;
  uint64_t seed = 20260405;
  std::string out;
  bool sensor = true;
};

const char kUsage[] =
    "usage: gabortrain --out FILE [--fingers N] [--captures C] [--seed S]\n"
    "                  [--source sensor|straightened]\n"
    "Trains the Gabor model tables on generated fingers and writes them as C++\n"
    "source (the project's src/gabor/models.cpp). --version prints the version.\n";

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (qmfvtool::is_help(argv[i])) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (qmfvtool::is_version(argv[i])) {
      qmfvtool::print_version("gabortrain");
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--fingers") o.fingers = std::atoi(v);
    else if (a == "--captures") o.captures = std::atoi(v);
    else if (a == "--seed") o.seed = std::strtoull(v, nullptr, 10);
    else if (a == "--out") o.out = v;
    else if (a == "--source" && std::strcmp(v, "sensor") == 0) o.sensor = true;
    else if (a == "--source" && std::strcmp(v, "straightened") == 0) o.sensor = false;
    else return false;
  }
  return o.fingers > 0 && o.captures > 0 && !o.out.empty();
}

// One model window as the extractor reads it: the norm, then the means.
struct ModelWindow {
  float v[kWindow];
};

ModelWindow window_of(const double* mean) {
  ModelWindow w;
  double n2 = 0.0;
  for (int i = 0; i < kV; ++i) n2 += mean[i] * mean[i];
  w.v[0] = static_cast<float>(std::sqrt(n2));
  for (int i = 0; i < kV; ++i) w.v[1 + i] = static_cast<float>(mean[i]);
  return w;
}

// The extractor's choice: the first model with the largest normalised dot
// product (the best value starts at -1).
int best_model(const double* x, const std::vector<ModelWindow>& models, double* best_value) {
  int best = 0;
  double value = -1.0;
  for (size_t m = 0; m < models.size(); ++m) {
    const double d = DoubleDotProduct(x, models[m].v, kV);
    if (d > value) value = d, best = static_cast<int>(m);
  }
  if (best_value) *best_value = value;
  return best;
}

struct PointModels {
  std::vector<ModelWindow> windows;  // kModels, largest cluster first
  std::vector<size_t> sizes;
  double mean_fit = 0.0;  // mean DoubleDotProduct of the vectors with their model
  int iterations = 0;
};

// k-means of the records (kWindow doubles each) of one grid point.
PointModels cluster(const std::vector<double>& recs) {
  const size_t n = recs.size() / kWindow;
  auto rec = [&](size_t i) { return recs.data() + i * kWindow; };
  std::vector<double> means(kModels * kV, 0.0);
  std::vector<ModelWindow> models;

  // Initial models: the overall mean, then the least similar vectors.
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < kV; ++k) means[k] += rec(i)[1 + k] / static_cast<double>(n);
  models.push_back(window_of(means.data()));
  while (static_cast<int>(models.size()) < kModels) {
    size_t pick = 0;
    double lowest = 2.0;
    for (size_t i = 0; i < n; ++i) {
      double fit;
      best_model(rec(i), models, &fit);
      if (fit < lowest) lowest = fit, pick = i;
    }
    models.push_back(window_of(rec(pick) + 1));
  }

  std::vector<int> assign(n, -1);
  PointModels out;
  for (int it = 0; it < 200; ++it) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      const int m = best_model(rec(i), models, nullptr);
      if (m != assign[i]) changed = true, assign[i] = m;
    }
    out.iterations = it + 1;
    std::vector<size_t> count(kModels, 0);
    std::fill(means.begin(), means.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      ++count[assign[i]];
      for (int k = 0; k < kV; ++k) means[assign[i] * kV + k] += rec(i)[1 + k];
    }
    bool reseeded = false;
    for (int m = 0; m < kModels; ++m) {
      if (count[m] == 0) {
        // Re-seed with the vector that fits its own model worst.
        size_t pick = 0;
        double lowest = 2.0;
        for (size_t i = 0; i < n; ++i) {
          const double fit = DoubleDotProduct(rec(i), models[assign[i]].v, kV);
          if (fit < lowest) lowest = fit, pick = i;
        }
        models[m] = window_of(rec(pick) + 1);
        reseeded = true;
        continue;
      }
      for (int k = 0; k < kV; ++k) means[m * kV + k] /= static_cast<double>(count[m]);
      models[m] = window_of(means.data() + m * kV);
    }
    if (!changed && !reseeded) break;
  }

  std::vector<size_t> count(kModels, 0);
  double fit_sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    ++count[assign[i]];
    fit_sum += DoubleDotProduct(rec(i), models[assign[i]].v, kV);
  }
  std::vector<int> order(kModels);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[a] > count[b]; });
  for (int m : order) {
    out.windows.push_back(models[m]);
    out.sizes.push_back(count[m]);
  }
  out.mean_fit = n ? fit_sum / static_cast<double>(n) : 0.0;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  qmfvtool::diagnostics_to_stderr();
  GFContext* ctx = GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12);
  if (!ctx || ctx->points != kPoints || ctx->scales * ctx->orientations != kV) {
    std::fprintf(stderr, "gabortrain: cannot make the engine's Gabor context\n");
    return 1;
  }

  // Records per grid point, over all images; points without any response
  // (norm 0) take model 0 whatever the tables hold and are left out.
  std::vector<std::vector<double>> per_point(kPoints);
  std::vector<double> records(static_cast<size_t>(kPoints) * kWindow);
  FingerDetector* det = DInit(320, 240, 128, 128);
  if (!det) {
    std::fprintf(stderr, "gabortrain: cannot make the detector\n");
    return 1;
  }
  std::vector<uint8_t> norm(128 * 128);
  size_t images = 0, refused = 0, skipped = 0;
  // FNV-1a digest of the training input (every normalised image, and which
  // captures were refused): same digest, same tables.
  uint64_t digest = 14695981039346656037ull;
  auto mix = [&digest](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
  };
  for (int f = 0; f < opt.fingers; ++f) {
    for (int c = 0; c < opt.captures; ++c) {
      if (opt.sensor) {
        fvsynth::Params params;
        params.seed = opt.seed;
        fvsynth::Image cap = fvsynth::capture(params, f, c);
        FingerRegion region;
        if (DDetect(det, cap.pixels.data(), &region) != 0 ||
            DNormImage(det, cap.pixels.data(), &region, norm.data()) != 0) {
          const uint8_t mark = 0xFF;
          mix(&mark, 1);
          ++refused;
          continue;
        }
      } else {
        fvsynth::Image img = fvsynth::straightened(opt.seed, f, c, 128);
        if (img.pixels.size() != norm.size()) {
          std::fprintf(stderr, "gabortrain: generator gave a %dx%d image\n", img.width,
                       img.height);
          return 1;
        }
        norm = img.pixels;
      }
      mix(norm.data(), norm.size());
      const ByteImage in = {128, 128, norm.data()};
      ByteImage pre = qmfv::gabor_preprocess(ctx, in);
      if (!pre.data || qmfv::gabor_responses(records.data(), pre, ctx->jet) != 0) {
        std::fprintf(stderr, "gabortrain: extraction failed\n");
        return 1;
      }
      FreeByteImage(pre);
      for (int p = 0; p < kPoints; ++p) {
        const double* r = records.data() + static_cast<size_t>(p) * kWindow;
        if (r[0] == 0.0) {
          ++skipped;
          continue;
        }
        per_point[p].insert(per_point[p].end(), r, r + kWindow);
      }
      ++images;
    }
  }
  DFinal(det);
  GFFinal(ctx);

  std::vector<PointModels> models(kPoints);
  double fit = 0.0;
  for (int p = 0; p < kPoints; ++p) {
    if (per_point[p].size() < static_cast<size_t>(kModels) * kWindow) {
      std::fprintf(stderr, "gabortrain: too few vectors at point %d\n", p);
      return 1;
    }
    models[p] = cluster(per_point[p]);
    fit += models[p].mean_fit / kPoints;
    for (const ModelWindow& w : models[p].windows)
      for (float v : w.v)
        if (!(v > 0.0f)) {
          std::fprintf(stderr, "gabortrain: non-positive model value at point %d\n", p);
          return 1;
        }
    std::fprintf(stderr, "point %2d: %d iterations, fit %.4f, sizes", p, models[p].iterations,
                 models[p].mean_fit);
    for (size_t s : models[p].sizes) std::fprintf(stderr, " %zu", s);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "%zu images (%zu captures refused), %zu empty point records, mean fit %.4f\n",
               images, refused, skipped, fit);

  FILE* out = std::fopen(opt.out.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "gabortrain: cannot create %s\n", opt.out.c_str());
    return 1;
  }
  std::fprintf(out,
               "// The six Gabor model tables. GENERATED by tools/gabortrain -- do not edit.\n"
               "//\n"
               "//   gabortrain --out src/gabor/models.cpp --fingers %d --captures %d --seed %llu\n"
               "//              --source %s\n"
               "//\n"
               "// Data: %zu normalised 128 x 128 synthetic fingers\n"
               "// (%s; seed %llu, fingers 0..%d,\n"
               "// captures 0..%d; %zu captures refused by the detector),\n"
               "// coded by the engine's Gabor context. Input digest %016llx.\n"
               "// Window p (values 33p .. 33p + 32) of table m holds the norm and\n"
               "// the 32 mean magnitudes of cluster m of the magnitude vectors seen at grid\n"
               "// point p; the values after the 72 windows repeat them cyclically. See\n"
               "// docs/gabor.md for the clustering.\n\n"
               "#include \"qmfv.h\"\n\n"
               "extern \"C\" {\n",
               opt.fingers, opt.captures, static_cast<unsigned long long>(opt.seed),
               opt.sensor ? "sensor" : "straightened", images,
               opt.sensor ? "fvsynth::capture, DDetect, DNormImage" : "fvsynth::straightened",
               static_cast<unsigned long long>(opt.seed), opt.fingers - 1, opt.captures - 1,
               refused, static_cast<unsigned long long>(digest));
  for (int m = 0; m < kModels; ++m) {
    std::fprintf(out, "\nconst float fe_cluster_mResp%d[10449] = {\n", m);
    for (int i = 0; i < kValues; ++i) {
      const int p = (i / kWindow) % kPoints;
      const float v = models[p].windows[m].v[i % kWindow];
      std::fprintf(out, "%s%#.9gf,%s", i % 6 == 0 ? "    " : " ", static_cast<double>(v),
                   i % 6 == 5 || i == kValues - 1 ? "\n" : "");
    }
    std::fprintf(out, "};\n");
  }
  std::fprintf(out,
               "\nconst float* const mResp[6] = {fe_cluster_mResp0, fe_cluster_mResp1, "
               "fe_cluster_mResp2,\n                               fe_cluster_mResp3, "
               "fe_cluster_mResp4, fe_cluster_mResp5};\n\n}  // extern \"C\"\n");
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "gabortrain: cannot write %s\n", opt.out.c_str());
    return 1;
  }
  return 0;
}
