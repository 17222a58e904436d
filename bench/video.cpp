// Speed of the video mode's frame step: one identification frame against a
// cache of 10,000 users, one verification frame against a registration
// template of fifteen captures, and the extraction alone for comparison.
//
// Population: the templates of capture 0 of 1,000 generated fingers, stored
// round-robin under distinct ids until the cache holds 10,000 users. The
// impostor frame shows a finger outside the population, so no user reaches
// the accept score and the frame walks the whole cache (the slowest case);
// the genuine frame shows a finger stored at positions 500, 1500, ... and
// stops at the first of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "engine/handle.h"
#include "fvsynth.h"
#include "qmfv.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kUsers = 10000;
constexpr int kPopulation = 1000;

using qmfvbench::QuietStdout;

Bytes image(int finger, int capture) {
  fvsynth::Params p;
  p.seed = 99;
  return fvsynth::capture(p, finger, capture).pixels;
}

// A handle whose cache holds the population.
QMFVEngine* populated() {
  static QMFVEngine* h = [] {
    QMFVEngine* e = QMFVInit(320, 240, ":memory:");
    std::vector<Bytes> pop;
    {
      QuietStdout quiet;
      for (int f = 0; f < kPopulation; ++f) {
        Bytes img = image(1000 + f, 0);
        Bytes t(701, 0);
        if (QMFVExtract(e, img.data(), nullptr, t.data()) == 701) pop.push_back(std::move(t));
      }
    }
    char id[16];
    for (int u = 0; u < kUsers; ++u) {
      std::snprintf(id, sizeof id, "u%07d", u);
      QMFVCacheSet(e, id, pop[static_cast<size_t>(u) % pop.size()].data());
    }
    return e;
  }();
  return h;
}

// One identification frame per iteration; the sequence is prepared again
// (outside the timing) so that every frame has a free row.
void identify_frame(benchmark::State& state, const Bytes& frame) {
  QMFVEngine* h = populated();
  Bytes work;
  int r = 0;
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    QMFVVideoPrepareForIdentify(h);
    work = frame;
    state.ResumeTiming();
    benchmark::DoNotOptimize(r = QMFVVideoOnImage(h, work.data(), nullptr));
  }
  state.counters["result"] = r;
  state.counters["best"] = h->video_scores[0][0];
}

void BM_VideoIdentifyFrameImpostor(benchmark::State& state) {
  identify_frame(state, image(5000, 1));
}
BENCHMARK(BM_VideoIdentifyFrameImpostor)->Unit(benchmark::kMillisecond);

void BM_VideoIdentifyFrameGenuine(benchmark::State& state) {
  identify_frame(state, image(1000 + 500, 1));
}
BENCHMARK(BM_VideoIdentifyFrameGenuine)->Unit(benchmark::kMillisecond);

// A verification frame of another finger against a registration template of
// fifteen captures: every capture is scored.
void BM_VideoVerifyFrameAgainstFifteenCaptures(benchmark::State& state) {
  QMFVEngine* h = QMFVInit(320, 240, ":memory:");
  {
    QuietStdout quiet;
    QMFVVideoPrepareForEnroll(h, "reg");
    for (int c = 0; c < 60; ++c) {
      Bytes img = image(7, c);
      if (QMFVVideoOnImage(h, img.data(), nullptr) == 3) break;
    }
    QMFVVideoFinalEnroll(h);
  }
  const Bytes frame = image(8, 0);
  Bytes work;
  int r = 0;
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    QMFVVideoPrepareForVerify(h, "reg");
    work = frame;
    state.ResumeTiming();
    benchmark::DoNotOptimize(r = QMFVVideoOnImage(h, work.data(), nullptr));
  }
  state.counters["result"] = r;
  state.counters["captures"] = h->video_registered.size() > 15 ? h->video_registered[15] : 0;
  QMFVFinal(h);
}
BENCHMARK(BM_VideoVerifyFrameAgainstFifteenCaptures)->Unit(benchmark::kMillisecond);

// The extraction the frame step starts with, on its own.
void BM_ExtractOnly(benchmark::State& state) {
  QMFVEngine* h = populated();
  const Bytes frame = image(5000, 1);
  Bytes work, t(701, 0);
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    work = frame;
    state.ResumeTiming();
    benchmark::DoNotOptimize(QMFVExtract(h, work.data(), nullptr, t.data()));
  }
}
BENCHMARK(BM_ExtractOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
