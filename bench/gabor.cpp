// Speed of the Gabor jet responses, the Gabor code extraction and matching.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gabor/extract.h"
#include "gabor/jet.h"
#include "gabor/match.h"
#include "qmfv.h"

#if __has_include("fvsynth.h")
#include "fvsynth.h"
#endif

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
// GaborJetGetResponses runs), the straightforward form, the direct sum, and
// the SSE2 build of the fast form.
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
    if (Form == 3) qmfv::jet_responses_fast(jet, 128, 128, img.data(), re.data(), im.data(), 0);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(dre.data());
  }
  GaborJetFree(jet);
}
BENCHMARK(BM_JetResponses<0>)->Name("JetResponses/fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JetResponses<1>)->Name("JetResponses/straightforward")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JetResponses<2>)->Name("JetResponses/direct")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JetResponses<3>)->Name("JetResponses/fast_sse2")->Unit(benchmark::kMicrosecond);

// A normalised synthetic finger (the engine's real input), or the noise image
// when the generator is not part of the build.
std::vector<uint8_t> finger_image() {
#if __has_include("fvsynth.h")
  return fvsynth::straightened(7, 3, 1, 128).pixels;
#else
  return test_image();
#endif
}

// The whole extraction of one 128 x 128 image with the engine's context
// (argument 0: noise, 1: a finger), and its preprocessing alone.
void BM_GFExtract(benchmark::State& state) {
  GFContext* ctx = GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12);
  std::vector<uint8_t> img = state.range(0) ? finger_image() : test_image();
  std::vector<uint8_t> code(288);
  for (auto _ : state) {
    benchmark::DoNotOptimize(GFExtract(ctx, img.data(), code.data()));
    benchmark::DoNotOptimize(code.data());
  }
  GFFinal(ctx);
}
BENCHMARK(BM_GFExtract)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GaborPreprocess(benchmark::State& state) {
  GFContext* ctx = GFInit(12, 0.2f, 2, 16, 128, 128, 21, 19, 10, 12);
  std::vector<uint8_t> img = state.range(0) ? finger_image() : test_image();
  for (auto _ : state) {
    ByteImage pre = qmfv::gabor_preprocess(ctx, ByteImage{128, 128, img.data()});
    benchmark::DoNotOptimize(pre.data);
    FreeByteImage(pre);
  }
  GFFinal(ctx);
}
BENCHMARK(BM_GaborPreprocess)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Two 288-byte codes with the engine's weights and constants.
void BM_GFMatch(benchmark::State& state) {
  std::vector<uint8_t> a = test_image(), b = test_image();
  a.resize(288);
  b.assign(a.begin(), a.end());
  for (size_t i = 0; i < b.size(); i += 7) b[i] ^= 0x5A;
  std::vector<uint32_t> weights(10240, 11);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(
        GFMatch(a.data(), b.data(), 288, 9, weights.data(), 3500, 58800));
  }
}
BENCHMARK(BM_GFMatch);

// The agreement loop of one 288-byte comparison in each build: 0 portable
// (bit-trick count), 1 popcnt instruction, 2 AVX2, 3 AVX-512.
void BM_AgreementForm(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  if (form > qmfv::gabor_agreement_best_form()) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  std::vector<uint8_t> a = test_image(), b = test_image();
  a.resize(288);
  b.assign(a.begin(), a.end());
  for (size_t i = 0; i < b.size(); i += 7) b[i] ^= 0x5A;
  std::vector<uint32_t> weights(10240, 11);
  for (auto _ : state) {
    uint32_t sum = 0, wsum = 0;
    benchmark::DoNotOptimize(a.data());
    qmfv::gabor_agreement(a.data(), b.data(), 72, weights.data(), sum, wsum, form);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AgreementForm)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
