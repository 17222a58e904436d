#!/usr/bin/env bash
# The main job: installs the dependencies, builds the library and the qmfv
# tool, and shows the tool at work on generated finger images: generate
# fingers, look at what the engine sees, enrol them into a fresh database,
# identify and verify, and run the accuracy report with its DET picture.
# Everything is written under out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQMFV_BUILD_TESTS=OFF -DQMFV_BUILD_BENCH=OFF
cmake --build build/release -j"$(nproc)"

qmfv=build/release/tools/qmfv/qmfv
out=out/demo
fingers=40
rm -rf "$out"
mkdir -p "$out/fingers"
step() { printf '\n== %s\n' "$*"; }
show() { printf '$ qmfv %s\n' "$*"; }

step "1. Generate $fingers fingers x 5 captures (near-infrared images, deterministic from the seed)"
show synth --fingers $fingers --captures 5 --seed 2026 --out "$out/fingers"
"$qmfv" synth --fingers $fingers --captures 5 --seed 2026 --out "$out/fingers"

step "2. What the engine sees: the finger found in one capture, its normalised image saved as PNG"
show detect "$out/fingers/f0000_c00.bmp" --save "$out/normalised"
"$qmfv" detect "$out/fingers/f0000_c00.bmp" --save "$out/normalised"

step "3. Enrol every finger from its first three captures into a fresh database (captures must agree)"
for ((f = 0; f < fingers; f++)); do
  id=$(printf 'person%02d' "$f")
  caps=$(printf "$out/fingers/f%04d_c0%d.bmp " "$f" 0 "$f" 1 "$f" 2)
  # shellcheck disable=SC2086
  "$qmfv" enrol --db "$out/users.db" --id "$id" $caps > /dev/null
done
show users --db "$out/users.db"
echo "$("$qmfv" users --db "$out/users.db" | wc -l) users enrolled: $("$qmfv" users --db "$out/users.db" | head -3 | tr '\n' ' ')..."
step "   Captures of three different fingers are refused (exit 3):"
show enrol --db "$out/users.db" --id mixed f0001_c00 f0002_c00 f0003_c00
"$qmfv" enrol --db "$out/users.db" --id mixed "$out"/fingers/f000{1,2,3}_c00.bmp || echo "(exit $?)"

step "4. Identify an unseen capture of finger 7: the best candidates with their scores"
show identify --db "$out/users.db" --top 3 "$out/fingers/f0007_c04.bmp"
"$qmfv" identify --db "$out/users.db" --top 3 "$out/fingers/f0007_c04.bmp"

step "5. Verify: the right person (exit 0), then someone else's finger (exit 1)"
show verify --db "$out/users.db" --id person07 "$out/fingers/f0007_c03.bmp"
"$qmfv" verify --db "$out/users.db" --id person07 "$out/fingers/f0007_c03.bmp" && echo "(exit 0)"
show verify --db "$out/users.db" --id person07 "$out/fingers/f0008_c03.bmp"
"$qmfv" verify --db "$out/users.db" --id person07 "$out/fingers/f0008_c03.bmp" || echo "(exit $?)"

step "6. Accuracy report over all captures (all cores), DET curve with the operating point"
show eval "$out/fingers" --det "$out/det"
"$qmfv" eval "$out/fingers" --det "$out/det" --title "qmfv eval: $fingers generated fingers x 5 captures"

printf '\nFiles: %s (database), %s (normalised finger), %s (DET picture)\n' \
  "$out/users.db" "$out/normalised/f0000_c00.png" "$out/det.png"
