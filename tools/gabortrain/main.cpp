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
// Layout: each table is also 81 records of 129 values whose value 0 is the
// Euclidean norm of the other 128. Nineteen of those record norms (values
// 129 r for r = 0..18) fall inside the 72 windows the extractor reads: the
// window norms of points 0 and 43 and one divisor of points 3, 7, 11, ..., 70.
// Those values are held at their record's norm while the points are
// clustered: as the norms depend on the trained values around them, the held
// points are clustered again, from their last models, with each held value
// fixed per pass at the norm the current tables give, in sweeps (at most
// kMaxSweeps). Every record's exact norm is then written (the held windows
// take it), so the layout holds exactly.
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
#include <functional>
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
constexpr int kRecord = 129;   // values per record of the table layout
constexpr int kRecords = 81;   // kRecords * kRecord == kValues
constexpr int kRead = kPoints * kWindow;  // values the extractor reads (2376)
constexpr int kMaxSweeps = 20;            // of re-clustering the held points
static_assert(kRecords * kRecord == kValues);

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

// A value of a point's window that is a record norm of the table layout: its
// offset in the window (-1: none), and the function that gives, for model m
// and a window of the point, the norm of that record as the tables would
// then hold it.
struct Hold {
  int offset = -1;
  std::function<float(int m, const ModelWindow& w)> norm;
};

// Puts the held value at its offset of a window; value 0, when it is not the
// held one, stays the norm of the 32 values as they then stand.
void set_held(ModelWindow& w, int offset, float value) {
  w.v[offset] = value;
  if (offset == 0) return;
  double n2 = 0.0;
  for (int i = 1; i <= kV; ++i) n2 += double(w.v[i]) * w.v[i];
  w.v[0] = static_cast<float>(std::sqrt(n2));
}

// The window of a model with the given means: the norm, then the means; the
// held offset, if any (>= 0), takes the held value.
ModelWindow window_of(const double* mean, int held_offset = -1, float held_value = 0.0f) {
  ModelWindow w;
  double n2 = 0.0;
  for (int i = 0; i < kV; ++i) n2 += mean[i] * mean[i];
  w.v[0] = static_cast<float>(std::sqrt(n2));
  for (int i = 0; i < kV; ++i) w.v[1 + i] = static_cast<float>(mean[i]);
  if (held_offset >= 0) set_held(w, held_offset, held_value);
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

// k-means of the records (kWindow doubles each) of one grid point. Without
// `start` the initial models are made from the data; with it, they are the
// given ones (a point clustered again, which keeps the order of its models).
// With a hold and a start, the held value of each model is fixed for the
// call at the record norm the start models give; a model left without
// members then keeps its window.
PointModels cluster(const std::vector<double>& recs, const Hold& hold = Hold{},
                    const std::vector<ModelWindow>* start = nullptr) {
  const size_t n = recs.size() / kWindow;
  auto rec = [&](size_t i) { return recs.data() + i * kWindow; };
  std::vector<double> means(kModels * kV, 0.0);
  std::vector<ModelWindow> models;
  const bool holding = hold.offset >= 0 && start != nullptr;
  float held[kModels] = {};
  if (holding)
    for (int m = 0; m < kModels; ++m) held[m] = hold.norm(m, (*start)[static_cast<size_t>(m)]);
  auto make = [&](int m, const double* mean) {
    return window_of(mean, holding ? hold.offset : -1, held[m]);
  };

  if (start != nullptr) {
    models = *start;
    if (holding)
      for (int m = 0; m < kModels; ++m) set_held(models[static_cast<size_t>(m)], hold.offset, held[m]);
  } else {
    // Initial models: the overall mean, then the least similar vectors.
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < kV; ++k) means[k] += rec(i)[1 + k] / static_cast<double>(n);
    models.push_back(make(0, means.data()));
    while (static_cast<int>(models.size()) < kModels) {
      size_t pick = 0;
      double lowest = 2.0;
      for (size_t i = 0; i < n; ++i) {
        double fit;
        best_model(rec(i), models, &fit);
        if (fit < lowest) lowest = fit, pick = i;
      }
      models.push_back(make(static_cast<int>(models.size()), rec(pick) + 1));
    }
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
      if (count[m] == 0 && holding) continue;
      if (count[m] == 0) {
        // Re-seed with the vector that fits its own model worst.
        size_t pick = 0;
        double lowest = 2.0;
        for (size_t i = 0; i < n; ++i) {
          const double fit = DoubleDotProduct(rec(i), models[assign[i]].v, kV);
          if (fit < lowest) lowest = fit, pick = i;
        }
        models[m] = make(m, rec(pick) + 1);
        reseeded = true;
        continue;
      }
      for (int k = 0; k < kV; ++k) means[m * kV + k] /= static_cast<double>(count[m]);
      models[m] = make(m, means.data() + m * kV);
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
  // A point clustered again keeps the order of its models, so that each
  // model keeps its place (and its held value) from round to round.
  if (start == nullptr)
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[a] > count[b]; });
  for (int m : order) {
    out.windows.push_back(models[m]);
    out.sizes.push_back(count[m]);
  }
  out.mean_fit = n ? fit_sum / static_cast<double>(n) : 0.0;
  return out;
}

