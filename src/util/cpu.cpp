// Reading the processor's features once and choosing the widest compiled
// form of the hot loops (or the one a test or benchmark forces).
#include "util/cpu.h"

#include <algorithm>
#include <atomic>

namespace qmfv {

namespace {

CpuPath detect() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();  // needed when first called from a static initialiser
  if (!__builtin_cpu_supports("popcnt")) return CpuPath::Generic;
  if (!__builtin_cpu_supports("avx2")) return CpuPath::Popcnt;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq"))
    return CpuPath::Avx512;
  return CpuPath::Avx2;
#else
  return CpuPath::Generic;
#endif
}

std::atomic<int> forced{-1};

}  // namespace

CpuPath cpu_best_path() {
  static const CpuPath best = detect();
  return best;
}

CpuPath cpu_path() {
  const int f = forced.load(std::memory_order_relaxed);
  return f < 0 ? cpu_best_path() : static_cast<CpuPath>(f);
}

void cpu_force_path(int path) {
  forced.store(path < 0 ? -1 : std::min(path, static_cast<int>(cpu_best_path())),
               std::memory_order_relaxed);
}

}  // namespace qmfv
