// Filters on a one-megapixel (1000 x 1000) grey image: the time per iteration
// is the time per megapixel. The morphology benches restore the input before
// every run (one 1 MB copy, included in the time) so that every run sees the
// same image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qmfv.h"

namespace {

// The product must stay at 1,000,000 pixels for a time per iteration to read as a time per
// megapixel.
constexpr int kW = 1000, kH = 1000;

// Builds a checkerboard of tiles 7 wide and 5 high with noise on top, from a fixed seed, so every
// benchmark here gets identical input.
std::vector<uint8_t> grey_image() {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH);
  uint32_t s = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    s = s * 1103515245u + 12345u;
    const int x = static_cast<int>(i % kW), y = static_cast<int>(i / kW);
    // Dark tiles hold 0 to 63 and light ones 120 to 183, so no sum overflows a byte. Pixel (7, 0)
    // gives 1 + 0, odd, hence light; (7, 5) gives 1 + 1, even, hence dark.
    px[i] = static_cast<uint8_t>(((x / 7 + y / 5) % 2) * 120 + ((s >> 16) & 63));
  }
  return px;
}

std::vector<uint8_t> binary_image() {
  std::vector<uint8_t> px = grey_image();
  // Dark tiles become solid 0. Light tiles become 255 except where the noise is below 8 (120 + 7 =
  // 127), which leaves scattered black holes for the morphology to work on.
  for (auto& v : px) v = v >= 128 ? 255 : 0;
  return px;
}

void BM_Erosion(benchmark::State& state) {
  const std::vector<uint8_t> src = binary_image();
  std::vector<uint8_t> img(src.size());
  for (auto _ : state) {
    std::memcpy(img.data(), src.data(), src.size());
    ImageErosion(img.data(), kW, kH);
    // Passing the pointer on makes the result count as used, so the work cannot be dropped.
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_Erosion)->Unit(benchmark::kMillisecond);

void BM_Dilation(benchmark::State& state) {
  const std::vector<uint8_t> src = binary_image();
  std::vector<uint8_t> img(src.size());
  for (auto _ : state) {
    std::memcpy(img.data(), src.data(), src.size());
    ImageDilation(img.data(), kW, kH);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_Dilation)->Unit(benchmark::kMillisecond);

void BM_IntegralImage(benchmark::State& state) {
  const std::vector<uint8_t> src = grey_image();
  for (auto _ : state) {
    uint64_t* t = CreateIntegralImage(kW, kH, src.data());
    benchmark::DoNotOptimize(t);
    // The table belongs to the caller; freeing it inside the loop stops memory growing with the
    // iterations, and its cost is part of the time.
    std::free(t);
  }
}
BENCHMARK(BM_IntegralImage)->Unit(benchmark::kMillisecond);

void BM_AdaptiveThresholdWithTable(benchmark::State& state) {
  const std::vector<uint8_t> src = grey_image();
  // Built once before the loop, so only the thresholding is timed. BM_AdaptiveThresholdOwnTable
  // differs only in passing no table, so the gap between the two is what a ready table saves.
  uint64_t* t = CreateIntegralImage(kW, kH, src.data());
  std::vector<uint8_t> out(src.size());
  for (auto _ : state) {
    AdaptiveThreshold(kW, kH, src.data(), t, out.data(), 15, 8);
    benchmark::DoNotOptimize(out.data());
  }
  // Every iteration reads the table, so it can go only after the loop.
  std::free(t);
}
BENCHMARK(BM_AdaptiveThresholdWithTable)->Unit(benchmark::kMillisecond);

void BM_AdaptiveThresholdOwnTable(benchmark::State& state) {
  const std::vector<uint8_t> src = grey_image();
  std::vector<uint8_t> out(src.size());
  for (auto _ : state) {
    AdaptiveThreshold(kW, kH, src.data(), nullptr, out.data(), 15, 8);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AdaptiveThresholdOwnTable)->Unit(benchmark::kMillisecond);

// A plain memory pass over the same megapixel, for scale.
void BM_CopyOneMegapixel(benchmark::State& state) {
  const std::vector<uint8_t> src = grey_image();
  std::vector<uint8_t> img(src.size());
  for (auto _ : state) {
    // The same copy precedes each erosion and dilation; subtracting this time from theirs
    // estimates the filter alone.
    std::memcpy(img.data(), src.data(), src.size());
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_CopyOneMegapixel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
