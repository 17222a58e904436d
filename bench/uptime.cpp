// Long uptime of the template cache: replace cycles on 10 users (each cycle
// stores a new template for one user), reporting the resident memory of the
// process and the size of the saved cache file. Memory and file must stay
// near the size of the 10 live users however many cycles ran.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/handle.h"
#include "qmfv.h"
#include "util/strlist.h"

namespace {

constexpr int kUsers = 10;
constexpr const char* kCacheFile = "qmfv-bench-uptime.bin";

// Resident memory of the process in megabytes.
double rss_mb() { return qmfvbench::resident_bytes() / 1e6; }

void BM_CacheReplaceCycles(benchmark::State& state) {
  const long cycles = state.range(0);
  std::vector<std::vector<uint8_t>> t;
  for (int v = 0; v < 2 * kUsers; ++v) t.push_back(qmfvbench::template_bytes(static_cast<uint64_t>(v), 701));
  const std::string path = qmfvbench::temp_file(kCacheFile);
  for (auto _ : state) {
    state.PauseTiming();
    const double rss0 = rss_mb();
    QMFVEngine* h = nullptr;
    {
      qmfvbench::QuietStdout quiet;
      h = QMFVInit(0, 0, ":memory:");
    }
    state.ResumeTiming();
    int failed = 0;
    for (long c = 0; c < cycles; ++c) {
      const int u = static_cast<int>(c % kUsers);
      const std::string id = "user" + std::to_string(u);
      // Two templates per user in turn: every store replaces the old one.
      if (QMFVCacheSet(h, id.c_str(), t[static_cast<size_t>(u * 2 + (c / kUsers) % 2)].data()) != kUsers &&
          c >= kUsers)
        ++failed;
    }
    state.PauseTiming();
    state.counters["rss_growth_MB"] = rss_mb() - rss0;
    state.counters["pool_MB"] = static_cast<double>(h->cache->pool_size) / 1e6;
    state.counters["failed_sets"] = failed;
    QMFVCacheSaveToFile(h, path.c_str());
    state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e3;
    QMFVFinal(h);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CacheReplaceCycles)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return qmfvbench::run_then_remove(argc, argv, kCacheFile); }
