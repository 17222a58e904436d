// Speed of the synthetic finger generator: one capture of a finger already
// built, a new finger (vein network and tissue) with its first capture, the
// straightened cut-out, a frame sequence, and the thousand captures of the
// usual test set (100 fingers x 10 captures).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fvsynth.h"

namespace {

fvsynth::Params params() {
  fvsynth::Params p;
  p.seed = 17;
  return p;
}

void BM_CaptureOfBuiltFinger(benchmark::State& state) {
  fvsynth::Generator g(params());
  int c = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g.capture(3, c++ % 50).pixels.data());
}
BENCHMARK(BM_CaptureOfBuiltFinger)->Unit(benchmark::kMillisecond);

void BM_NewFingerAndCapture(benchmark::State& state) {
  fvsynth::Generator g(params());
  int f = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g.capture(f++, 0).pixels.data());
}
BENCHMARK(BM_NewFingerAndCapture)->Unit(benchmark::kMillisecond);

void BM_Straightened128(benchmark::State& state) {
  fvsynth::Generator g(params());
  int c = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g.straightened(3, c++ % 50, 128).pixels.data());
}
BENCHMARK(BM_Straightened128)->Unit(benchmark::kMillisecond);

void BM_FrameSequence40(benchmark::State& state) {
  fvsynth::Generator g(params());
  int s = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g.frames(3, s++ % 50, 40).size());
}
BENCHMARK(BM_FrameSequence40)->Unit(benchmark::kMillisecond);

void BM_ThousandCaptures(benchmark::State& state) {
  for (auto _ : state) {
    fvsynth::Generator g(params());
    for (int f = 0; f < 100; ++f)
      for (int c = 0; c < 10; ++c) benchmark::DoNotOptimize(g.capture(f, c).pixels.data());
  }
}
BENCHMARK(BM_ThousandCaptures)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
