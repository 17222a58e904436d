// Speed of the C++ interface (qmfv.hpp) against the C calls it wraps, and
// of the batch scorer on an evaluation of 440 captures (110 fingers x 4),
// every capture against every other: 440 x 439 / 2 = 96,580 comparisons.
// The Python package's figures (bench/python/bench_qmfv.py) use the same
// synthetic captures (seed 1), so the two can be set side by side.
#include <qmfv.hpp>

#include <vector>

#include "bench_support.h"
#include "fvsynth.h"

namespace {

constexpr int kFingers = 110;
constexpr int kCaptures = 4;

struct Set {
  std::vector<std::vector<uint8_t>> images;
  std::vector<qmfv::Template> templates;
};

const Set& captures() {
  static const Set set = [] {
    qmfv::set_diagnostics(qmfv::Diagnostics::off);
    Set s;
    fvsynth::Generator g(fvsynth::Params{});
    qmfv::Engine e;
    for (int f = 0; f < kFingers; ++f)
      for (int c = 0; c < kCaptures; ++c) {
        s.images.push_back(g.capture(f, c).pixels);
        try {
          s.templates.push_back(e.extract(s.images.back()));
        } catch (const qmfv::Error&) {
        }
      }
    return s;
  }();
  return set;
}

void BM_ExtractC(benchmark::State& state) {
  const Set& s = captures();
  qmfv::Engine e;
  std::vector<uint8_t> img, out(701);
  size_t i = 0;
  for (auto _ : state) {
    img = s.images[i++ % s.images.size()];
    benchmark::DoNotOptimize(QMFVExtract(e.handle(), img.data(), nullptr, out.data()));
  }
}
BENCHMARK(BM_ExtractC)->Unit(benchmark::kMillisecond);

void BM_ExtractHpp(benchmark::State& state) {
  const Set& s = captures();
  qmfv::Engine e;
  size_t i = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(e.extract(s.images[i++ % s.images.size()]));
    } catch (const qmfv::Error&) {
    }
  }
}
BENCHMARK(BM_ExtractHpp)->Unit(benchmark::kMillisecond);

// Genuine pairs (captures 0 and 1 of each finger), as the Python benchmark.
void BM_VerifyC(benchmark::State& state) {
  const Set& s = captures();
  qmfv::Engine e;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = (i++ % kFingers) * kCaptures;
    benchmark::DoNotOptimize(QMFVVerify(e.handle(), s.templates[k].data(), s.templates[k + 1].data()));
  }
}
BENCHMARK(BM_VerifyC)->Unit(benchmark::kMicrosecond);

void BM_VerifyHpp(benchmark::State& state) {
  const Set& s = captures();
  qmfv::Engine e;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = (i++ % kFingers) * kCaptures;
    benchmark::DoNotOptimize(e.verify(s.templates[k], s.templates[k + 1]));
  }
}
BENCHMARK(BM_VerifyHpp)->Unit(benchmark::kMicrosecond);

// The evaluation's comparisons: the full 440 x 440 matrix holds every pair
// twice (and the diagonal), so the protocol's 96,580 pairs take about half
// the time reported here; pairs/s counts the matrix's entries. Written into
// one buffer, so that the figure is the scoring's, not the allocation's.
void BM_ScoreMatrix440(benchmark::State& state) {
  const Set& s = captures();
  const unsigned threads = static_cast<unsigned>(state.range(0));
  std::vector<std::span<const uint8_t>> rows;
  for (const qmfv::Template& t : s.templates) rows.push_back(t.bytes());
  std::vector<int> out(rows.size() * rows.size());
  for (auto _ : state) {
    qmfv::score_matrix_into(out, rows, rows, threads);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["templates"] = static_cast<double>(s.templates.size());
  state.counters["pairs/s"] = benchmark::Counter(
      static_cast<double>(s.templates.size() * s.templates.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScoreMatrix440)->Arg(1)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The protocol exactly: each unordered pair once (what qmfv.evaluate runs).
void BM_ScorePairs440(benchmark::State& state) {
  const Set& s = captures();
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qmfv::score_pairs(s.templates, threads));
  state.counters["pairs"] = static_cast<double>(s.templates.size() * (s.templates.size() - 1) / 2);
}
BENCHMARK(BM_ScorePairs440)->Arg(1)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
