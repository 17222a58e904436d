// qmfv bench (speed on generated fingers) and qmfv synth (the generator).
#include <memory>

#include "commands.h"
#include "common.h"
#include "fvsynth.h"

namespace qmfvcli {

namespace {

using nlohmann::json;

struct BenchOptions {
  int fingers = 20;
  int captures = 5;
  int users = 10000;
  uint64_t seed = 2026;
};

// The passes build on each other: the templates made by the extraction pass are compared in the
// verify pass, then fill the cache and serve as probes for identify. The fingers are generated
// before the first clock starts, so the generator's time is not counted.
int run_bench(const BenchOptions& o) {
  // Fingers times captures is the number of images held in memory at once: 20 x 5 = 100 by
  // default, 1000 x 20 = 20000 at most. Two fingers with one capture each are the least that can
  // give a pair.
  if (o.fingers < 2 || o.fingers > 1000 || o.captures < 1 || o.captures > 20 || o.users < 1 || o.users > 1000000)
    throw Failure(kExitUsage, "bench needs --fingers 2..1000, --captures 1..20, --users 1..1000000");
  const Globals& g = globals();
  if (g.width < fvsynth::kMinSide || g.height < fvsynth::kMinSide || g.width > fvsynth::kMaxSide ||
      g.height > fvsynth::kMaxSide)
    throw Failure(kExitUsage, "bench generates fingers of 32 to 2048 pixels per side");
  fvsynth::Params p;
  p.seed = o.seed;
  p.width = g.width;
  p.height = g.height;
  fvsynth::Generator gen(p);
  std::vector<fvsynth::Image> images;
  for (int f = 0; f < o.fingers; ++f)
    for (int c = 0; c < o.captures; ++c) images.push_back(gen.capture(f, c));
  Engine h = make_engine();

  struct Row {
    std::string name;
    // The divisor of the mean. It is never 0: the checks in run_bench leave at least two images,
    // one pair and two probes.
    size_t count;
    double ms;
  };
  std::vector<Row> rows;
  Progress progress("bench", images.size());
  std::vector<std::vector<unsigned char>> tmpls;
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < images.size(); ++i) {
    GreyImage img{images[i].width, images[i].height, images[i].pixels};
    std::vector<unsigned char> t;
    // Captures the engine refuses give no template but still count in the extract row, since their
    // time was spent as well.
    if (extract(h.get(), img, t) == QMFV_TEMPLATE_SIZE) tmpls.push_back(std::move(t));
    progress.step(i + 1);
  }
  progress.finish();
  rows.push_back({"extract (one capture)", images.size(), ms_since(t0)});
  if (tmpls.size() < 2) throw Failure(kExitEngine, "too few templates extracted for the benchmark");

  // Adding each result into a volatile makes the compiler keep the calls that are being timed.
  volatile int sink = 0;
  size_t pairs = 0;
  t0 = std::chrono::steady_clock::now();
  // Each unordered pair is compared once: 100 templates give 100 x 99 / 2 = 4950 comparisons.
  for (size_t i = 0; i < tmpls.size(); ++i)
    for (size_t j = i + 1; j < tmpls.size(); ++j, ++pairs) sink = sink + QMFVVerify(h.get(), tmpls[i].data(), tmpls[j].data());
  rows.push_back({"verify (template pair)", pairs, ms_since(t0)});

  // A cache of `users` users, the templates taken in turn.
  for (int u = 0; u < o.users; ++u) {
    char id[16];
    // The largest u is 999999, which gives "u0999999": 8 characters and the terminator, within the
    // 16 bytes.
    std::snprintf(id, sizeof id, "u%07d", u);
    // With 100 templates, users 0 and 100 get the same one. The filling is not timed, as t0 is set
    // again before the identifications.
    if (QMFVCacheSet(h.get(), id, tmpls[static_cast<size_t>(u) % tmpls.size()].data()) < 0)
      throw Failure(kExitEngine, "cannot fill the cache");
  }
  // No early stop on a sure match: every identification walks all users.
  QMFVSetParam(h.get(), QMFV_PARAM_IDENTIFY_ACCEPT, 1000);
  const size_t probes = std::min<size_t>(tmpls.size(), 20);
  t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < probes; ++i) {
    char out[40] = {};
    sink = sink + QMFVCacheIdentify(h.get(), tmpls[i].data(), out, sizeof out);
  }
  rows.push_back({"identify (" + std::to_string(o.users) + " users)", probes, ms_since(t0)});

  if (g.json) {
    json r = json::array();
    for (const Row& row : rows)
      r.push_back(json{{"operation", row.name}, {"count", row.count}, {"total_ms", row.ms},
                       {"mean_us", 1000.0 * row.ms / static_cast<double>(row.count)}});
    print_json(json{{"command", "bench"}, {"sensor", std::to_string(g.width) + "x" + std::to_string(g.height)},
                    {"templates", tmpls.size()}, {"results", r}});
    return kExitOk;
  }
  std::printf("%-30s %9s %11s %14s\n", "operation", "count", "total ms", "mean");
  for (const Row& row : rows) {
    // 100 captures in 250 ms give 1000 x 250 / 100 = 2500 us, printed as "2.500 ms"; a mean below
    // 1000 stays in microseconds.
    const double us = 1000.0 * row.ms / static_cast<double>(row.count);
    char mean[32];
    if (us >= 1000.0)
      std::snprintf(mean, sizeof mean, "%.3f ms", us / 1000.0);
    else
      std::snprintf(mean, sizeof mean, "%.3f us", us);
    std::printf("%-30s %9zu %11.1f %14s\n", row.name.c_str(), row.count, row.ms, mean);
  }
  return kExitOk;
}

}  // namespace

void register_tools(CLI::App& app, Runner& run) {
  auto b = std::make_shared<BenchOptions>();
  CLI::App* be = app.add_subcommand("bench", "Extraction, verification and identification speed on generated fingers");
  be->add_option("--fingers", b->fingers, "Generated fingers")->capture_default_str();
  be->add_option("--captures", b->captures, "Captures per finger")->capture_default_str();
  be->add_option("--users", b->users, "Users in the identification cache")->capture_default_str();
  be->add_option("--seed", b->seed, "Generator seed")->capture_default_str();
  be->callback([b, &run] { run = [b] { return run_bench(*b); }; });

  // synth takes the generator's own arguments unchanged (and its --help).
  CLI::App* sy = app.add_subcommand("synth", "Generate synthetic finger images (the arguments of fvsynth; see synth --help)");
  // As a prefix command, synth leaves arguments it does not know to remaining(). Without
  // fallthrough, global names such as --sensor are not taken by the parent app, and with the help
  // flag cleared --help reaches the generator.
  sy->prefix_command();
  sy->fallthrough(false);
  sy->set_help_flag();
  sy->callback([sy, &run] {
    run = [sy] {
      std::vector<std::string> args = sy->remaining();
      // argv points into the strings of args, so args must stay unchanged until run_cli returns.
      // "qmfv synth a b" gives argc 3: the program name counts, the closing null pointer does not.
      std::vector<char*> argv;
      std::string prog = "qmfv synth";
      argv.push_back(prog.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int r = fvsynth::run_cli(static_cast<int>(args.size() + 1), argv.data(), "qmfv synth");
      return r == 0 ? kExitOk : kExitEngine;
    };
  });
}

}  // namespace qmfvcli
