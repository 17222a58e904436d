// Helpers shared by the benchmark programs (header only: each bench/*.cpp is
// its own program).
#ifndef QMFV_BENCH_SUPPORT_H
#define QMFV_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace qmfvbench {

// A template-like value of `size` bytes: the 20-byte engine header, then
// xorshift noise from `seed`.
inline std::vector<uint8_t> template_bytes(uint64_t seed, int size) {
  std::vector<uint8_t> t(static_cast<size_t>(size), 0);
  const uint8_t header[20] = {'Q', 'F', 'V', 1, 12, 13, 0, 0, 0, 0, 0, 0, 16, 9, 8, 1, 0x20, 0x01, 0, 0};
  std::memcpy(t.data(), header, 20);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 20; i < size; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(s);
  }
  return t;
}

// Path of the scratch file `name` in the temporary folder.
inline std::string temp_file(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// The main of a benchmark program that builds the scratch file `name`:
// runs the benchmarks, then removes the file.
inline int run_then_remove(int argc, char** argv, const char* name) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(temp_file(name), ec);
  return 0;
}

// Resident memory of this process in bytes (from /proc/self/statm).
inline double resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Sends the engine's progress lines to /dev/null while it lives.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

}  // namespace qmfvbench

#endif
