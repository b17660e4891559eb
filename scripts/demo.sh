#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and the render
# tool, and plays the demonstration piece (duophonic lines, then nine-voice
# chords) through build/lib/SorvelinMk7.so into demo.wav, starting from the
# factory library's current patch. Prints length, peak, RMS and real-time
# factor. Usage: scripts/demo.sh [OUT.wav]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
OUT="${1:-demo.wav}"

scripts/deps.sh

GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
cmake -S . -B build "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target SorvelinMk7 sorvelin-render make-demo-midi

build/bin/make-demo-midi demo build/demo.mid

# A fresh data folder: the plug-in installs its factory library there on
# first use, so the demo always starts from the factory's current patch.
DATA="$ROOT/build/demo-data"
rm -rf "$DATA"
mkdir -p "$DATA"

build/bin/sorvelin-render --plugin build/lib/SorvelinMk7.so --midi build/demo.mid --out "$OUT" \
  --data "$DATA" --rate 48000 --block 512 --tail 3 --format pcm24
echo "demo: wrote $OUT"
