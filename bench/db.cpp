// Template database speed: enrolling users with QMFVDBSet one commit per user
// and inside one QMFVDBBegin ... QMFVDBCommit.
//
// Population: every user has three captures that share one vein section
// (lines drawn from the user's seed, packed as the vein extractor packs
// them) and differ in a few Gabor bits, so that every merge succeeds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/handle.h"
#include "engine/template.h"
#include "qmfv.h"

namespace {

constexpr int kT = 701;

uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// A handle record with the engine's header and sizes on a database file.
struct Engine {
  QMFVEngine h;
  explicit Engine(const std::string& path) {
    qmfv::HeaderFields f;
    f.first_scale = 12;
    f.orientations = 16;
    f.columns = 9;
    f.rows = 8;
    qmfv::build_header(f, h.header);
    h.template_size = kT;
    h.shift_x = 15;
    h.shift_y = 16;
    h.pad_x = 6;
    h.pad_y = 5;
    // The load's message about the existing table stays out of the report.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    qmfv::qmfvdb_load(h.database, path.c_str(), kT);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
  }
  ~Engine() { qmfv::qmfvdb_close(h.database); }
};

// Three captures of one user.
std::vector<std::vector<uint8_t>> user_captures(const QMFVEngine& h, uint64_t user) {
  uint64_t s = user * 0x9E3779B97F4A7C15ull + 7;
  std::vector<uint8_t> mask(128 * 128, 0);
  for (int l = 0; l < 6; ++l) {
    int y = 20 + static_cast<int>(next(s) % 88);
    for (int x = 0; x < 128; ++x) {
      if (x % 8 == 0) y = std::clamp(y + static_cast<int>(next(s) % 5) - 2, 12, 115);
      for (int t = -1; t <= 1; ++t) mask[(y + t) * 128 + x] = 255;
    }
  }
  std::vector<uint8_t> base(kT, 0);
  std::memcpy(base.data(), h.header, 20);
  for (int i = 20; i < 308; ++i) base[i] = static_cast<uint8_t>(next(s));
  compressFv(mask.data(), base.data() + 308, 128, 128, 9, 2, 2);
  base[310] = 50;
  base[311] = 9;
  std::vector<std::vector<uint8_t>> out(3, base);
  for (int c = 1; c < 3; ++c)
    for (int k = 0; k < 20; ++k) out[c][20 + next(s) % 288] ^= static_cast<uint8_t>(1u << (next(s) % 8));
  return out;
}

void enrol(benchmark::State& state, bool one_transaction) {
  const int users = static_cast<int>(state.range(0));
  std::vector<std::vector<std::vector<uint8_t>>> caps;
  {
    Engine probe("/dev/null");
    for (int u = 0; u < users; ++u) caps.push_back(user_captures(probe.h, static_cast<uint64_t>(u)));
  }
  const std::string path = std::filesystem::temp_directory_path() / "qmfv-bench-enrol.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    Engine e(path);
    state.ResumeTiming();
    if (one_transaction) QMFVDBBegin(&e.h);
    for (int u = 0; u < users; ++u) {
      const unsigned char* p[3] = {caps[u][0].data(), caps[u][1].data(), caps[u][2].data()};
      const std::string id = "user" + std::to_string(u);
      if (QMFVDBSet(&e.h, id.c_str(), p, 3) != 1) state.SkipWithError("QMFVDBSet failed");
    }
    if (one_transaction && QMFVDBCommit(&e.h) != 0) state.SkipWithError("QMFVDBCommit failed");
  }
  std::filesystem::remove(path);
  state.counters["per_user"] =
      benchmark::Counter(static_cast<double>(users), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_EnrolOneTransaction(benchmark::State& state) { enrol(state, true); }
void BM_EnrolCommitEach(benchmark::State& state) { enrol(state, false); }

BENCHMARK(BM_EnrolOneTransaction)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnrolCommitEach)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
