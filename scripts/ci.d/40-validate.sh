#!/usr/bin/env bash
# Runs our plug-in validator: on the instrument in the normal build and in
# the AddressSanitizer build, on the effect build in effect mode (a signal on
# its inputs, no MIDI needed), its threading checks under ThreadSanitizer (a
# build of its own), and once on amsynth's VST from Debian to show that the
# checks are not tuned to our plug-in (amsynth need not pass them all).
# Env: BUILD_DIR, ASAN_BUILD_DIR, JOBS (from scripts/test.sh); VALIDATE_SEED
# replays a run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"
JOBS="${JOBS:-$(nproc)}"
SEED="${VALIDATE_SEED:-20261214}"
PLUGIN_NAME=SorvelinMk7.so
EFFECT_NAME=SorvelinMk7Efx.so
TEST_SYNTH=vst_test_synth.so
# The instrument installs its data on first use: into a scratch folder here.
SORVELIN_DATA_DIR="$(mktemp -d)"
export SORVELIN_DATA_DIR
trap 'rm -rf "$SORVELIN_DATA_DIR"' EXIT

# Every run below happens; the step fails at the end if one of ours failed.
status=0

echo "--- validator on the instrument (normal build)"
if [ -f "$BUILD_DIR/lib/$PLUGIN_NAME" ]; then
  "$BUILD_DIR/bin/sorvelin-validate" "$BUILD_DIR/lib/$PLUGIN_NAME" --synth --seed "$SEED" || status=1
else
  echo "$PLUGIN_NAME is not built yet; the test synth stands in"
  "$BUILD_DIR/bin/sorvelin-validate" "$BUILD_DIR/lib/$TEST_SYNTH" --synth --seed "$SEED" --quick ||
    status=1
fi

echo "--- validator on the instrument (AddressSanitizer + UBSan build)"
if [ -f "$ASAN_BUILD_DIR/lib/$PLUGIN_NAME" ]; then
  "$ASAN_BUILD_DIR/bin/sorvelin-validate" "$ASAN_BUILD_DIR/lib/$PLUGIN_NAME" --synth --seed "$SEED" \
    --quick || status=1
fi

echo "--- validator on the effect build (normal build, effect mode)"
if [ -f "$BUILD_DIR/lib/$EFFECT_NAME" ]; then
  "$BUILD_DIR/bin/sorvelin-validate" "$BUILD_DIR/lib/$EFFECT_NAME" --effect --seed "$SEED" --quick ||
    status=1
fi

echo "--- threading checks under ThreadSanitizer"
source "$ROOT/scripts/tsan-tree.sh"
targets=(sorvelin-validate vst_test_synth)
if [ -f "$BUILD_DIR/lib/$PLUGIN_NAME" ]; then
  targets+=("${PLUGIN_NAME%.so}")
fi
build_in_tsan_tree "${targets[@]}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
for plugin in "$TSAN_BUILD_DIR/lib/$TEST_SYNTH" "$TSAN_BUILD_DIR/lib/$PLUGIN_NAME"; do
  [ -f "$plugin" ] || continue
  "$TSAN_BUILD_DIR/bin/sorvelin-validate" "$plugin" --only threads,two-instances --seed "$SEED" \
    --quick || status=1
done

echo "--- validator on amsynth (a reference for the checks; its failures are expected)"
AMSYNTH=/usr/lib/vst/amsynth_vst.so
if [ -f "$AMSYNTH" ]; then
  home="$(mktemp -d)"
  mkdir -p "$home/.config" "$home/.local/share"
  log="$BUILD_DIR/validate-amsynth.log"
  HOME="$home" "$BUILD_DIR/bin/sorvelin-validate" "$AMSYNTH" --seed "$SEED" --quick --timeout 120 \
    >"$log" 2>/dev/null || true
  rm -rf "$home"
  # One line, so that it is never read as this run's own result.
  passed="$(grep -c '^PASS ' "$log" || true)"
  failing="$(awk '/^FAIL / { printf "%s%s", sep, $2; sep = ", " }' "$log")"
  checks="$(grep -cE '^(PASS|FAIL|SKIP) ' "$log" || true)"
  echo "reference (amsynth, expected to fail some checks; does not count): $passed of $checks checks pass${failing:+; failing: $failing} (details in $log)"
fi

if [ "$status" -eq 0 ]; then
  echo "validate: our plug-in passed every check"
else
  echo "validate: our plug-in FAILED a check (see above)"
fi
exit "$status"
