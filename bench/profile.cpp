// Speed of the sensor profiles: extraction and verification under "default"
// (the engine itself), "auto" (housing and black level estimated from every
// image, axial shift 15 %) and a custom axial shift of 30 %.
//
// Extraction runs on an ordinary capture and, for the profiles that hide a
// housing, on a housing capture. Verification runs over every pair of the
// templates of 12 generated fingers x 3 captures placed up to 7.5 % either
// way along their length (the generator's "shifted" kind): the time per
// pair is the mean over genuine and impostor pairs; the share of pairs whose
// plain Gabor score asks for the shift search differs by profile.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/handle.h"
#include "fvsynth.h"
#include "qmfv.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qmfvbench::QuietStdout;

// Profile of argument 0: 0 default, 1 auto, 2 custom with axial shift 30 %.
QMFVEngine* engine(int profile) {
  static QMFVEngine* h[3] = {};
  if (h[profile] == nullptr) {
    h[profile] = QMFVInit(320, 240, ":memory:");
    if (profile == 1) QMFVSetSensorProfile(h[profile], "auto");
    if (profile == 2) QMFVSetParam(h[profile], QMFV_PARAM_AXIAL_SHIFT, 30);
  }
  return h[profile];
}

const char* profile_name(int profile) {
  static const char* const names[] = {"default", "auto", "axial30"};
  return names[profile];
}

Bytes image(fvsynth::Kind kind, int finger, int capture) {
  fvsynth::Params p;
  p.seed = 99;
  p.kind = kind;
  return fvsynth::capture(p, finger, capture).pixels;
}

void extract_kind(benchmark::State& state, fvsynth::Kind kind) {
  QMFVEngine* h = engine(static_cast<int>(state.range(0)));
  const Bytes img = image(kind, 0, 0);
  Bytes work = img, t(701, 0);
  QuietStdout quiet;
  int r = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = img;  // the detector may stretch a dark image in place
    state.ResumeTiming();
    benchmark::DoNotOptimize(r = QMFVExtract(h, work.data(), nullptr, t.data()));
  }
  state.counters["result"] = r;
  state.SetLabel(profile_name(static_cast<int>(state.range(0))));
}

void BM_ExtractOrdinary(benchmark::State& state) { extract_kind(state, fvsynth::Kind::Ordinary); }
BENCHMARK(BM_ExtractOrdinary)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ExtractHousing(benchmark::State& state) { extract_kind(state, fvsynth::Kind::Housing); }
BENCHMARK(BM_ExtractHousing)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VerifyShiftedPairs(benchmark::State& state) {
  const int profile = static_cast<int>(state.range(0));
  QMFVEngine* h = engine(profile);
  std::vector<Bytes> t;
  {
    QuietStdout quiet;
    for (int f = 0; f < 12; ++f)
      for (int c = 0; c < 3; ++c) {
        Bytes img = image(fvsynth::Kind::Shifted, f, c), x(701, 0);
        if (QMFVExtract(h, img.data(), nullptr, x.data()) == 701) t.push_back(x);
      }
  }
  if (t.size() < 2) {
    state.SkipWithError("extraction failed");
    return;
  }
  int64_t pairs = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < t.size(); ++i)
      for (size_t j = i + 1; j < t.size(); ++j) benchmark::DoNotOptimize(QMFVVerify(h, t[i].data(), t[j].data()));
    pairs += static_cast<int64_t>(t.size() * (t.size() - 1) / 2);
  }
  state.SetItemsProcessed(pairs);
  state.SetLabel(profile_name(profile));
}
BENCHMARK(BM_VerifyShiftedPairs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
