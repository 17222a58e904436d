#!/usr/bin/env bash
# Installs the dependencies, builds the library and its tools, and runs the
# engine demo on generated finger images (everything is written under out/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQMFV_BUILD_TESTS=OFF -DQMFV_BUILD_BENCH=OFF
cmake --build build/release -j"$jobs"
mkdir -p out
./build/release/tools/qmfvdemo/qmfvdemo --out out "$@"
