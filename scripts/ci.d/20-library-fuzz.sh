#!/usr/bin/env bash
# Fuzzes the readers of outside text (patch text, dumps, controller maps, the
# MIDI map list, tunings and MIDI Tuning Standard System Exclusive) for
# a fixed number of runs each, seeded from the golden fixtures, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Any finding fails the run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"

FUZZ_DIR="$ROOT/build-fuzz"
RUNS="${LIBRARY_FUZZ_RUNS:-20000}"
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)

# LIBRARY_FUZZ_INSTRUMENT_SECONDS=N also builds the targets that play a whole
# instrument (VST saved states, MIDI streams, the Audio Unit's saved states and
# System Exclusive) and runs each for N seconds. Off by default: building the
# engine under the sanitizers costs about 6 CPU-minutes.
INSTRUMENT_SECONDS="${LIBRARY_FUZZ_INSTRUMENT_SECONDS:-0}"
INSTRUMENT=OFF
[ "$INSTRUMENT_SECONDS" -gt 0 ] && INSTRUMENT=ON

CXX_CLANG="$(command -v clang++ || command -v clang++-14)"
cmake -S fuzz -B "$FUZZ_DIR" "${GEN[@]}" -DCMAKE_CXX_COMPILER="$CXX_CLANG" \
  -DSORVELIN_FUZZ_INSTRUMENT="$INSTRUMENT" >/dev/null
cmake --build "$FUZZ_DIR" -j "${JOBS:-2}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
FIXTURES="$ROOT/tests/fixtures"

fuzz() {
  local target="$1"; shift
  local budget=(-runs="$RUNS")
  if [ "$target" = "--seconds" ]; then
    budget=(-max_total_time="$1"); target="$2"; shift 2
  fi
  mkdir -p "$WORK/$target/corpus" "$WORK/$target/seeds"
  cp "$@" "$WORK/$target/seeds/"
  echo "--- $target: ${budget[*]}"
  # -close_fd_mask=1: the readers' diagnostic lines would flood the log.
  "$FUZZ_DIR/$target" "${budget[@]}" -seed=1 -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -close_fd_mask=1 -artifact_prefix="$WORK/$target/" \
    "$WORK/$target/corpus" "$WORK/$target/seeds" 2>"$WORK/$target.log" || {
      tail -n 60 "$WORK/$target.log"
      for crash in "$WORK/$target"/crash-* "$WORK/$target"/leak-* "$WORK/$target"/timeout-*; do
        [ -e "$crash" ] && { echo "finding: $crash"; od -c "$crash" | head -n 40; }
      done
      echo "library fuzz: $target found a fault"
      return 1
    }
  tail -n 1 "$WORK/$target.log"
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fuzz patch_text_fuzzer "$FIXTURES/patch_library/golden_patch.qyx"
fuzz dump_fuzzer "$FIXTURES/patch_library/golden_dump.txt"
fuzz controller_map_fuzzer "$FIXTURES/controller_map/sample.mmap"
fuzz midi_map_list_fuzzer "$FIXTURES/controller_map/midiMapList"
fuzz tuning_fuzzer "$FIXTURES/tuning/quarter_tones.tun" "$FIXTURES/tuning/single_note.syx"
if [ "$INSTRUMENT" = ON ]; then
  PATCHES=("$FIXTURES/patch_library/golden_patch.qyx" "$FIXTURES/instrument/tone.qyx" "$ROOT/data/qreset.qyx")
  fuzz --seconds "$INSTRUMENT_SECONDS" state_fuzzer "${PATCHES[@]}"
  fuzz --seconds "$INSTRUMENT_SECONDS" midi_stream_fuzzer "$FIXTURES/tuning/single_note.syx"
  fuzz --seconds "$INSTRUMENT_SECONDS" au_state_fuzzer "$FIXTURES/tuning/single_note.syx"
fi
echo "library fuzz: nothing found"
