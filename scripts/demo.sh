#!/usr/bin/env bash
# The main job: installs what the demo needs, builds the plug-in and the
# render tool, and plays the demonstration piece (duophonic lines, then
# nine-voice chords) through build/lib/SorvelinMk7.so into demo.wav, starting
# from the factory library's current patch (48 kHz, 24-bit, 3 s tail).
# Prints length, peak, RMS and real-time factor.
#   scripts/demo.sh [OUT.wav]   OUT.wav is relative to the current directory
#                               (default demo.wav there)
# BUILD_DIR overrides build/ (relative to the repository), JOBS the build's
# parallel jobs.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
if [ $# -gt 1 ]; then
  echo "usage: scripts/demo.sh [OUT.wav]" >&2
  exit 2
fi
# The output is named from the caller's directory, before anything moves.
OUT="$(realpath -m -- "${1:-demo.wav}")"
if [ ! -d "$(dirname "$OUT")" ]; then
  echo "demo: the folder $(dirname "$OUT") does not exist" >&2
  exit 1
fi
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="$(realpath -m -- "${BUILD_DIR:-build}")"

echo "demo: [1/4] checking the packages the build needs"
scripts/deps.sh --demo

echo "demo: [2/4] configuring $BUILD"
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
# Without GoogleTest the tests are left out; scripts/test.sh turns them on.
TESTS=()
dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed" ||
  TESTS=(-DSORVELIN_TESTS=OFF)
# The same build type and flags as scripts/test.sh's build/, so that neither
# rebuilds the other's objects.
cmake -S . -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DSORVELIN_KERNEL_LTO=OFF "${TESTS[@]}" >/dev/null

echo "demo: [3/4] building the plug-in and the render tool"
# One line of progress instead of the build's log; anything else the build
# prints (a warning, an error) is shown in full.
[ -t 1 ] && tty=1 || tty=0
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target SorvelinMk7 sorvelin-render make-demo-midi 2>&1 |
  awk -v tty="$tty" '
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), step, "/")
      if (tty) printf "\rdemo: build step %d of %d", step[1], step[2]
      open = tty; steps = step[2]; next
    }
    /^ninja: no work to do/ || /^-- / { next }
    { if (open) printf "\n"; open = 0; print }
    END {
      if (open) printf "\n"
      if (!tty && steps) printf "demo: %d build steps done\n", steps
      if (!steps) print "demo: nothing to rebuild"
    }'

echo "demo: [4/4] rendering the demonstration piece"
"$BUILD/bin/make-demo-midi" demo "$BUILD/demo.mid"

# A fresh data folder: the plug-in installs its factory library there on
# first use, so the demo always starts from the factory's current patch.
DATA="$BUILD/demo-data"
rm -rf "$DATA"
mkdir -p "$DATA"

"$BUILD/bin/sorvelin-render" --plugin "$BUILD/lib/SorvelinMk7.so" --midi "$BUILD/demo.mid" --out "$OUT" \
  --data "$DATA" --rate 48000 --block 512 --tail 3 --format pcm24
echo "demo: wrote $OUT"
