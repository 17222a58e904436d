#!/usr/bin/env bash
# Line coverage the fuzz corpora reach (see docs/fuzzing.md).
#
#   scripts/fuzz-coverage.sh [-b FUZZ_BUILD] [harness ...]
#
# Builds the replay drivers with clang's source-based coverage in
# build/fuzzcov, replays each harness's working corpus (FUZZ_BUILD/corpus,
# default build/fuzz), its seeds and its regression inputs, and prints the
# line coverage of each library function the harness reaches, per source
# file it targets. The full reports go to build/fuzzcov/coverage/<name>.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_build=build/fuzz
while getopts "b:h" opt; do
  case $opt in
    b) fuzz_build=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# The library sources each harness is there to exercise.
declare -A files=(
  [bitmap]="src/util/bitmap.cpp"
  [extract_file]="src/engine/extract.cpp src/util/bitmap.cpp"
  [strlist_raw]="src/util/strlist.cpp"
  [strlist_text]="src/util/strlist.cpp"
  [strlist_ops]="src/util/strlist.cpp"
  [cache_file]="src/engine/cache.cpp"
  [templates]="src/engine/match.cpp src/engine/enrol.cpp src/engine/cache.cpp"
  [vein]="src/vein/compress.cpp src/vein/match.cpp src/vein/checked.cpp"
  [gabor_match]="src/gabor/match.cpp"
  [lbp_files]="src/lbp/lbp_files.cpp src/lbp/lbp.cpp"
  [database]="src/engine/database.cpp src/engine/dbschema.cpp"
  [detect]="src/detect/detect.cpp src/engine/extract.cpp"
  [image_readers]="tools/qmfv/image.cpp"
)

out=build/fuzzcov
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$out" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DQMFV_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
      -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate > /dev/null
if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  mapfile -t harnesses < <(grep -v '^$' "$out/fuzz/harnesses.txt")
fi
cmake --build "$out" -j"${QMFV_JOBS:-$(nproc)}" --target $(printf 'fuzz_replay_%s ' "${harnesses[@]}")

mkdir -p "$out/coverage"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for name in "${harnesses[@]}"; do
  bin="$out/fuzz/fuzz_replay_$name"
  LLVM_PROFILE_FILE="$tmp/$name.profraw" TMPDIR="$tmp" "$bin" "$fuzz_build/corpus/$name" \
      "$out/fuzz/seeds/$name" "fuzz/regression/$name" > /dev/null 2>&1 || true
  llvm-profdata-14 merge -sparse "$tmp/$name.profraw" -o "$tmp/$name.profdata"
  # shellcheck disable=SC2086
  llvm-cov-14 report -show-functions "$bin" -instr-profile="$tmp/$name.profdata" \
      ${files[$name]:-} > "$out/coverage/$name.txt" 2>&1 || true
  echo "== $name ($(ls "$fuzz_build/corpus/$name" 2>/dev/null | wc -l) corpus inputs): line coverage of the functions reached"
  awk '/^[A-Za-z_]/ && $1 != "Name" && $1 != "File" && $1 != "TOTAL" && NF >= 10 && $3 < $2 {
         printf "  %-44s lines %7s\n", $1, $7 }' "$out/coverage/$name.txt" | c++filt
done
