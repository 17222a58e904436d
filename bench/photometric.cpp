// Speed of the local normalisation: the whole function at the two settings
// the engine uses, and its per-pixel step in the straightforward pixel form
// against the row form NormalizeForEachPixel runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imgproc/photometric.h"
#include "qmfv.h"

namespace {

std::vector<uint8_t> noise(int w, int h) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  uint64_t s = 99;
  for (auto& p : img) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    p = static_cast<uint8_t>(s >> 56);
  }
  return img;
}

// Argument: 0 = 128 x 128 at radius 4 (Gabor input), 1 = 256 x 256 at radius
// 34 (vein input).
void BM_NormalizeForEachPixel(benchmark::State& state) {
  const int side = state.range(0) ? 256 : 128, r = state.range(0) ? 34 : 4;
  std::vector<uint8_t> img = noise(side, side), out(img.size());
  for (auto _ : state) {
    NormalizeForEachPixel(ByteImage{uint32_t(side), uint32_t(side), out.data()},
                          ByteImage{uint32_t(side), uint32_t(side), img.data()}, r, 128, 128);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_NormalizeForEachPixel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The per-pixel step over the windows of a 128 x 128 image at radius 4.
template <bool Row>
void BM_NormalizeStep(benchmark::State& state) {
  const int W = 128, r = 4;
  std::vector<uint8_t> img = noise(W, W), out(img.size());
  std::vector<int32_t> S(img.size()), Q(img.size()), N(img.size()), scratch(3 * W);
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      int32_t s = 0, q = 0, n = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(W - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(W - 1, x + r); ++xx) {
          const int p = img[yy * W + xx];
          s += p, q += p * p, ++n;
        }
      S[y * W + x] = s, Q[y * W + x] = q, N[y * W + x] = n;
    }
  for (auto _ : state) {
    for (int y = 0; y < W; ++y) {
      const size_t o = static_cast<size_t>(y) * W;
      if (Row) {
        qmfv::normalize_row(img.data() + o, S.data() + o, Q.data() + o, N.data() + o, W, 128, 128,
                            scratch.data(), out.data() + o);
      } else {
        for (int x = 0; x < W; ++x)
          out[o + x] = qmfv::normalize_pixel(img[o + x], S[o + x], Q[o + x], N[o + x], 128, 128);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_NormalizeStep<false>)->Name("NormalizeStep/pixel")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeStep<true>)->Name("NormalizeStep/row")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
