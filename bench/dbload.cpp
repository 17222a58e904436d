// Database load speed: opening a template database of 100,000 users (class
// and three templates of 701 bytes each) and filling the index of classes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/dbschema.h"

namespace {

using qmfvbench::template_bytes;

constexpr int kUsers = 100000;
constexpr int kT = 701;
constexpr const char* kDbFile = "qmfv-bench-users.db";

// The static lambda builds the file on the first call and later calls only return its path. Any
// file left by an earlier run is removed first, since its rows would add to the count that
// BM_DbLoad checks.
std::string db_file() {
  static std::string path = [] {
    std::string p = qmfvbench::temp_file(kDbFile);
    std::filesystem::remove(p);
    qmfv::DbState st;
    std::fflush(stdout);
    qmfv::qmfvdb_load(st, p.c_str(), kT);
    // One transaction spans all 100,000 inserts; without it SQLite would commit each row
    // separately and the build would be far slower.
    sqlite3_exec(st.db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    for (int i = 0; i < kUsers; ++i) {
      // Each user takes four consecutive seeds, so no seed is used twice: user 2 gets 8 for the
      // class and 9, 10 and 11 for the templates.
      std::vector<uint8_t> cls = template_bytes(4u * i, kT), a = template_bytes(4u * i + 1, kT),
                           b = template_bytes(4u * i + 2, kT), c = template_bytes(4u * i + 3, kT);
      const uint8_t* t[3] = {a.data(), b.data(), c.data()};
      char id[32];
      std::snprintf(id, sizeof id, "user%06d", i);
      qmfv::qmfvdb_insert_row(st, id, cls.data(), t, 3, "2018-04-19 10:15:00");
    }
    sqlite3_exec(st.db, "COMMIT", nullptr, nullptr, nullptr);
    qmfv::qmfvdb_close(st);
    return p;
  }();
  return path;
}

void BM_DbLoad(benchmark::State& state) {
  const std::string path = db_file();
  for (auto _ : state) {
    qmfv::DbState st;
    const int n = qmfv::qmfvdb_load(st, path.c_str(), kT);  // prints the create message
    if (n != kUsers) state.SkipWithError("wrong count");
    // Closing is kept out of the measured time, but must happen in every pass because each one
    // opens its own DbState.
    state.PauseTiming();
    qmfv::qmfvdb_close(st);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_DbLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return qmfvbench::run_then_remove(argc, argv, kDbFile); }
