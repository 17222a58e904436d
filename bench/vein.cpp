// Vein extraction and vein matching: the library's forms against the
// straightforward ones the tests use as the reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "fvsynth.h"
#include "../tests/vein/reference.h"
#include "qmfv.h"
#include "vein/extract.h"

namespace {

// A synthetic normalised finger, 128 x 128.
std::vector<uint8_t> finger_image(int finger = 0, int capture = 0) {
  return fvsynth::straightened(42, finger, capture, 128).pixels;
}

void BM_fvextract(benchmark::State& state) {
  const std::vector<uint8_t> img = finger_image();
  // Section size for this geometry: (128 - 2 * 9) / 2 = 55 rows of (55 + 7) / 8 = 7 bytes, plus
  // the 8-byte header, is 393.
  std::vector<uint8_t> out(393);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fvextract(img.data(), out.data(), 128, 128, 9, 0, 120));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fvextract)->Unit(benchmark::kMicrosecond);

void BM_fvextract_reference(benchmark::State& state) {
  const std::vector<uint8_t> img = finger_image();
  // The reference returns its result rather than filling a reused buffer, so making that result
  // counts in its time.
  for (auto _ : state) benchmark::DoNotOptimize(veinref::extract(img.data(), 128, 128, 9, 0, 120));
}
BENCHMARK(BM_fvextract_reference)->Unit(benchmark::kMicrosecond);

// The darkness test alone, the hot path of the extraction.
void BM_darkness(benchmark::State& state) {
  const std::vector<uint8_t> img = finger_image();
  std::vector<uint8_t> veins(img.size());
  for (auto _ : state) {
    qmfv::vein_darkness(img.data(), veins.data(), 128, 128, 9, 0, 120);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_darkness)->Unit(benchmark::kMicrosecond);

void BM_darkness_reference(benchmark::State& state) {
  const std::vector<uint8_t> img = finger_image();
  for (auto _ : state) benchmark::DoNotOptimize(veinref::darkness(img.data(), 128, 128, 9, 0, 120));
}
BENCHMARK(BM_darkness_reference)->Unit(benchmark::kMicrosecond);

// The filters: one fill-and-trim pass and five majority passes.
void BM_filters(benchmark::State& state) {
  const std::vector<uint8_t> img = finger_image();
  // Both filter benchmarks start from the reference's darkness image, so they differ in the
  // filters alone.
  std::vector<uint8_t> dark = veinref::darkness(img.data(), 128, 128, 9, 0, 120);
  std::vector<uint8_t> v(dark.size());
  for (auto _ : state) {
    // The filters work in place, so every iteration needs the unfiltered image back; otherwise
    // later iterations would time an already cleaned one. The copy is timed here and in the
    // reference alike.
    v = dark;
    qmfv::vein_fill_trim(v.data(), 128, 128);
    for (int i = 0; i < 5; ++i) qmfv::vein_majority(v.data(), 128, 128);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_filters)->Unit(benchmark::kMicrosecond);

void BM_filters_reference(benchmark::State& state) {
  const std::vector<uint8_t> img = finger_image();
  std::vector<uint8_t> dark = veinref::darkness(img.data(), 128, 128, 9, 0, 120);
  std::vector<uint8_t> v(dark.size());
  for (auto _ : state) {
    v = dark;
    veinref::fill_trim(v, 128, 128);
    for (int i = 0; i < 5; ++i) veinref::majority(v, 128, 128);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_filters_reference)->Unit(benchmark::kMicrosecond);

// Two vein sections and their prepared templates, held for the length of one benchmark. The
// destructor frees ta and tb, so a Pair must not be copied.
struct Pair {
  std::vector<uint8_t> a, b;
  FvPreparedTemplate* ta;
  FvPreparedTemplate* tb;
  Pair() {
    a.resize(393);
    b.resize(393);
    // Two captures of one finger.
    const std::vector<uint8_t> ia = finger_image(3, 0);
    const std::vector<uint8_t> ib = finger_image(3, 1);
    fvextract(ia.data(), a.data(), 128, 128, 9, 0, 120);
    fvextract(ib.data(), b.data(), 128, 128, 9, 0, 120);
    // Margins of 6 and 5 around the 55 x 55 grid give a 67 x 65 image, and the shifts 15 and 16
    // stay below its halves, 33 and 32, as fvpreparetemplate requires.
    ta = fvpreparetemplate(a.data(), 15, 16, 1, 1, 6, 5);
    tb = fvpreparetemplate(b.data(), 15, 16, 1, 1, 6, 5);
  }
  ~Pair() {
    std::free(ta);
    std::free(tb);
  }
};

void BM_fvtmatch2(benchmark::State& state) {
  Pair p;
  for (auto _ : state) benchmark::DoNotOptimize(fvtmatch2(p.ta, p.tb));
}
BENCHMARK(BM_fvtmatch2);

void BM_fvtmatch2_reference(benchmark::State& state) {
  Pair p;
  // Unpacked before the loop because fvtmatch2 also gets prepared templates; only the comparisons
  // are set against each other.
  const veinref::Unpacked ua = veinref::unpack(p.a.data(), 15, 16, 1, 1, 6, 5);
  const veinref::Unpacked ub = veinref::unpack(p.b.data(), 15, 16, 1, 1, 6, 5);
  for (auto _ : state) benchmark::DoNotOptimize(veinref::match(ua, ub));
}
BENCHMARK(BM_fvtmatch2_reference);

void BM_fvtmatch(benchmark::State& state) {
  Pair p;
  // Starts from packed sections, so each iteration also prepares and releases two templates; the
  // excess over BM_fvtmatch2 is the cost of that.
  for (auto _ : state)
    benchmark::DoNotOptimize(fvtmatch(p.a.data(), p.b.data(), 15, 16, 6, 5));
}
BENCHMARK(BM_fvtmatch);

}  // namespace

BENCHMARK_MAIN();
