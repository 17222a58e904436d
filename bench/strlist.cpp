// String list speed: name lookup in a list of 1,000,000 users and loading a
// raw file of 1,000,000 entries with 701-byte values (the cache file of a
// million users). The bucket walk is the straightforward lookup over the
// 2043 ELF buckets, measured for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qmfv.h"
#include "util/strlist.h"

namespace {

// Times name lookup, raw-file load and raw-file save on one shared list of a million users.
// big_list builds that list on first use and raw_file writes it to disk on first use; both keep
// their result in a static, so the setup runs once, ahead of the timed loops, however often the
// library enters a benchmark again. The two lookup benchmarks draw the same probe names, which
// makes their times directly comparable.
constexpr int kUsers = 1000000;
constexpr int kTemplate = 701;
constexpr const char* kRawFile = "qmfv-bench-strlist.raw";

std::string user_id(int i) {
  char b[32];
  // Seven padded digits give every id below kUsers the same 11 characters: 42 becomes user0000042.
  std::snprintf(b, sizeof b, "user%07d", i);
  return b;
}

StringList* big_list() {
  static StringList* l = [] {
    StringList* list = slstCreate(nullptr);
    for (int i = 0; i < kUsers; ++i) {
      std::vector<uint8_t> t = qmfvbench::template_bytes(static_cast<uint64_t>(i), kTemplate);
      // The ids are distinct, so each call appends and none replaces an entry; user i ends up at
      // position i.
      slstSetBufferValue(list, user_id(i).c_str(), t.data(), kTemplate);
    }
    return list;
  }();
  return l;
}

std::vector<std::string> probe_names() {
  std::vector<std::string> names;
  uint64_t s = 12345;
  for (int i = 0; i < 4096; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // s wraps modulo 2^64. The shift drops the low bits, which vary least in such a generator, and
    // leaves 31 bits, so the remainder fits an int.
    names.push_back(user_id(static_cast<int>((s >> 33) % kUsers)));
  }
  return names;
}

void BM_IndexOfName(benchmark::State& state) {
  StringList* l = big_list();
  const std::vector<std::string> names = probe_names();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(slstIndexOfName(l, names[i].c_str()));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_IndexOfName);

// The lookup as a walk along the ELF bucket of the name: every entry of the
// bucket whose bytes start with name and separator, first live one wins.
void BM_IndexOfNameBucketWalk(benchmark::State& state) {
  StringList* l = big_list();
  static std::vector<std::vector<int32_t>> chains = [l] {
    std::vector<std::vector<int32_t>> c(qmfv::kSlstBuckets);
    // Ascending k keeps each chain in entry order, so the first live hit of a walk has the lowest
    // index. A chain averages about 489 entries (1,000,000 / 2043).
    for (size_t k = 0; k < l->entries.size(); ++k) {
      const qmfv::SlstEntry& e = l->entries[k];
      if (e.name_len >= 0)
        c[qmfv::elf_hash(qmfv::slst_bytes(*l, e), static_cast<size_t>(e.name_len)) % qmfv::kSlstBuckets]
            .push_back(static_cast<int32_t>(k));
    }
    return c;
  }();
  const std::vector<std::string> names = probe_names();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& n = names[i];
    i = (i + 1) & 4095;
    int found = -1;
    for (int32_t k : chains[qmfv::elf_hash(reinterpret_cast<const uint8_t*>(n.data()), n.size()) %
                            qmfv::kSlstBuckets]) {
      const qmfv::SlstEntry& e = l->entries[static_cast<size_t>(k)];
      const uint8_t* p = qmfv::slst_bytes(*l, e);
      // The length test comes first: it keeps memcmp and the read of p[n.size()] inside the entry.
      // The separator test then rejects longer names that merely begin with n.
      if (e.len > n.size() && std::memcmp(p, n.data(), n.size()) == 0 && p[n.size()] == '=' &&
          e.pos >= 0) {
        found = e.pos;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_IndexOfNameBucketWalk);

std::string raw_file() {
  static std::string path = [] {
    std::string p = qmfvbench::temp_file(kRawFile);
    slstSaveToRawFile(big_list(), p.c_str());
    return p;
  }();
  return path;
}

void BM_LoadFromRawFile(benchmark::State& state) {
  const std::string path = raw_file();
  for (auto _ : state) {
    StringList* l = slstCreate(nullptr);
    const int n = slstLoadFromRawFile(l, path.c_str());
    if (n != kUsers) state.SkipWithError("wrong count");
    // Releasing a million entries is not part of loading, so it is kept off the clock.
    state.PauseTiming();
    slstFree(l);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_LoadFromRawFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveToRawFile(benchmark::State& state) {
  const std::string path = raw_file();
  for (auto _ : state) benchmark::DoNotOptimize(slstSaveToRawFile(big_list(), path.c_str()));
}
BENCHMARK(BM_SaveToRawFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return qmfvbench::run_then_remove(argc, argv, kRawFile); }
