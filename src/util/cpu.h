// The one place that decides which processor features the hot loops use.
//
// Every loop with several compiled forms (Gabor agreement, vein shift
// search, Gabor responses) asks cpu_path() and runs the widest form the
// processor has. Tests and benchmarks force a narrower path to check each
// form against the straightforward one.
#pragma once

// g++ 12 takes the undefined start values inside its own AVX-512 intrinsic
// headers for uninitialised variables (GCC bug 105593); code with AVX-512
// intrinsics sits between these two.
#if defined(__GNUC__) && !defined(__clang__)
#define QMFV_AVX512_CODE_BEGIN                                  \
  _Pragma("GCC diagnostic push")                                \
  _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")        \
  _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QMFV_AVX512_CODE_END _Pragma("GCC diagnostic pop")
#else
#define QMFV_AVX512_CODE_BEGIN
#define QMFV_AVX512_CODE_END
#endif

namespace qmfv {

// Ordered: each path needs the features of the ones before it.
enum class CpuPath : int {
  Generic = 0,  // plain x86-64 (or any other processor)
  Popcnt = 1,   // the popcnt instruction
  Avx2 = 2,     // AVX2 and popcnt
  Avx512 = 3,   // AVX-512 F, BW, VL and VPOPCNTDQ
};

// Widest path this processor supports, found once.
CpuPath cpu_best_path();

// Path the hot loops take: cpu_best_path(), or the one forced below.
CpuPath cpu_path();

// Forces `path` (capped at cpu_best_path()) for every later call; a negative
// value returns to the best path. Meant for tests and benchmarks, which set
// it while no other thread runs engine calls.
void cpu_force_path(int path);

}  // namespace qmfv
