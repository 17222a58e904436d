// QMFVDBIdentify over a database of 1,000,000 users, identification only
// (after QMFVInit's load), at one thread and at every core
// (QMFV_PARAM_IDENTIFY_THREADS), and the load itself.
//
// Population: captures 0 to 2 of 1,000 generated fingers (seed 2024; a
// finger the detector refuses is replaced by one past the 1,000) are
// extracted once; user u (id "user%07d", so list order is numeric order)
// stores finger u / 1000: its class and three templates are those captures
// with a few Gabor bits flipped (bits drawn from u), so no two users are
// byte-identical while every stored value keeps the extractor's layout
// (header and vein section untouched). The rows go into the file in one
// SQLite transaction. The file is kept as db1m-users.db in this program's
// build folder and reused by later runs (it is written under a temporary
// name and renamed when complete); delete it to rebuild.
//
// Probes: capture 3 of finger 500 (enrolled: the walk stops near user
// 500,000, half way) and of finger 5,000 (a stranger: the whole index is
// walked with impostor scores of real templates).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_synth.h"
#include "engine/database.h"
#include "engine/dbschema.h"
#include "engine/handle.h"
#include "qmfv.h"

namespace {

constexpr int kUsers = 1000000;
constexpr int kFingers = 1000;
constexpr int kCopies = kUsers / kFingers;

std::string db_path() { return std::string(QMFV_BENCH_BUILD_DIR) + "/db1m-users.db"; }

uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Flips 8 bits of the Gabor section (bytes 20..307) of t.
void perturb(std::vector<uint8_t>& t, uint64_t& s) {
  for (int k = 0; k < 8; ++k) t[20 + next(s) % 288] ^= static_cast<uint8_t>(1u << (next(s) % 8));
}

// Builds the file unless a complete one is already there; returns its path.
const std::string& database_file() {
  static const std::string path = [] {
    const std::string p = db_path();
    if (std::filesystem::exists(p)) return p;
    const std::string tmp = p + ".part";
    std::filesystem::remove(tmp);
    const auto t0 = std::chrono::steady_clock::now();
    QMFVEngine* h;
    {
      qmfvbench::QuietStdout quiet;
      h = QMFVInit(0, 0, tmp.c_str());
    }
    std::vector<std::vector<uint8_t>> caps(static_cast<size_t>(kFingers) * 3);
    // A finger the detector refuses is replaced by the next one past the
    // 1,000 (well below the stranger probe's finger).
    for (int f = 0, spare = kFingers; f < kFingers; ++f) {
      for (int finger = f; caps[f * 3].empty(); finger = spare++)
        for (int c = 0; c < 3; ++c) caps[f * 3 + c] = qmfvbench::synth_template(h, 2024, finger, c);
      for (int c = 1; c < 3; ++c)
        if (caps[f * 3 + c].empty()) caps[f * 3 + c] = caps[f * 3];
    }
    const auto t1 = std::chrono::steady_clock::now();
    sqlite3_exec(h->database.db, "BEGIN", nullptr, nullptr, nullptr);
    std::vector<std::vector<uint8_t>> row(4);
    int stored = 0;
    for (int u = 0; u < kUsers; ++u) {
      const int f = u / kCopies;
      uint64_t s = static_cast<uint64_t>(u) * 0x9E3779B97F4A7C15ull + 11;
      row[0] = caps[f * 3];
      for (int c = 0; c < 3; ++c) row[c + 1] = caps[f * 3 + c];
      for (auto& t : row) perturb(t, s);
      const uint8_t* tp[3] = {row[1].data(), row[2].data(), row[3].data()};
      char id[16];
      std::snprintf(id, sizeof id, "user%07d", u);
      if (qmfv::qmfvdb_insert_row(h->database, id, row[0].data(), tp, 3, "2027-01-02 05:30:00") != 0) {
        std::fprintf(stderr, "insert failed at user %d\n", u);
        std::exit(1);
      }
      ++stored;
    }
    sqlite3_exec(h->database.db, "COMMIT", nullptr, nullptr, nullptr);
    QMFVFinal(h);
    std::filesystem::rename(tmp, p);
    const auto t2 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "built %s: %d users, extraction %.1f s, rows %.1f s, %.1f MB\n", p.c_str(), stored,
                 std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                 static_cast<double>(std::filesystem::file_size(p)) / 1e6);
    return p;
  }();
  return path;
}

// QMFVInit on the file, then QMFVFinal: the load of every row into the
// index and identification's packed copy of the classes (the handle's other
// start-up work is included, and is small). rss_per_user is the growth of
// resident memory over QMFVInit, divided by the users.
void BM_Load1M(benchmark::State& state) {
  const std::string& path = database_file();
  int users = 0;
  double grown = 0;
  for (auto _ : state) {
    QMFVEngine* h;
    const double before = qmfvbench::resident_bytes();
    {
      qmfvbench::QuietStdout quiet;
      h = QMFVInit(0, 0, path.c_str());
    }
    grown = qmfvbench::resident_bytes() - before;
    users = QMFVDBCount(h);
    state.PauseTiming();
    QMFVFinal(h);
    state.ResumeTiming();
  }
  state.counters["users"] = users;
  state.counters["rss_per_user"] = users > 0 ? grown / users : 0;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void identify(benchmark::State& state, bool enrolled) {
  const std::string& path = database_file();
  QMFVEngine* h;
  {
    qmfvbench::QuietStdout quiet;
    h = QMFVInit(0, 0, path.c_str());
  }
  const int threads = static_cast<int>(state.range(0));
  QMFVSetParam(h, QMFV_PARAM_IDENTIFY_THREADS, threads);
  const std::vector<uint8_t> probe =
      qmfvbench::synth_template(h, 2024, enrolled ? kFingers / 2 : 5000, 3);
  if (probe.empty()) state.SkipWithError("probe not extracted");
  char id[40] = {};
  int r = 0;
  for (auto _ : state) {
    r = QMFVDBIdentify(h, probe.data(), id, 60, 95);
    benchmark::DoNotOptimize(r);
  }
  state.counters["users"] = QMFVDBCount(h);
  state.counters["threads"] = threads;
  state.counters["score"] = r;
  if (enrolled) {
    int n = -1;
    std::sscanf(id, "user%d", &n);
    state.counters["found_user"] = n;
  }
  QMFVFinal(h);
}

void BM_Identify1MEnrolled(benchmark::State& state) { identify(state, true); }
void BM_Identify1MStranger(benchmark::State& state) { identify(state, false); }

BENCHMARK(BM_Load1M)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// One thread and every core.
const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
BENCHMARK(BM_Identify1MEnrolled)->ArgName("threads")->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identify1MStranger)->ArgName("threads")->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
