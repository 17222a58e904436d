// Speed of the Gabor jet responses, the Gabor code extraction and matching.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gabor/jet.h"
#include "qmfv.h"

namespace {

std::vector<uint8_t> test_image() {
  std::vector<uint8_t> img(128 * 128);
  uint64_t s = 12345;
  for (auto& p : img) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    p = static_cast<uint8_t>(s >> 56);
  }
  return img;
}

GaborJet* engine_jet() {
  GaborJet* jet = nullptr;
  GaborJetCreate(12, 0.2f, 2, 16, &jet);
  uint32_t xs[9], ys[8];
  for (int i = 0; i < 9; ++i) xs[i] = 21 + 10 * i;
  for (int i = 0; i < 8; ++i) ys[i] = 19 + 12 * i;
  GaborJetSetGrid(jet, xs, 9, ys, 8, 128, 128);
  return jet;
}

// The engine's jet on a 128 x 128 image: the fast form (what
// GaborJetGetResponses runs), the straightforward form, and the direct sum.
template <int Form>
void BM_JetResponses(benchmark::State& state) {
  GaborJet* jet = engine_jet();
  std::vector<uint8_t> img = test_image();
  std::vector<int32_t> re(2304), im(2304);
  std::vector<double> dre(2304), dim(2304);
  for (auto _ : state) {
    if (Form == 0) GaborJetGetResponses(jet, 128, 128, img.data(), re.data(), im.data());
    if (Form == 1) qmfv::jet_responses_reference(jet, 128, 128, img.data(), re.data(), im.data());
    if (Form == 2) GaborJetGetResponsesDirect(jet, 128, 128, img.data(), dre.data(), dim.data());
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(dre.data());
  }
  GaborJetFree(jet);
}
BENCHMARK(BM_JetResponses<0>)->Name("JetResponses/fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JetResponses<1>)->Name("JetResponses/straightforward")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JetResponses<2>)->Name("JetResponses/direct")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
