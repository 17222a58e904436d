#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
set -euo pipefail
packages=(cmake make g++ clang libclang-rt-14-dev libsqlite3-dev sqlite3 libgtest-dev
          libgmock-dev libbenchmark-dev python3 gnuplot-nox pkgconf dpkg-dev file
          libcli11-dev nlohmann-json3-dev libpng-dev libjpeg62-turbo-dev help2man
          pybind11-dev python3-dev python3-numpy python3-pytest
          python3-dask python3-distributed)
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
else
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}"