// Table m as written: value i < kRead from window i / 33 of the points'
// models; the values after them repeat the windows cyclically (value i holds
// value i mod kRead), except that every record's value 0 is the Euclidean
// norm of its other 128 values. Record norms are never values of a record,
// so each depends on window values and their copies only; the records inside
// the windows come first, so that the copies carry their norms.
std::vector<float> build_table(const std::vector<PointModels>& models, int m) {
  std::vector<float> t(kValues);
  for (int i = 0; i < kRead; ++i) t[i] = models[i / kWindow].windows[m].v[i % kWindow];
  auto set_norm = [&t](int r) {
    double n2 = 0.0;
    for (int k = 1; k < kRecord; ++k) n2 += double(t[r * kRecord + k]) * t[r * kRecord + k];
    t[r * kRecord] = static_cast<float>(std::sqrt(n2));
  };
  auto copy_tail = [&t] {
    for (int i = kRead; i < kValues; ++i) t[i] = t[i % kRead];
  };
  int r = 0;
  for (; (r + 1) * kRecord <= kRead; ++r) set_norm(r);  // records wholly inside the windows
  copy_tail();
  for (; r * kRecord < kRead; ++r) set_norm(r);         // the record across the end
  copy_tail();
  for (; r < kRecords; ++r) set_norm(r);
  return t;
}

// The hold of point p (offset -1 when no record norm lies in its window):
// the norm of the record whose value 0 lies in the window, with the values
// of the point's own window from the candidate and every other value from
// the current tables (the values after the windows being their copies).
Hold hold_of(int p, const std::vector<std::vector<float>>& tables) {
  Hold h;
  for (int r = 0; r * kRecord < kRead; ++r) {
    const int k = r * kRecord;
    if (k / kWindow != p) continue;
    h.offset = k % kWindow;  // at most one per window (129 > 33)
    h.norm = [&tables, p, k](int m, const ModelWindow& w) {
      double n2 = 0.0;
      for (int j = k + 1; j < k + kRecord; ++j) {
        const int src = j % kRead;
        const double v = src / kWindow == p ? w.v[src % kWindow] : tables[m][src];
        n2 += v * v;
      }
      return static_cast<float>(std::sqrt(n2));
    };
  }
  return h;
}

std::vector<std::vector<float>> build_tables(const std::vector<PointModels>& models) {
  std::vector<std::vector<float>> tables;
  for (int m = 0; m < kModels; ++m) tables.push_back(build_table(models, m));
  return tables;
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

  // Hold the record norms that lie inside the windows: the points that carry
  // one are clustered again, from their last models, each held value fixed
  // for the pass at the norm the current tables give; point after point (the
  // last record first, as each record reaches into the next point's window),
  // the tables rebuilt after each, in sweeps until a whole sweep changes no
  // model or kMaxSweeps have run.
  std::vector<std::vector<float>> tables = build_tables(models);
  std::vector<int> held_points;
  for (int r = (kRead - 1) / kRecord; r >= 0; --r) held_points.push_back(r * kRecord / kWindow);
  int sweeps = 0;
  bool settled = false;
  while (!settled && sweeps < kMaxSweeps) {
    settled = true;
    for (int p : held_points) {
      PointModels next = cluster(per_point[p], hold_of(p, tables), &models[p].windows);
      for (int m = 0; m < kModels; ++m)
        if (std::memcmp(next.windows[m].v, models[p].windows[m].v, sizeof(ModelWindow)) != 0)
          settled = false;
      models[p] = std::move(next);
      tables = build_tables(models);
    }
    ++sweeps;
    std::fprintf(stderr, "sweep %d%s\n", sweeps, settled ? ": no change" : "");
  }
  // The written tables carry every record norm exactly; where the sweeps
  // stopped before settling, the held windows take those norms.
  // (A held divisor also moves its window's value 0, which lies in the record
  // before, so this is repeated until nothing moves.)
  double residual = 0.0;
  int passes = 0;
  for (bool moved = true; moved;) {
    if (++passes > 100) {
      std::fprintf(stderr, "gabortrain: the written record norms do not settle\n");
      return 1;
    }
    moved = false;
    for (int p : held_points) {
      const int off = hold_of(p, tables).offset;
      for (int m = 0; m < kModels; ++m) {
        const float want = tables[m][p * kWindow + off];
        ModelWindow& w = models[p].windows[m];
        if (w.v[off] == want) continue;
        residual = std::max(residual, std::fabs(double(w.v[off]) - want) / want);
        set_held(w, off, want);
        moved = true;
      }
    }
    tables = build_tables(models);
  }
  fit = 0.0;
  for (int p = 0; p < kPoints; ++p) {
    fit += models[p].mean_fit / kPoints;
    for (int m = 0; m < kModels; ++m)
      for (int i = 0; i < kWindow; ++i)
        if (tables[m][p * kWindow + i] != models[p].windows[m].v[i]) {
          std::fprintf(stderr, "gabortrain: point %d model %d does not match its table\n", p, m);
          return 1;
        }
  }
  for (const std::vector<float>& t : tables)
    for (float v : t)
      if (!(v > 0.0f) || !std::isfinite(v)) {
        std::fprintf(stderr, "gabortrain: non-positive table value\n");
        return 1;
      }
  std::fprintf(stderr,
               "held record norms: %d sweeps (%s), largest relative change of a held value "
               "when written %.3g; mean fit %.4f\n",
               sweeps, settled ? "settled" : "not settled", residual, fit);

  FILE* out = std::fopen(opt.out.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "gabortrain: cannot create %s\n", opt.out.c_str());
    return 1;
  }
  std::fprintf(out,
               "// The six Gabor model tables. GENERATED by tools/gabortrain -- do not edit.\n"
               "// Regenerate with the build target gabor-models (cmake --build <build>\n"
               "// --target gabor-models); the test GaborTrainer.ReproducesTheCommittedTables\n"
               "// fails while the file is not what the trainer makes.\n"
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
               "// point p; the values after the 72 windows repeat them cyclically. Every\n"
               "// value 129r (r = 0..80) is the Euclidean norm of values 129r + 1 ..\n"
               "// 129r + 128; the 19 of them inside the windows were held at that norm\n"
               "// while clustering. See docs/gabor.md for the clustering.\n\n"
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
      const float v = tables[m][i];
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
