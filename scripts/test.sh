#!/usr/bin/env bash
# Installs the dependencies, then configures, builds and runs every test twice:
# once with g++ and once with clang++ under AddressSanitizer and
# UndefinedBehaviorSanitizer (both replay the fuzz regression corpus), then
# runs every libFuzzer harness for a short fixed time, then checks that the
# g++ build installs, packages and embeds (scripts/install_check.sh).
# Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_BUILD_TYPE=Release -DQMFV_WERROR=ON
cmake --build build/gcc -j"$jobs"
ctest --test-dir build/gcc --output-on-failure -j"$jobs"

cmake -S . -B build/sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMFV_SANITIZE=ON -DQMFV_WERROR=ON
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

# Every fuzz harness for a short fixed time (QMFV_FUZZ_SECONDS, default 20),
# all at once; any crash, leak, timeout or sanitizer report fails the build.
bash scripts/fuzz.sh -t "${QMFV_FUZZ_SECONDS:-20}" -j "$jobs"

bash scripts/install_check.sh build/gcc
