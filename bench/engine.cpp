// Speed of the engine's main calls: extraction of a 320 x 240 capture,
// verification of two templates, and cache identification over large
// populations.
//
// Populations: the templates of capture 0 of 1,000 generated fingers, stored
// round-robin under distinct ids ("u0000000", ...) until the cache holds the
// wanted number of users. The probe is capture 1 of a finger that is not in
// the population, so no user reaches the accept score and every
// identification walks the whole cache (the slowest case).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/handle.h"
#include "engine/match.h"
#include "fvsynth.h"
#include "qmfv.h"

namespace {

using Bytes = std::vector<unsigned char>;

using qmfvbench::QuietStdout;

QMFVEngine* engine() {
  static QMFVEngine* h = QMFVInit(320, 240, ":memory:");
  return h;
}

Bytes image(int finger, int capture) {
  fvsynth::Params p;
  p.seed = 99;
  return fvsynth::capture(p, finger, capture).pixels;
}

Bytes extract(int finger, int capture) {
  Bytes img = image(finger, capture);
  Bytes t(701, 0);
  QuietStdout quiet;
  if (QMFVExtract(engine(), img.data(), nullptr, t.data()) != 701) t.clear();
  return t;
}

void BM_Extract(benchmark::State& state) {
  const Bytes img = image(0, 0);
  Bytes work = img, t(701, 0);
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    work = img;  // the detector may stretch a dark image in place
    state.ResumeTiming();
    benchmark::DoNotOptimize(QMFVExtract(engine(), work.data(), nullptr, t.data()));
  }
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond);

// Verification of the templates of two captures, given as (finger, capture).
void verify_captures(benchmark::State& state, int finger_a, int capture_a, int finger_b, int capture_b) {
  const Bytes a = extract(finger_a, capture_a), b = extract(finger_b, capture_b);
  if (a.empty() || b.empty()) {
    state.SkipWithError("extraction failed");
    return;
  }
  int s = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s = QMFVVerify(engine(), a.data(), b.data()));
  state.counters["score"] = s;
}

void BM_VerifyGenuine(benchmark::State& state) { verify_captures(state, 1, 0, 1, 1); }
BENCHMARK(BM_VerifyGenuine)->Unit(benchmark::kMicrosecond);

void BM_VerifyImpostor(benchmark::State& state) { verify_captures(state, 1, 0, 2, 0); }
BENCHMARK(BM_VerifyImpostor)->Unit(benchmark::kMicrosecond);

// The slowest pair: a plain Gabor score in 1..90 (so the four shifted codes
// are compared too) and a best Gabor score in 31..119 (so the vein sections
// are matched as well). Found among impostor pairs of generated fingers.
void BM_VerifyFusedWithShiftSearch(benchmark::State& state) {
  std::vector<Bytes> ts;
  for (int f = 0; f < 60; ++f) {
    Bytes t = extract(2000 + f, 0);
    if (!t.empty()) ts.push_back(std::move(t));
  }
  const QMFVEngine& h = *engine();
  const Bytes* a = nullptr;
  const Bytes* b = nullptr;
  for (size_t i = 0; i < ts.size() && a == nullptr; ++i) {
    for (size_t j = 0; j < ts.size(); ++j) {
      if (i == j) continue;
      const int s0 = GFMatch(ts[i].data() + 20, ts[j].data() + 20, 288, 9, h.word_weights, 3500, 58800);
      const int g = qmfv::gabor_compare(h, ts[i].data() + 20, ts[j].data() + 20);
      if (s0 >= 1 && s0 <= 90 && g >= 31 && g <= 119) {
        a = &ts[i];
        b = &ts[j];
        break;
      }
    }
  }
  if (a == nullptr) {
    state.SkipWithError("no such pair found");
    return;
  }
  int s = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s = QMFVVerify(engine(), a->data(), b->data()));
  state.counters["score"] = s;
}
BENCHMARK(BM_VerifyFusedWithShiftSearch)->Unit(benchmark::kMicrosecond);

const std::vector<Bytes>& population_templates() {
  static std::vector<Bytes> all = [] {
    std::vector<Bytes> v;
    for (int f = 0; f < 1000; ++f) {
      Bytes t = extract(1000 + f, 0);
      if (!t.empty()) v.push_back(std::move(t));
    }
    return v;
  }();
  return all;
}

void BM_CacheIdentify(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  const std::vector<Bytes>& pop = population_templates();
  const double before = qmfvbench::resident_bytes();
  QMFVEngine* h = QMFVInit(320, 240, ":memory:");
  char id[16];
  for (int u = 0; u < users; ++u) {
    std::snprintf(id, sizeof id, "u%07d", u);
    QMFVCacheSet(h, id, pop[static_cast<size_t>(u) % pop.size()].data());
  }
  // The second argument: threads of the walk (the extension parameter).
  QMFVSetParam(h, QMFV_PARAM_IDENTIFY_THREADS, static_cast<int>(state.range(1)));
  const Bytes probe = extract(5000, 1);
  char out[40];
  int s = 0;
  QMFVCacheIdentify(h, probe.data(), out, sizeof out);  // warm up
  // What the engine and its cache keep resident, per user (the engine's own
  // tables are spread over the users too, which matters only at 10 k).
  state.counters["rss_per_user"] = (qmfvbench::resident_bytes() - before) / users;
  for (auto _ : state) benchmark::DoNotOptimize(s = QMFVCacheIdentify(h, probe.data(), out, sizeof out));
  state.counters["score"] = s;
  // items_per_second is users compared per second: the time per user is its
  // inverse.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * users);
  QMFVFinal(h);
}
BENCHMARK(BM_CacheIdentify)
    ->ArgsProduct({{10000, 100000, 1000000}, {1, 4, 15}})
    ->ArgNames({"users", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The memory read bandwidth the identification walk is measured against:
// state.range(0) threads each sum their share of a 1 GiB buffer (far beyond
// every cache) with four independent 64-bit sums.
void BM_MemoryRead(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const size_t words = (size_t{1} << 30) / sizeof(uint64_t);
  static std::vector<uint64_t> buffer(words, 1);
  std::vector<uint64_t> sums(static_cast<size_t>(threads));
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const size_t lo = words * static_cast<size_t>(t) / static_cast<size_t>(threads);
        const size_t hi = words * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
        uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (size_t i = lo; i + 4 <= hi; i += 4) {
          s0 += buffer[i];
          s1 += buffer[i + 1];
          s2 += buffer[i + 2];
          s3 += buffer[i + 3];
        }
        sums[static_cast<size_t>(t)] = s0 + s1 + s2 + s3;
      });
    }
    for (std::thread& th : pool) th.join();
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words * sizeof(uint64_t)));
}
BENCHMARK(BM_MemoryRead)->Arg(1)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
