#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and the render
# tool, and plays the demonstration piece (duophonic lines, then nine-voice
# chords) through build/lib/SorvelinMk7.so into demo.wav, starting from the
# factory library's current patch. Prints length, peak, RMS and real-time
# factor. Usage: scripts/demo.sh [OUT.wav]   (BUILD_DIR overrides build/)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
OUT="${1:-demo.wav}"
BUILD="${BUILD_DIR:-build}"

scripts/deps.sh

GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
cmake -S . -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target SorvelinMk7 sorvelin-render make-demo-midi

"$BUILD/bin/make-demo-midi" demo "$BUILD/demo.mid"

# A fresh data folder: the plug-in installs its factory library there on
# first use, so the demo always starts from the factory's current patch.
DATA="$ROOT/$BUILD/demo-data"
rm -rf "$DATA"
mkdir -p "$DATA"

"$BUILD/bin/sorvelin-render" --plugin "$BUILD/lib/SorvelinMk7.so" --midi "$BUILD/demo.mid" --out "$OUT" \
  --data "$DATA" --rate 48000 --block 512 --tail 3 --format pcm24
echo "demo: wrote $OUT"
