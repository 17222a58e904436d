// Speed of finger detection, normalisation and rotation on 320 x 240 images.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qmfv.h"

namespace {

constexpr int kW = 320, kH = 240;

// A real capture when the shared samples are next to the project (or in
// $QMFV_REAL_FINGERS), else a
// painted finger band (dark background, bright band, some texture).
std::vector<uint8_t> sensor_image() {
  // Two cuts at the last slash turn /p/bench/detect.cpp into /p/bench and then /p.
  std::string src = __FILE__;
  src = src.substr(0, src.rfind('/'));  // bench/
  src = src.substr(0, src.rfind('/'));  // project root
  const char* env = std::getenv("QMFV_REAL_FINGERS");  // as the tests
  const std::string dir = env != nullptr && *env != '\0' ? env : src + "/../shared/data/real-fingers";
  const std::string path = dir + "/finger001_capture01.bmp";
  std::vector<uint8_t> px(kW * kH);
  unsigned w = 0, h = 0;
  // The first call passes no pixel buffer and only learns the size; pixels are read only if it is
  // exactly 320 x 240, which is what px holds. Any mismatch or failure falls through to the
  // painted band.
  if (LoadBitmapFile(path.c_str(), nullptr, &w, &h) == kW * kH && w == kW && h == kH &&
      LoadBitmapFile(path.c_str(), px.data(), &w, &h) == kW * kH)
    return px;
  uint32_t seed = 12345;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The fixed starting seed and 32-bit wraparound give the same noise on every run. The top
      // four bits, less 8, add -8 to 7.
      seed = seed * 1103515245u + 12345u;
      // The edges converge: rows 62 to 175 at x = 0, about 71.6 to 168.6 at x = 319. The sine is 0
      // at both edges and 1 midway, so brightness runs from 95 to 150 before noise and stays
      // within a byte.
      const double t = 62 + 0.03 * x, b = 175 - 0.02 * x;
      double v = 8;
      if (y >= t && y <= b) v = 95 + 55 * std::sin(3.14159265 * (y - t) / (b - t)) + int(seed >> 28) - 8;
      px[y * kW + x] = static_cast<uint8_t>(v);
    }
  return px;
}

using qmfvbench::QuietStdout;

void BM_DDetect(benchmark::State& state) {
  const std::vector<uint8_t> input = sensor_image();
  std::vector<uint8_t> image(input.size());
  FingerDetector* d = DInit(kW, kH, 128, 128);
  FingerRegion region{};
  int code = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      // This copy of 76,800 bytes is part of the measured time.
      std::memcpy(image.data(), input.data(), input.size());  // DDetect may stretch it
      code = DDetect(d, image.data(), &region);
      benchmark::DoNotOptimize(code);
    }
  }
  state.counters["code"] = code;
  DFinal(d);
}
BENCHMARK(BM_DDetect);

void BM_DNormImage2_256(benchmark::State& state) {
  std::vector<uint8_t> image = sensor_image();
  FingerDetector* d = DInit(kW, kH, 128, 128);
  FingerRegion region{};
  {
    QuietStdout quiet;
    // When detection returns nonzero, a fixed region stands in, so normalisation still has a band
    // to work on; its values lie close to the painted band's edges.
    if (DDetect(d, image.data(), &region) != 0) {
      region = FingerRegion{0, 10, 300, 60.0f, 0.03f, 172.0f, -0.02f};
    }
  }
  std::vector<uint8_t> out(256 * 256);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DNormImage2(d, image.data(), &region, out.data(), 256, 256));
    benchmark::ClobberMemory();
  }
  DFinal(d);
}
BENCHMARK(BM_DNormImage2_256);

void BM_CreateRotateImage2d_7deg(benchmark::State& state) {
  const std::vector<uint8_t> image = sensor_image();
  const double angle = 7.0 * 3.14159265358979323846 / 180.0;
  for (auto _ : state) {
    int w = 0, h = 0;
    // Each call hands back a buffer that the loop must free, so allocation and release are timed
    // along with the rotation.
    unsigned char* r = CreateRotateImage2d(image.data(), kW, kH, &w, &h, angle);
    benchmark::DoNotOptimize(r);
    std::free(r);
  }
}
BENCHMARK(BM_CreateRotateImage2d_7deg);

void BM_ScaleImageHalf_256(benchmark::State& state) {
  std::vector<uint8_t> src(256 * 256), dst(128 * 128);
  // The cast keeps the product modulo 256: i = 9 gives 279, stored as 23. As 31 is odd, every row
  // of 256 holds each byte value once.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) {
    ScaleImageHalf(src.data(), 256, 256, dst.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScaleImageHalf_256);

}  // namespace

BENCHMARK_MAIN();
