#!/usr/bin/env bash
# Proves that the library installs, packages and embeds: installs a configured
# build folder into a temporary prefix and builds and runs a host program
#   (a) found through pkg-config,
#   (b) in a CMake project using find_package(qmfv),
#   (c) in a CMake project that embeds the sources with add_subdirectory,
# then makes the Debian packages with cpack, unpacks them into a scratch root,
# checks their contents, builds the host program against the unpacked root and
# asks apt whether they would install here.
# Usage: scripts/install_check.sh [build folder, default build/gcc]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-build/gcc}" && pwd)
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
consumer=$src/tests/consumers/consumer.c
major=$(sed -n 's/^#define QMFV_VERSION_MAJOR \([0-9]*\)$/\1/p' "$build/include/qmfv_version.h")
step() { printf '\n== install check: %s\n' "$*"; }
fail() { echo "install check FAILED: $*" >&2; exit 1; }

step "install into $scratch/prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/ | head -n1)
libdir=${libdir%/}
for f in include/qmfv.h include/qmfv_version.h "$libdir/libqmfv.so" "$libdir/libqmfv.so.$major" \
         "$libdir/pkgconfig/qmfv.pc" "$libdir/cmake/qmfv/qmfvConfig.cmake" \
         "$libdir/cmake/qmfv/qmfvConfigVersion.cmake" bin/qmfvdemo share/doc/qmfv/README.md; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
readelf -d "$prefix/$libdir/libqmfv.so" | grep -q "SONAME.*\[libqmfv.so.$major\]" || fail "SONAME"
# Installed tools find the installed library by themselves.
readelf -d "$prefix/bin/qmfvdemo" | grep -q 'RUNPATH.*\$ORIGIN' || fail "qmfvdemo has no \$ORIGIN RUNPATH"
env -u LD_LIBRARY_PATH "$prefix/bin/qmfvdemo" --version || fail "installed qmfvdemo does not start"
if [ -e "$build/tools/qmfv/qmfv" ]; then
  env -u LD_LIBRARY_PATH "$prefix/bin/qmfv" --version || fail "installed qmfv does not start"
fi

step "(a) C program through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags qmfv) "$consumer" -o "$scratch/pc_consumer" \
   $(pkg-config --libs qmfv) -Wl,-rpath,"$(pkg-config --variable=libdir qmfv)"
"$scratch/pc_consumer"
# The quickstart program as installed with the documentation, on fingers
# made by the installed generator.
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags qmfv) "$prefix/share/doc/qmfv/examples/quickstart.c" \
   -o "$scratch/quickstart" $(pkg-config --libs qmfv) -Wl,-rpath,"$(pkg-config --variable=libdir qmfv)"
mkdir "$scratch/fingers"
env -u LD_LIBRARY_PATH "$prefix/bin/fvsynth" --fingers 2 --captures 4 --seed 11 --out "$scratch/fingers" >/dev/null
(cd "$scratch" && ./quickstart fingers) | grep -q '^identify same finger:  alice' || fail "installed quickstart"
echo "quickstart: alice identified"
# The host binds the library's names at its version node.
readelf --dyn-syms -W "$scratch/pc_consumer" | grep -q "QMFVVersion@QMFV_$major" || fail "unversioned binding"

step "(b) CMake project with find_package(qmfv)"
cmake -S "$src/tests/consumers/find_package" -B "$scratch/fp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/fp" -j"$jobs" >/dev/null
"$scratch/fp/consumer"
# The package answers for its own major version only.
if cmake -S "$src/tests/consumers/find_package" -B "$scratch/fp3" -DCMAKE_PREFIX_PATH="$prefix" \
         -DQMFV_WANT=$((major + 1)).0 >/dev/null 2>&1; then
  fail "find_package(qmfv $((major + 1)).0) accepted version $major"
fi

step "(c) CMake project with add_subdirectory"
cmake -S "$src/tests/consumers/subdirectory" -B "$scratch/sub" -DQMFV_SOURCE="$src" \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$scratch/sub" -j"$jobs" >/dev/null
"$scratch/sub/consumer"
# Embedded, qmfv adds nothing to the host's installation.
cmake --install "$scratch/sub" --prefix "$scratch/sub-prefix" >/dev/null
[ -z "$(find "$scratch/sub-prefix" -name 'libqmfv*' 2>/dev/null)" ] || fail "embedded qmfv installs itself"

step "the caller's Release flags are kept"
cmake -S "$src" -B "$scratch/flags" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O1" \
      -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DQMFV_BUILD_TESTS=OFF -DQMFV_BUILD_BENCH=OFF \
      -DQMFV_BUILD_TOOLS=OFF >/dev/null
grep -q '^CMAKE_CXX_FLAGS_RELEASE:STRING=-O1 -DNDEBUG$' "$scratch/flags/CMakeCache.txt" || fail "C++ Release flags replaced"
grep -q '^CMAKE_C_FLAGS_RELEASE:STRING=-O1$' "$scratch/flags/CMakeCache.txt" || fail "C Release flags replaced"
grep -q -- '-O1 -DNDEBUG' "$scratch/flags/CMakeFiles/qmfv.dir/flags.make" 2>/dev/null ||
  grep -rq -- '-O1 -DNDEBUG' "$scratch/flags/CMakeFiles/qmfv_obj.dir/flags.make" || fail "Release flags not used"
echo "kept"

step "Debian packages"
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
debs=("$scratch"/deb/*.deb)
for p in "libqmfv${major}_" libqmfv-dev_ qmfv-tools_; do
  ls "$scratch"/deb/"$p"*.deb >/dev/null 2>&1 || fail "no package $p*.deb"
done
root=$scratch/root
for d in "${debs[@]}"; do
  echo "$(dpkg-deb -f "$d" Package) $(dpkg-deb -f "$d" Version): $(dpkg-deb -f "$d" Depends)"
  dpkg-deb -x "$d" "$root"
done
for f in "usr/lib/libqmfv.so.$major" usr/lib/libqmfv.so usr/include/qmfv.h usr/include/qmfv_version.h \
         usr/lib/pkgconfig/qmfv.pc usr/lib/cmake/qmfv/qmfvConfig.cmake usr/bin/qmfvdemo; do
  [ -e "$root/$f" ] || fail "$f not in the packages"
done
dpkg-deb -c "$scratch"/deb/libqmfv"${major}"_*.deb | grep -q 'usr/include' && fail "headers in the runtime package"
# The unpacked packages are relocatable: build against them and run.
export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
cc -std=c11 $(pkg-config --cflags qmfv) "$consumer" -o "$scratch/deb_consumer" \
   $(pkg-config --libs qmfv) -Wl,-rpath,"$root/usr/lib"
"$scratch/deb_consumer"
env -u LD_LIBRARY_PATH "$root/usr/bin/qmfvdemo" --version >/dev/null || fail "packaged qmfvdemo"
# What `apt install ./*.deb` would do here, without installing: every
# dependency must resolve from the system's package lists.
if command -v apt-get >/dev/null; then
  apt-get install --simulate --no-install-recommends "${debs[@]}" | grep '^Inst\|^Conf\|^E:'
  apt-get install --simulate --no-install-recommends "${debs[@]}" >/dev/null || fail "apt cannot install the packages"
elif [ "$(id -u)" -eq 0 ]; then
  dpkg --dry-run -i "${debs[@]}"
fi
step "passed"
