// The qmfv tool end to end, as a user runs it (process start, file loading
// and output included): `qmfv eval` on 1,000 generated captures (200 fingers
// x 5, about 500,000 comparisons, all cores) and `qmfv identify` of one
// capture against a cache file of 100,000 users. The fixtures are made once
// in a scratch folder and removed at the end.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fvsynth.h"
#include "qmfv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = fs::temp_directory_path() / "qmfv-bench-cli";
  return dir;
}

// Runs the tool with its output sent to /dev/null; returns its exit code.
int run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QMFV_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& captures_1000() {
  static const std::string dir = [] {
    const fs::path d = scratch() / "set1000";
    fs::create_directories(d);
    run_tool({"synth", "--fingers", "200", "--captures", "5", "--seed", "2026", "--out", d.string()});
    return d.string();
  }();
  return dir;
}

// A cache file of 100,000 users: the templates of 500 generated captures,
// each stored under 200 ids.
const std::string& cache_100k() {
  static const std::string path = [] {
    const std::string file = (scratch() / "users100k.cache").string();
    qmfvbench::QuietStdout quiet;
    QMFVEngine* h = QMFVInit(320, 240, ":memory:");
    fvsynth::Params p;
    p.seed = 77;
    fvsynth::Generator gen(p);
    std::vector<std::vector<unsigned char>> tmpls;
    for (int f = 0; f < 250 && tmpls.size() < 500; ++f) {
      for (int c = 0; c < 2; ++c) {
        fvsynth::Image img = gen.capture(f, c);
        std::vector<unsigned char> t(QMFV_TEMPLATE_SIZE);
        if (QMFVExtract(h, img.pixels.data(), nullptr, t.data()) == QMFV_TEMPLATE_SIZE) tmpls.push_back(t);
      }
    }
    for (int u = 0; u < 100000; ++u) {
      char id[16];
      std::snprintf(id, sizeof id, "user%06d", u);
      QMFVCacheSet(h, id, tmpls[static_cast<size_t>(u) % tmpls.size()].data());
    }
    QMFVCacheSaveToFile(h, file.c_str());
    QMFVFinal(h);
    return file;
  }();
  return path;
}

const std::string& probe() {
  static const std::string path = [] {
    const fs::path d = scratch() / "probe";
    fs::create_directories(d);
    run_tool({"synth", "--fingers", "10", "--captures", "3", "--seed", "77", "--out", d.string()});
    return (d / "f0003_c02.bmp").string();
  }();
  return path;
}

void BM_CliEval1000Captures(benchmark::State& state) {
  const std::string dir = captures_1000();
  const std::string det = (scratch() / "det").string();
  for (auto _ : state) {
    if (run_tool({"-q", "eval", dir, "--no-picture", "--det", det}) != 0) state.SkipWithError("qmfv eval failed");
  }
  state.counters["pairs"] = 1000.0 * 999 / 2;
}
BENCHMARK(BM_CliEval1000Captures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CliIdentify100kCache(benchmark::State& state) {
  const std::string cache = cache_100k(), image = probe();
  for (auto _ : state) {
    if (run_tool({"identify", "--cache", cache, image}) != 0) state.SkipWithError("qmfv identify found no match");
  }
  state.counters["users"] = 100000;
}
BENCHMARK(BM_CliIdentify100kCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
