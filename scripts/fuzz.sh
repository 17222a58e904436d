#!/usr/bin/env bash
# Runs the libFuzzer harnesses of fuzz/ (see docs/fuzzing.md).
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [-w WORKERS] [-b BUILD] [-n] [harness ...]
#
#   -t SECONDS   run time of each harness (default 25)
#   -j PARALLEL  harnesses run at the same time (default: the number of cores)
#   -w WORKERS   independent fuzzing processes per harness sharing its corpus
#                (libFuzzer -jobs=WORKERS -workers=WORKERS; default 1)
#   -b BUILD     build directory (default build/fuzz); configured and built
#                with clang and -DQMFV_FUZZ=ON when needed
#   -n           use the harnesses as built (for a copy of a build directory)
#   harness ...  the harnesses to run (default: all, as fuzz/*.cpp names them)
#
# Each harness fuzzes its working corpus BUILD/corpus/<name> (kept between
# runs), seeded from the generated seeds BUILD/fuzz/seeds/<name> and the
# regression inputs fuzz/regression/<name>, with fuzz/dict/<name>.dict when
# there is one. Logs go to BUILD/logs/<name>.log and crash, leak, timeout and
# out-of-memory reproducers to BUILD/artifacts/<name>/. The exit status is 0
# only when every harness ran its time without a finding; a table of
# executions, coverage and speed per harness is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

seconds=25
parallel=$(nproc)
workers=1
build=build/fuzz
rebuild=1
while getopts "t:j:w:b:nh" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    w) workers=$OPTARG ;;
    b) build=$OPTARG ;;
    n) rebuild=0 ;;
    *) sed -n '2,23p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(realpath -m "$build")

if [ "$rebuild" -eq 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMFV_FUZZ=ON -DQMFV_BUILD_TESTS=OFF \
          -DQMFV_BUILD_BENCH=OFF -DQMFV_WERROR=ON
  fi
  cmake --build "$build" -j"$(nproc)" --target fuzzers
fi

if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  mapfile -t harnesses < <(grep -v '^$' "$build/fuzz/harnesses.txt")
fi

# Temporary files go to memory when /dev/shm is there (the file harnesses
# write a file per input).
tmpbase="$build/tmp"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmpbase=$(mktemp -d /dev/shm/qmfv-fuzz-run.XXXXXX); fi
mkdir -p "$build/logs" "$tmpbase"
failed="$build/logs/failed.$$"
rm -f "$failed"
run_one() {
  local name=$1
  local bin="$build/fuzz/fuzz_$name"
  [ -x "$bin" ] || { echo "no harness $name" >&2; return 2; }
  rm -rf "$build/artifacts/$name" "$build/logs/$name.jobs"
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -malloc_limit_mb=2048
              -close_fd_mask=1 -print_final_stats=1 -detect_leaks=1
              -artifact_prefix="$build/artifacts/$name/")
  [ -f "$src/fuzz/dict/$name.dict" ] && args+=(-dict="$src/fuzz/dict/$name.dict")
  local dirs=("$build/corpus/$name" "$build/fuzz/seeds/$name")
  [ -d "$src/fuzz/regression/$name" ] && dirs+=("$src/fuzz/regression/$name")
  # Each harness process makes its own temporary directory under TMPDIR.
  local rc=0
  if [ "$workers" -gt 1 ]; then
    # Parallel jobs write fuzz-<n>.log into the working directory; the main
    # process copies each into its own output when the job ends.
    mkdir -p "$build/logs/$name.jobs"
    (cd "$build/logs/$name.jobs" && TMPDIR="$tmpbase" "$bin" "${args[@]}" -jobs="$workers" \
        -workers="$workers" "${dirs[@]}") > "$build/logs/$name.log" 2>&1 || rc=$?
  else
    TMPDIR="$tmpbase" "$bin" "${args[@]}" "${dirs[@]}" > "$build/logs/$name.log" 2>&1 || rc=$?
  fi
  # A reproducer written is a finding, whatever the exit status says.
  if [ -n "$(ls -A "$build/artifacts/$name")" ]; then rc=1; fi
  return $rc
}
export -f run_one
export build src seconds workers tmpbase failed

echo "fuzzing ${#harnesses[@]} harnesses for ${seconds}s each, $parallel at a time, $workers worker(s) each"
status=0
printf '%s\n' "${harnesses[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {} || echo {} >> "$failed"' || status=1
rm -rf "$tmpbase"

printf '%-14s %12s %8s %8s %10s  %s\n' harness execs cov ft exec/s result
for name in "${harnesses[@]}"; do
  log="$build/logs/$name.log"
  # Executions of every process (one "Done N runs" line each), the highest
  # coverage reached, and the speed of all processes together.
  execs=$(grep -oE 'Done [0-9]+ runs' "$log" | grep -oE '[0-9]+' | awk '{s+=$1} END {if (NR) print s}' || true)
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tr -d '#' | sort -n | tail -1 || true)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | grep -oE '[0-9]+' | sort -n | tail -1 || true)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | grep -oE '[0-9]+' | sort -n | tail -1 || true)
  speed=$( [ -n "$execs" ] && echo $((execs / seconds)) || true)
  result=ok
  if [ -f "$failed" ] && grep -qx "$name" "$failed"; then
    result="FAILED (see $log)"
    status=1
  fi
  printf '%-14s %12s %8s %8s %10s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${speed:-?}" "$result"
done
rm -f "$failed"
exit $status
