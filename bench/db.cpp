// Template database speed: enrolling users with QMFVDBSet one commit per user
// and inside one QMFVDBBegin ... QMFVDBCommit, and QMFVDBIdentify over
// 100,000 users.
//
// Enrolment population: every user has three captures that share one vein
// section (lines drawn from the user's seed, packed as the vein extractor
// packs them) and differ in a few Gabor bits, so that every merge succeeds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_synth.h"
#include "engine/database.h"
#include "engine/dbschema.h"
#include "engine/handle.h"
#include "qmfv.h"

namespace {

constexpr int kT = 701;

uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// An engine handle on a database file; the load's message about the
// existing table stays out of the report.
struct Engine {
  QMFVEngine* h = nullptr;
  explicit Engine(const std::string& path) {
    qmfvbench::QuietStdout quiet;
    h = QMFVInit(0, 0, path.c_str());
  }
  ~Engine() { QMFVFinal(h); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// Three captures of one user.
std::vector<std::vector<uint8_t>> user_captures(const QMFVEngine& h, uint64_t user) {
  uint64_t s = user * 0x9E3779B97F4A7C15ull + 7;
  std::vector<uint8_t> mask(128 * 128, 0);
  for (int l = 0; l < 6; ++l) {
    int y = 20 + static_cast<int>(next(s) % 88);
    for (int x = 0; x < 128; ++x) {
      if (x % 8 == 0) y = std::clamp(y + static_cast<int>(next(s) % 5) - 2, 12, 115);
      for (int t = -1; t <= 1; ++t) mask[(y + t) * 128 + x] = 255;
    }
  }
  std::vector<uint8_t> base(kT, 0);
  std::memcpy(base.data(), h.header, 20);
  for (int i = 20; i < 308; ++i) base[i] = static_cast<uint8_t>(next(s));
  compressFv(mask.data(), base.data() + 308, 128, 128, 9, 2, 2);
  base[310] = 50;
  base[311] = 9;
  std::vector<std::vector<uint8_t>> out(3, base);
  for (int c = 1; c < 3; ++c)
    for (int k = 0; k < 20; ++k) out[c][20 + next(s) % 288] ^= static_cast<uint8_t>(1u << (next(s) % 8));
  return out;
}

void enrol(benchmark::State& state, bool one_transaction) {
  const int users = static_cast<int>(state.range(0));
  std::vector<std::vector<std::vector<uint8_t>>> caps;
  {
    Engine probe(":memory:");
    for (int u = 0; u < users; ++u) caps.push_back(user_captures(*probe.h, static_cast<uint64_t>(u)));
  }
  const std::string path = std::filesystem::temp_directory_path() / "qmfv-bench-enrol.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    Engine e(path);
    state.ResumeTiming();
    if (one_transaction) QMFVDBBegin(e.h);
    for (int u = 0; u < users; ++u) {
      const unsigned char* p[3] = {caps[u][0].data(), caps[u][1].data(), caps[u][2].data()};
      const std::string id = "user" + std::to_string(u);
      if (QMFVDBSet(e.h, id.c_str(), p, 3) != 1) state.SkipWithError("QMFVDBSet failed");
    }
    if (one_transaction && QMFVDBCommit(e.h) != 0) state.SkipWithError("QMFVDBCommit failed");
  }
  std::filesystem::remove(path);
  state.counters["per_user"] =
      benchmark::Counter(static_cast<double>(users), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The merge of n captures of one user as QMFVMerge does it (every vein
// section unpacked once) and the straightforward way (fvtmatch on every
// ordered pair, unpacking both sections each time), which the tests keep as
// the reference.
void BM_Merge(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine e(":memory:");
  std::vector<std::vector<uint8_t>> caps;
  for (int i = 0; caps.size() < static_cast<size_t>(n); ++i)
    for (auto& c : user_captures(*e.h, static_cast<uint64_t>(i % 2))) caps.push_back(c);
  caps.resize(static_cast<size_t>(n));
  std::vector<const unsigned char*> p;
  for (const auto& c : caps) p.push_back(c.data());
  std::vector<unsigned char> out(kT);
  for (auto _ : state) benchmark::DoNotOptimize(QMFVMerge(e.h, p.data(), n, out.data()));
}

void BM_MergeVeinSumsPairwise(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine e(":memory:");
  std::vector<std::vector<uint8_t>> caps;
  for (int i = 0; caps.size() < static_cast<size_t>(n); ++i)
    for (auto& c : user_captures(*e.h, static_cast<uint64_t>(i % 2))) caps.push_back(c);
  caps.resize(static_cast<size_t>(n));
  for (auto _ : state) {
    int64_t total = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (i != j) total += fvtmatch(caps[i].data() + 308, caps[j].data() + 308, 15, 16, 6, 5);
    benchmark::DoNotOptimize(total);
  }
}

BENCHMARK(BM_Merge)->Arg(3)->Arg(21)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeVeinSumsPairwise)->Arg(3)->Arg(21)->Unit(benchmark::kMicrosecond);

void BM_EnrolOneTransaction(benchmark::State& state) { enrol(state, true); }
void BM_EnrolCommitEach(benchmark::State& state) { enrol(state, false); }

BENCHMARK(BM_EnrolOneTransaction)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnrolCommitEach)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Identification over a database of `users` users made of templates
// extracted from generated fingers (seed 2024): users 100 k to 100 k + 99
// are copies of finger k (class = capture 0, captures 0 to 2 stored), for
// 1,000 fingers. The file is written directly in one transaction and loaded
// by a new handle. Probes are capture 3 of finger 500 (enrolled: the class
// walk stops at user 50,000) or of finger 5,000 (not enrolled: the whole
// index is walked with impostor scores of real templates).
void identify(benchmark::State& state, bool enrolled) {
  const int users = static_cast<int>(state.range(0));
  constexpr int kCopies = 100;
  const std::string path = std::filesystem::temp_directory_path() / "qmfv-bench-identify.db";
  static int built_for = -1;
  if (built_for != users) {
    std::filesystem::remove(path);
    Engine w(path);
    sqlite3_exec(w.h->database.db, "BEGIN", nullptr, nullptr, nullptr);
    std::vector<std::vector<uint8_t>> caps(3);
    for (int u = 0; u < users; ++u) {
      if (u % kCopies == 0) {
        for (int c = 0; c < 3; ++c) caps[c] = qmfvbench::synth_template(w.h, 2024, u / kCopies, c);
        for (int c = 1; c < 3; ++c)
          if (caps[c].empty()) caps[c] = caps[0];
      }
      if (caps[0].empty()) continue;  // a finger the detector refuses
      const uint8_t* p[3] = {caps[0].data(), caps[1].data(), caps[2].data()};
      const std::string id = "user" + std::to_string(u);
      if (qmfv::qmfvdb_insert_row(w.h->database, id.c_str(), caps[0].data(), p, 3, nullptr) != 0)
        state.SkipWithError("insert failed");
    }
    sqlite3_exec(w.h->database.db, "COMMIT", nullptr, nullptr, nullptr);
    built_for = users;
  }
  Engine e(path);
  // The second argument: threads of the walk (the extension parameter).
  QMFVSetParam(e.h, QMFV_PARAM_IDENTIFY_THREADS, static_cast<int>(state.range(1)));
  const std::vector<uint8_t> probe =
      qmfvbench::synth_template(e.h, 2024, enrolled ? users / kCopies / 2 : 5000, 3);
  if (probe.empty()) state.SkipWithError("probe not extracted");
  char id[40] = {};
  int r = 0;
  for (auto _ : state) {
    r = QMFVDBIdentify(e.h, probe.data(), id, 60, 95);
    benchmark::DoNotOptimize(r);
  }
  state.counters["users"] = QMFVDBCount(e.h);
  state.counters["score"] = r;
}

void BM_IdentifyEnrolled(benchmark::State& state) { identify(state, true); }
void BM_IdentifyStranger(benchmark::State& state) { identify(state, false); }

BENCHMARK(BM_IdentifyEnrolled)
    ->ArgsProduct({{10000, 100000}, {1, 15}})
    ->ArgNames({"users", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyStranger)
    ->ArgsProduct({{10000, 100000}, {1, 15}})
    ->ArgNames({"users", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
