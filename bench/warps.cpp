// Rotation and rescale of a 320 x 240 image, reported per megapixel ("per_MP"
// is the time per million destination pixels), next to the straightforward
// per-pixel forms (exported transform and interpolation call per pixel) and
// a plain memory pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qmfv.h"

namespace {

// Times warps of a fixed test picture and reports each as time per million destination pixels.
// picture fills the source, every benchmark writes into a buffer allocated before its loop, and
// set_rate adds the per_MP counter afterwards. A reference and its library form use the same angle
// or rectangles, so their figures compare directly.
constexpr uint32_t kW = 320, kH = 240;

void set_rate(benchmark::State& state) {
  // The rate is 0.0768 megapixels times the iteration count, divided by the time; kInvert flips
  // that to seconds per megapixel. An iteration of 76.8 microseconds reports 1 ms.
  state.counters["per_MP"] = benchmark::Counter(
      kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class T>
std::vector<T> picture() {
  std::vector<T> px(kW * kH);
  // The product wraps modulo 2^32 and its top byte is kept, so each pixel type gets the same whole
  // values from 0 to 255; pixel 1 is 158.
  for (uint32_t i = 0; i < kW * kH; ++i) px[i] = static_cast<T>((i * 2654435761u) >> 24);
  return px;
}

void BM_MemoryPass(benchmark::State& state) {
  std::vector<uint8_t> a = picture<uint8_t>(), b(kW * kH);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  set_rate(state);
}
BENCHMARK(BM_MemoryPass);

void BM_RotateByteReference(benchmark::State& state) {
  std::vector<uint8_t> s = picture<uint8_t>(), d(kW * kH);
  const Rotation r = cInitRotation(7, 160, 120);
  for (auto _ : state) {
    for (int32_t y = 0; y < int32_t(kH); ++y)
      for (int32_t x = 0; x < int32_t(kW); ++x) {
        int32_t sx, sy;
        ccDRfxp(&sx, &sy, x, y, &r);
        InterpolateBytePixBiLine(kW, kH, s.data(), &d[y * kW + x], sx, sy);
      }
    benchmark::DoNotOptimize(d.data());
  }
  set_rate(state);
}
BENCHMARK(BM_RotateByteReference);

template <class Img, class T>
void rotate_bench(benchmark::State& state, Img (*rotate)(Img, Img, Rotation)) {
  std::vector<T> s = picture<T>(), d(kW * kH);
  const Rotation r = cInitRotation(7, 160, 120);
  for (auto _ : state) {
    // Both images have the same pixel count, so the rotation keeps d's buffer. A different count
    // would make it free memory that the vector owns.
    Img out = rotate(Img{kW, kH, d.data()}, Img{kW, kH, s.data()}, r);
    benchmark::DoNotOptimize(out.data);
  }
  set_rate(state);
}
void BM_RotateByte(benchmark::State& state) { rotate_bench<ByteImage, uint8_t>(state, RotateByteImage); }
void BM_RotateDouble(benchmark::State& state) {
  rotate_bench<DoubleImage, double>(state, RotateDoubleImage);
}
BENCHMARK(BM_RotateByte);
BENCHMARK(BM_RotateDouble);

void BM_RescaleByteReference(benchmark::State& state) {
  std::vector<uint8_t> s = picture<uint8_t>(), d(kW * kH);
  // Half a source pixel per step: 160 * 1024 / 320 = 512. The last column reads at 40 + 319 / 2 =
  // 199.5, inside the source.
  const uint32_t rx = 160u * 1024u / kW, ry = 120u * 1024u / kH;
  for (auto _ : state) {
    for (uint32_t j = 0; j < kH; ++j)
      for (uint32_t i = 0; i < kW; ++i)
        InterpolateBytePixBiLine(kW, kH, s.data(), &d[j * kW + i], int32_t(40 * 1024 + rx * i),
                                 int32_t(30 * 1024 + ry * j));
    benchmark::DoNotOptimize(d.data());
  }
  set_rate(state);
}
BENCHMARK(BM_RescaleByteReference);

// The whole destination from the central 160 x 120 of the source (zoom 2).
template <class Img, class T>
void rescale_bench(benchmark::State& state, int32_t (*rescale)(Img, Img, Rect, Rect)) {
  std::vector<T> s = picture<T>(), d(kW * kH);
  for (auto _ : state) {
    // The source rectangle lies inside the picture, so nothing is clipped and the whole
    // destination is written, as in the reference.
    benchmark::DoNotOptimize(rescale(Img{kW, kH, d.data()}, Img{kW, kH, s.data()},
                                     Rect{0, 0, kW, kH}, Rect{40, 30, 160, 120}));
  }
  set_rate(state);
}
void BM_RescaleByte(benchmark::State& state) {
  rescale_bench<ByteImage, uint8_t>(state, RescaleByteImage);
}
void BM_RescaleDouble(benchmark::State& state) {
  rescale_bench<DoubleImage, double>(state, RescaleDoubleImage);
}
BENCHMARK(BM_RescaleByte);
BENCHMARK(BM_RescaleDouble);

}  // namespace

BENCHMARK_MAIN();
